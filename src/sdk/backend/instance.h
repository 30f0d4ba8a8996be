// A data-source instance: what a plugin author implements. Start here; src/sdk/README.md shows
// the whole path of a call.
//
// The host (Grafana) calls the plugin over gRPC. The plugin layer keeps one Instance per
// configured data source, built by the plugin's InstanceFactory on the first call that names
// the data source and built anew when its settings change, and hands every call to it as one
// of the handler calls below. A plugin overrides the calls it serves; the others give the
// default answers listed at Instance.
//
// Ownership and lifetime
//   - The plugin layer owns instances (shared_ptr). A replaced instance is released when the
//     last call still running on it ends; no call reaches it after that.
//   - A Context, a request and a sender are valid only while the call they were handed to
//     runs: the Context's cancellation refers to the gRPC call. Copy what must outlive the
//     call; never keep the Context, the request or the sender.
//   - The Context passed to the factory is the exception: it carries the process logger, an
//     instance may keep a copy for as long as it lives, and it is cancelled when the server
//     stops.
//
// Threads
//   - Calls run on gRPC's threads, many at once, several on the same instance: every handler
//     must be safe to call concurrently. Build what the handlers share in the factory and
//     leave it unchanged afterwards (or guard it).
//   - A sender is used from the call's own thread only.
//   - The factory may run concurrently for different data sources, never twice at once for
//     the same one.
//
// Errors
//   - An error a handler returns fails that call alone (the gRPC status of its ErrorCode,
//     UNKNOWN when it has none; the error's text as message); the process keeps serving. Per-query
//     failures belong in the answer (DataResponse.error), an unhealthy data source in
//     CheckHealthResult.
//   - An exception escaping a handler fails the call the same way ("panic: " + what()); it
//     must never be how a handler reports an expected failure.
//
// Cancellation: ctx.IsCancelled() turns true when the host gives up on the call (the user left
// the page, the stream has no listeners); long work should poll it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sdk/backend/call_resource.h"
#include "sdk/backend/check_health.h"
#include "sdk/backend/plugin_context.h"
#include "sdk/backend/query_data.h"
#include "sdk/backend/settings.h"
#include "sdk/backend/stream.h"
#include "sdk/context/context.h"
#include "sdk/core/result.h"

namespace sdk {

// One data-source instance: one handler per host call, each with a default answer for a plugin
// that does not serve the call:
//   QueryData        fails: "QueryData is not implemented by this plugin"
//   CallResource     answers 404 with no body
//   CheckHealth      kOk with no message
//   SubscribeStream  kNotFound
//   RunStream        fails: "unknown stream path '<path>'"
//   PublishStream    kPermissionDenied
class Instance : public QueryDataHandler,
                 public CallResourceHandler,
                 public CheckHealthHandler,
                 public StreamHandler {
 public:
  ~Instance() override = default;

  Result<std::optional<QueryDataResponse>> QueryData(const Context& ctx,
                                                     const QueryDataRequest& req) override;
  Status CallResource(const Context& ctx, const CallResourceRequest& req,
                      CallResourceResponseSender& sender) override;
  Result<CheckHealthResult> CheckHealth(const Context& ctx, const CheckHealthRequest& req) override;
  Result<SubscribeStreamResponse> SubscribeStream(const Context& ctx,
                                                  const SubscribeStreamRequest& req) override;
  Status RunStream(const Context& ctx, const RunStreamRequest& req, StreamSender& sender) override;
  Result<PublishStreamResponse> PublishStream(const Context& ctx,
                                              const PublishStreamRequest& req) override;
};

// Builds an instance from a data source's settings. ctx carries the process logger. An error
// fails the call that needed the instance; the next call tries again.
using InstanceFactory = std::function<Result<std::shared_ptr<Instance>>(
    const Context& ctx, const DataSourceInstanceSettings& settings)>;

class BufferPool;
class MemoryBudget;

// What sdk::Serve (sdk/serve/serve.h) serves.
struct ServeOptions {
  std::string plugin_id;
  InstanceFactory factory;
  // Where large reply buffers are kept between calls; nullptr: the allocator. Must outlive
  // Serve.
  BufferPool* buffers = nullptr;
  // The process's memory budget, from which every call reserves what it holds; nullptr: none.
  // Must outlive Serve.
  const MemoryBudget* memory_budget = nullptr;
};

}  // namespace sdk
