#include "sdk/serve/internal/raw_data_service.h"

#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/support/method_handler.h>

#include "sdk/serve/internal/query_reply.h"

namespace sdk::serve {

RawDataService::RawDataService(const CallEnv* env) : env_(env) {
  // The generated service registers the same method with a message reply; this handler reads
  // the request as that message and sends the reply's bytes as they are.
  AddMethod(new grpc::internal::RpcServiceMethod(
      "/pluginv2.Data/QueryData", grpc::internal::RpcMethod::NORMAL_RPC,
      new grpc::internal::RpcMethodHandler<RawDataService, pluginv2::QueryDataRequest,
                                           grpc::ByteBuffer, grpc::protobuf::MessageLite,
                                           grpc::ByteBuffer>(
          [](RawDataService* service, grpc::ServerContext* sc,
             const pluginv2::QueryDataRequest* req,
             grpc::ByteBuffer* reply) { return service->QueryData(sc, req, reply); },
          this)));
}

grpc::Status RawDataService::QueryData(grpc::ServerContext* sc,
                                       const pluginv2::QueryDataRequest* req,
                                       grpc::ByteBuffer* reply) {
  return RunQueryData(*env_, sc, *req, [&](Result<std::optional<QueryDataResponse>> answer) {
    auto buffer = QueryDataReplyBuffer(std::move(answer), req->format());
    if (!buffer.ok()) return Status(buffer.error());
    *reply = std::move(buffer).value();
    return Ok();
  });
}

}  // namespace sdk::serve
