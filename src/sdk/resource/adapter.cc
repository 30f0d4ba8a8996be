/*
 * Runs one host call in three steps: copies it into a request, lets the router fill a local
 * writer, then copies the writer's status and headers and moves its body into a single response.
 */
#include "sdk/resource/adapter.h"

#include <utility>

#include "sdk/url/escape.h"

namespace sdk::resource {

ResourceRequest MakeResourceRequest(const Context& ctx, const CallResourceRequest& call) {
  ResourceRequest req(ctx.WithUser(call.plugin_context.user));
  req.plugin_context = call.plugin_context;
  req.method = call.method;
  req.raw_path = call.path;
  if (req.raw_path.empty() || req.raw_path[0] != '/') req.raw_path.insert(0, "/");
  if (size_t q = call.url.find('?'); q != std::string::npos) {
    // Without a "#" the inner find gives npos and the rest is taken whole; "/a?x=1#top" yields
    // "x=1".
    std::string_view rest = std::string_view(call.url).substr(q + 1);
    req.raw_query.assign(rest.substr(0, rest.find('#')));
  }
  req.target = req.raw_path;
  if (!req.raw_query.empty()) req.target += "?" + req.raw_query;
  // A failed decode leaves path empty but keeps raw_path, which the router decodes segment by
  // segment to answer 400.
  if (auto decoded = url::PathUnescape(req.raw_path); decoded.ok()) req.path = std::move(*decoded);
  req.query = url::ParseQueryLenient(req.raw_query);
  req.headers = call.headers;
  req.body = call.body;
  return req;
}

Status ServeResource(const Router& router, const Context& ctx, const CallResourceRequest& call,
                     CallResourceResponseSender& sender) {
  ResourceResponseWriter w;
  router.Serve(MakeResourceRequest(ctx, call), w);
  CallResourceResponse response;
  response.status = w.status();
  response.headers = w.headers();
  response.body = w.TakeBody();
  return sender.Send(response);
}

}  // namespace sdk::resource
