// The resource adapter: turns one CallResource call from the host into a ResourceRequest,
// lets the router answer it, and sends the answer to the host in a single message.
//
// Request: raw_path is "/" + the call's path (the host gives it escaped, without the
// leading "/"); raw_query is the part of the call's URL after the first "?" (up to a "#");
// target is raw_path plus "?" and raw_query when that is not empty. Method, headers and
// body are copied; the context carries the plugin context's user.
//
// Answer: status (200 when the route set none), the headers as the route left them, and
// the body. Content-Type is sniffed by the writer when the route writes a body before
// setting a status or a Content-Type (as the host's Go plugin layer does); an answer whose
// status was set first gets no Content-Type of its own.
//
// Thread-safe as long as the router is not changed while serving.
#pragma once

#include "sdk/backend/call_resource.h"
#include "sdk/context/context.h"
#include "sdk/core/result.h"
#include "sdk/resource/request.h"
#include "sdk/resource/router.h"

namespace sdk::resource {

// Builds the request the router sees (see above).
ResourceRequest MakeResourceRequest(const Context& ctx, const CallResourceRequest& call);

// Routes the call and sends the answer once. Returns the sender's status. Exceptions
// thrown by handlers are not caught here.
Status ServeResource(const Router& router, const Context& ctx, const CallResourceRequest& call,
                     CallResourceResponseSender& sender);

}  // namespace sdk::resource
