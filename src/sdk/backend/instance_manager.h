// InstanceManager: one instance per configured data source, for the plugin's handlers to
// call into. The instance is whatever type the plugin chooses (its client, its routes, its
// configuration); the manager builds it through the plugin's factory when a call first names
// the data source, and builds it anew when the host reports changed settings (last-update
// time, host configuration or plugin version). Destroying an instance is its disposal.
//
//   sdk::InstanceManager<MyDataSource> instances(MyFactory, sdk::Context(process_logger));
//   ...in a handler:
//   auto instance = instances.Get(req.plugin_context);
//   if (!instance.ok()) return instance.error();
//   return (*instance)->Query(ctx, req);
//
// Ownership and lifetime: instances are shared. A replaced instance is released when the last
// call still using it ends; no call gets it after that. The manager must outlive the calls.
//
// Threads: thread-safe. The usual case, an instance that is built and current, takes a shared
// lock only, so concurrent calls do not queue behind one another. Concurrent first calls for
// one data source share a single factory run: the others wait for it and get its outcome. The
// factory may run concurrently for different data sources, never twice at once for the same
// one. A failed creation is not kept, so the next call tries again.
#pragma once

#include <absl/base/thread_annotations.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "sdk/backend/plugin_context.h"
#include "sdk/backend/settings.h"
#include "sdk/context/context.h"
#include "sdk/core/mutex.h"
#include "sdk/core/result.h"

namespace sdk {

// Builds a data source's instance from its settings. ctx is the manager's creation context
// (the process logger, as a rule): an instance may keep a copy for as long as it lives. An
// error, or an exception, fails the call that needed the instance.
template <typename T>
using InstanceFactory = std::function<Result<std::shared_ptr<T>>(
    const Context& ctx, const DataSourceInstanceSettings& settings)>;

// The untyped store behind InstanceManager<T>.
class InstanceStore {
 public:
  using Factory = InstanceFactory<void>;

  InstanceStore(Factory factory, Context creation_ctx);
  InstanceStore(const InstanceStore&) = delete;
  InstanceStore& operator=(const InstanceStore&) = delete;

  Result<std::shared_ptr<void>> Get(const PluginContext& pc);

 private:
  // Data-source uids are unique within an organisation only; the numeric id keeps hosts that
  // send no uid apart.
  struct Key {
    int64_t org_id;
    std::string uid;
    int64_t id;
  };
  // Looks keys up without copying the call's uid.
  struct KeyLess {
    using is_transparent = void;
    using View = std::tuple<int64_t, std::string_view, int64_t>;
    static View AsView(const Key& k) { return {k.org_id, k.uid, k.id}; }
    static const View& AsView(const View& v) { return v; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return AsView(a) < AsView(b);
    }
  };
  // What makes a built instance stale.
  struct Version {
    int64_t last_updated_ms = 0;
    std::string plugin_version;
    std::map<std::string, std::string> grafana_config;
    bool Matches(const PluginContext& pc) const;
  };
  // Written under mu_ by the thread that runs the factory; read under mu_ by those waiting.
  struct Creation {
    Version version;
    bool done = false;
    std::optional<Result<std::shared_ptr<void>>> result;
  };
  struct Slot {
    std::shared_ptr<void> instance;
    Version version;
    std::shared_ptr<Creation> creating;  // set while a factory run is under way
  };

  Result<std::shared_ptr<void>> Create(const DataSourceInstanceSettings& settings);

  const Factory factory_;
  const Context creation_ctx_;
  SharedMutex mu_;
  std::map<Key, Slot, KeyLess> slots_ ABSL_GUARDED_BY(mu_);
};

template <typename T>
class InstanceManager {
 public:
  // creation_ctx is handed to every factory run.
  InstanceManager(InstanceFactory<T> factory, Context creation_ctx)
      : store_(
            [factory = std::move(factory)](const Context& ctx, const DataSourceInstanceSettings& s)
                -> Result<std::shared_ptr<void>> {
              Result<std::shared_ptr<T>> built = factory(ctx, s);
              if (!built.ok()) return built.error();
              return std::shared_ptr<void>(std::move(built).value());
            },
            std::move(creation_ctx)) {}

  // The instance for the data source named in `pc`. Fails when `pc` carries no data-source
  // settings, or with the factory's error (a fault thrown by the factory becomes an error).
  Result<std::shared_ptr<T>> Get(const PluginContext& pc) {
    Result<std::shared_ptr<void>> got = store_.Get(pc);
    if (!got.ok()) return got.error();
    return std::static_pointer_cast<T>(std::move(got).value());
  }

 private:
  InstanceStore store_;
};

}  // namespace sdk
