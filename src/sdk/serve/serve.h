// The process entry of a backend plugin: checks that the host launched us, serves the host's
// calls over gRPC until the host (or SIGTERM) stops us, and builds the process-wide logger.
//
// Typical main:
//
//   int main() {
//     if (!sdk::CheckHandshakeEnv()) return 1;  // not started by the host: one line on stderr
//     const sdk::Logger logger = sdk::NewProcessLogger();
//     sdk::InstanceManager<MyDataSource> instances(NewMyDataSource, sdk::Context(logger));
//     MyHandlers handlers(&instances);  // finds the call's instance and hands the call to it
//     sdk::ServeOptions options;
//     options.plugin_id = "my-datasource";
//     options.query_data_handler = &handlers;
//     options.check_health_handler = &handlers;
//     const sdk::Status status = sdk::Serve(options, logger);
//     if (!status.ok()) {
//       logger.Error(status.error().message());
//       return 1;
//     }
//     return 0;
//   }
//
// Serve must be called from the main thread before anything else starts threads: it blocks
// SIGTERM in the calling thread so that every thread created afterwards (gRPC's included)
// inherits the mask and the signal can be taken synchronously. Call it at most once at a time.
#pragma once

#include <string>

#include "sdk/core/result.h"
#include "sdk/log/log.h"
#include "sdk/serve/serve_options.h"

namespace sdk {

// True when the environment says the plugin host started this process
// (grafana_plugin_type=datasource, and PLUGIN_PROTOCOL_VERSIONS absent or listing 2).
// Otherwise writes one plain explanatory line to stderr and returns false; the caller should
// then exit with status 1 without logging anything else.
bool CheckHandshakeEnv();

// Serves the host until it calls Shutdown or the process receives SIGTERM; then returns OK.
// At most max_concurrent_calls calls run their handlers at once (64, or
// GF_PLUGIN_MAX_CONCURRENT_CALLS: "[plugin.<id>] max_concurrent_calls" of the host's
// configuration); later ones wait for a place in the order they came.
// Returns an error when serving cannot start (not launched by the host: the plain stderr line
// of CheckHandshakeEnv has already been written; the gRPC server cannot listen; the handshake
// line cannot be written). SIGINT is ignored for the rest of the process's life.
//
// Writes exactly one line to stdout, "1|2|tcp|127.0.0.1:<port>|grpc|", once the server
// listens. Never reads stdin.
Status Serve(const ServeOptions& options, const Logger& logger);

// The process-wide logger: hclog JSON lines on stderr at the level named by the environment
// variable GF_PLUGIN_LOG_LEVEL (the host passes "[plugin.<id>] log_level" that way). Debug when
// the variable is absent or names no level.
Logger NewProcessLogger();

}  // namespace sdk
