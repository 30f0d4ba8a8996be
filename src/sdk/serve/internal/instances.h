// InstanceManager keeps one data-source instance per configured data source and builds it
// through the factory when a call first needs it, or anew when the host reports changed
// settings (last-update time, host configuration or plugin version).
//
// Thread-safe. The usual case, an instance that is built and current, takes a shared lock
// only, so concurrent calls do not queue behind one another. Concurrent first calls for one
// data source share a single factory run: the others wait for it and get its outcome. A failed
// creation is not kept, so the next call tries again. A replaced instance is released without any
// call into it; calls still running on it keep it alive until they end.
#pragma once

#include <absl/base/thread_annotations.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "sdk/backend/instance.h"
#include "sdk/context/context.h"
#include "sdk/core/mutex.h"
#include "sdk/core/result.h"

namespace sdk::serve {

class InstanceManager {
 public:
  // creation_ctx is handed to every factory run (the process logger and a cancellation that
  // fires when the server stops).
  InstanceManager(InstanceFactory factory, Context creation_ctx);

  InstanceManager(const InstanceManager&) = delete;
  InstanceManager& operator=(const InstanceManager&) = delete;

  // The instance for the data source named in `pc`. Fails when `pc` carries no data-source
  // settings, or with the factory's error (a fault thrown by the factory becomes an error).
  Result<std::shared_ptr<Instance>> Get(const PluginContext& pc);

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
    std::optional<Result<std::shared_ptr<Instance>>> result;
  };
  struct Slot {
    std::shared_ptr<Instance> instance;
    Version version;
    std::shared_ptr<Creation> creating;  // set while a factory run is under way
  };

  Result<std::shared_ptr<Instance>> Create(const DataSourceInstanceSettings& settings);

  const InstanceFactory factory_;
  const Context creation_ctx_;
  SharedMutex mu_;
  std::map<Key, Slot, KeyLess> slots_ ABSL_GUARDED_BY(mu_);
};

}  // namespace sdk::serve
