// The transport floor of a large QueryData reply: a gRPC server built with the plugin's gRPC
// library that answers every QueryData with one reply prepared in memory before the first
// call, so a call costs only what gRPC and the client spend moving the bytes. Started by the
// Go benchmark client in place of the plugin (it speaks go-plugin's handshake line), through a
// wrapper that passes the reply's shape:
//
//   bench_reply_floor FRAMES TOTAL_BYTES
//
// The reply is refId "A" with FRAMES frames of TOTAL_BYTES together (their content is filler:
// the client does not decode the frames). Only the Data service is served; go-plugin's own
// services are absent, which go-plugin tolerates.
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/rpc_service_method.h>
#include <grpcpp/support/method_handler.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pluginv2/backend.grpc.pb.h"

namespace {

class FloorDataService final : public grpc::Service {
 public:
  explicit FloorDataService(grpc::Slice reply) : reply_(std::move(reply)) {
    AddMethod(new grpc::internal::RpcServiceMethod(
        "/pluginv2.Data/QueryData", grpc::internal::RpcMethod::NORMAL_RPC,
        new grpc::internal::RpcMethodHandler<FloorDataService, pluginv2::QueryDataRequest,
                                             grpc::ByteBuffer, grpc::protobuf::MessageLite,
                                             grpc::ByteBuffer>(
            [](FloorDataService* service, grpc::ServerContext*, const pluginv2::QueryDataRequest*,
               grpc::ByteBuffer* out) {
              // The slice is reference counted: no byte of the reply is copied per call.
              grpc::Slice slice = service->reply_;
              *out = grpc::ByteBuffer(&slice, 1);
              return grpc::Status::OK;
            },
            this)));
  }

 private:
  grpc::Slice reply_;
};

std::string PreparedReply(size_t frames, size_t total) {
  pluginv2::QueryDataResponse reply;
  pluginv2::DataResponse& out = (*reply.mutable_responses())["A"];
  for (size_t i = 0; i < frames; ++i) {
    const size_t size = total / frames + (i < total % frames ? 1 : 0);
    std::string frame(size, '\0');
    for (size_t b = 0; b < size; ++b) frame[b] = static_cast<char>(b * 131 + i);
    out.add_frames(std::move(frame));
  }
  out.set_status(200);
  return reply.SerializeAsString();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FRAMES TOTAL_BYTES\n", argv[0]);
    return 2;
  }
  const size_t frames = std::strtoull(argv[1], nullptr, 10);
  const size_t total = std::strtoull(argv[2], nullptr, 10);
  if (frames == 0) return 2;
  const std::string bytes = PreparedReply(frames, total);
  FloorDataService service(grpc::Slice(bytes.data(), bytes.size(), grpc::Slice::STATIC_SLICE));

  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
  builder.SetMaxSendMessageSize(-1);
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server || port == 0) return 1;
  const std::string line = "1|2|tcp|127.0.0.1:" + std::to_string(port) + "|grpc|\n";
  if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
  server->Wait();
  return 0;
}
