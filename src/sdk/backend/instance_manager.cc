#include "sdk/backend/instance_manager.h"

#include <exception>
#include <utility>

namespace sdk {

InstanceStore::InstanceStore(Factory factory, Context creation_ctx)
    : factory_(std::move(factory)), creation_ctx_(std::move(creation_ctx)) {}

bool InstanceStore::Version::Matches(const PluginContext& pc) const {
  return pc.datasource->last_updated_ms == last_updated_ms && pc.plugin_version == plugin_version &&
         pc.grafana_config == grafana_config;
}

Result<std::shared_ptr<void>> InstanceStore::Get(const PluginContext& pc) {
  if (!pc.datasource) {
    return Error::InvalidArgument("the call carries no data source instance settings");
  }
  const DataSourceInstanceSettings& settings = *pc.datasource;
  {
    ReaderMutexLock lock(&mu_);
    auto it = slots_.find(KeyLess::View{pc.org_id, settings.uid, settings.id});
    if (it != slots_.end() && it->second.instance && it->second.version.Matches(pc)) {
      return it->second.instance;
    }
  }
  const Key key{pc.org_id, settings.uid, settings.id};

  // Declared before the lock so that a replaced instance is released after it: its teardown
  // holds up no call.
  std::shared_ptr<void> replaced;
  WriterMutexLock lock(&mu_);
  for (;;) {
    Slot& slot = slots_[key];
    if (slot.instance && slot.version.Matches(pc)) return slot.instance;

    if (slot.creating) {
      // Someone is building this data source's instance; wait for that rather than build a
      // second one. If it was built from the same settings, its outcome is ours too.
      const std::shared_ptr<Creation> creation = slot.creating;
      mu_.Await(&creation->done);
      if (creation->version.Matches(pc)) return *creation->result;
      continue;
    }

    auto creation = std::make_shared<Creation>();
    creation->version = Version{settings.last_updated_ms, pc.plugin_version, pc.grafana_config};
    slot.creating = creation;

    mu_.Unlock();
    Result<std::shared_ptr<void>> result = Create(settings);
    mu_.Lock();

    Slot& done_slot = slots_[key];
    done_slot.creating.reset();
    if (result.ok()) {
      replaced = std::move(done_slot.instance);
      done_slot.instance = result.value();
      done_slot.version = creation->version;
    }
    creation->result = result;
    creation->done = true;
    mu_.SignalAll();
    return result;
  }
}

Result<std::shared_ptr<void>> InstanceStore::Create(const DataSourceInstanceSettings& settings) {
  try {
    Result<std::shared_ptr<void>> result = factory_(creation_ctx_, settings);
    if (result.ok() && !result.value()) {
      return Error("the instance factory returned no instance and no error");
    }
    return result;
  } catch (const std::exception& e) {
    return Error(std::string("panic: ") + e.what());
  } catch (...) {
    return Error("panic: unknown fault");
  }
}

}  // namespace sdk
