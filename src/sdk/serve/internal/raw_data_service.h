// The Data service with its QueryData reply sent as prepared bytes (QueryDataReplyBuffer):
// the frames' buffers go to the socket without being copied into a reply message first. The
// host sees the same service and messages as from the generated pluginv2::Data service.
#pragma once

#include <grpcpp/impl/service_type.h>
#include <grpcpp/support/byte_buffer.h>

#include "sdk/serve/internal/grpc_services.h"

namespace sdk::serve {

class RawDataService final : public grpc::Service {
 public:
  explicit RawDataService(const CallEnv* env);
  grpc::Status QueryData(grpc::ServerContext* sc, const pluginv2::QueryDataRequest* req,
                         grpc::ByteBuffer* reply);

 private:
  const CallEnv* env_;
};

}  // namespace sdk::serve
