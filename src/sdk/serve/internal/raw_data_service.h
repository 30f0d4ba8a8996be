// The Data service with its QueryData reply sent as prepared bytes (QueryDataReplyBuffer):
// the frames' buffers go to the socket without being copied into a reply message first. The
// host sees the same service and messages as from the generated pluginv2::Data service; the
// request is read as the generated message.
#pragma once

#include <grpcpp/support/async_unary_call.h>
#include <grpcpp/support/byte_buffer.h>

#include "pluginv2/backend.grpc.pb.h"

namespace sdk::serve {

class RawDataService final : public pluginv2::Data::AsyncService {
 public:
  // The generated RequestQueryData, with a responder that sends bytes.
  void RequestRawQueryData(grpc::ServerContext* ctx, pluginv2::QueryDataRequest* request,
                           grpc::ServerAsyncResponseWriter<grpc::ByteBuffer>* responder,
                           grpc::ServerCompletionQueue* cq, void* tag) {
    RequestAsyncUnary(0, ctx, request, responder, cq, cq, tag);
  }
};

}  // namespace sdk::serve
