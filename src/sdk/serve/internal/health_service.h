// The answers of the standard gRPC health check (grpc.health.v1 Check), served by the plugin
// itself: the host's plugin client asks for "plugin" before its first call. gRPC's default
// health service would do the same, but it runs on threads of gRPC's callback API that poll
// the listening sockets beside the server's own, and every host call then pays for their
// wake-ups. Watch is not offered (UNIMPLEMENTED); the host does not use it.
#pragma once

#include <grpcpp/support/status.h>

#include <atomic>

#include "grpc/health/v1/health.pb.h"
#include "sdk/context/context.h"

namespace sdk::serve {

class HealthService {
 public:
  // "plugin" and "" (the server as a whole) are SERVING until SetNotServing; other names are
  // unknown (NOT_FOUND), as with gRPC's own service.
  // ctx: the call's, as for every host call.
  grpc::Status Check(const Context& ctx, const grpc::health::v1::HealthCheckRequest& req,
                     grpc::health::v1::HealthCheckResponse* reply) const;

  // From now on both names answer NOT_SERVING: the server is stopping.
  void SetNotServing() { serving_.store(false, std::memory_order_relaxed); }

 private:
  std::atomic<bool> serving_{true};
};

}  // namespace sdk::serve
