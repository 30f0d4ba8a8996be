// Process entry: serves the host's calls for the data source until the host stops us.
#include <google/protobuf/stubs/logging.h>

#include "datasource/domain/supported_affinities.h"
#include "datasource/plugin/datasource.h"
#include "datasource/util/fault_guard.h"
#include "sdk/serve/serve.h"

int main() {
  if (!sdk::CheckHandshakeEnv()) return 1;
  const sdk::Logger logger = sdk::NewProcessLogger();
  // The protobuf library would print its own diagnostics to stderr, outside the log format;
  // every decoding failure is reported through our errors instead.
  google::protobuf::SetLogHandler(nullptr);
  // Built once, before any instance exists, and read-only afterwards.
  tessel::IsSupportedAffinity("");

  sdk::ServeOptions options;
  options.plugin_id = tessel::kPluginId;
  options.factory = tessel::NewTesselDatasource;
  const sdk::Status status = tessel::Guarded(logger, "main", [&] { return sdk::Serve(options, logger); });
  if (!status.ok()) {
    logger.Error(status.error().message());
    return 1;
  }
  return 0;
}
