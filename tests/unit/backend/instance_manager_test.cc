#include "sdk/backend/instance_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sdk {
namespace {

// An instance that says which settings it was built from.
struct FakeInstance {
  explicit FakeInstance(std::string tag = "") : tag(std::move(tag)) {}
  std::string tag;
};

using Manager = InstanceManager<FakeInstance>;

class NullSink : public LogSink {
 public:
  void Write(std::string_view) override {}
};

Context QuietContext() { return Context(Logger(std::make_shared<NullSink>(), LogLevel::kError)); }

PluginContext ForDataSource(const std::string& uid, int64_t last_updated_ms, int64_t org = 1) {
  PluginContext pc;
  pc.org_id = org;
  pc.plugin_id = "test-datasource";
  DataSourceInstanceSettings& ds = pc.datasource.emplace();
  ds.uid = uid;
  ds.id = 7;
  ds.last_updated_ms = last_updated_ms;
  return pc;
}

// A factory that counts its runs and tags each instance with the settings it was built from.
struct CountingFactory {
  std::atomic<int> runs{0};
  InstanceFactory<FakeInstance> Make() {
    return [this](const Context&,
                  const DataSourceInstanceSettings& s) -> Result<std::shared_ptr<FakeInstance>> {
      ++runs;
      return std::make_shared<FakeInstance>(s.uid + "@" + std::to_string(s.last_updated_ms));
    };
  }
};

std::string Tag(const std::shared_ptr<FakeInstance>& instance) { return instance->tag; }

TEST(InstanceManager, KeepsOneInstancePerDataSourceAndRebuildsOnChange) {
  CountingFactory factory;
  Manager manager(factory.Make(), QuietContext());

  auto a1 = manager.Get(ForDataSource("a", 100));
  ASSERT_TRUE(a1.ok());
  auto a1_again = manager.Get(ForDataSource("a", 100));
  ASSERT_TRUE(a1_again.ok());
  EXPECT_EQ(a1.value(), a1_again.value());

  auto b = manager.Get(ForDataSource("b", 100));
  ASSERT_TRUE(b.ok());
  EXPECT_NE(a1.value(), b.value());
  // The same uid in another organisation is another data source.
  auto a_other_org = manager.Get(ForDataSource("a", 100, /*org=*/2));
  ASSERT_TRUE(a_other_org.ok());
  EXPECT_NE(a1.value(), a_other_org.value());
  EXPECT_EQ(factory.runs, 3);

  // Saving the data source changes its last-update time: a new instance from new settings.
  auto a2 = manager.Get(ForDataSource("a", 200));
  ASSERT_TRUE(a2.ok());
  EXPECT_NE(a1.value(), a2.value());
  EXPECT_EQ(Tag(a2.value()), "a@200");
  EXPECT_EQ(factory.runs, 4);

  // A change of the host's configuration or of the plugin version rebuilds too.
  PluginContext changed_config = ForDataSource("a", 200);
  changed_config.grafana_config["GF_SQL_ROW_LIMIT"] = "10";
  auto a3 = manager.Get(changed_config);
  ASSERT_TRUE(a3.ok());
  EXPECT_NE(a2.value(), a3.value());
  PluginContext changed_version = changed_config;
  changed_version.plugin_version = "2.2.2";
  auto a4 = manager.Get(changed_version);
  ASSERT_TRUE(a4.ok());
  EXPECT_NE(a3.value(), a4.value());
  EXPECT_EQ(factory.runs, 6);

  // The instance that was replaced lives on only in the hands of calls still using it.
  EXPECT_EQ(a1.value().use_count(), 2);  // a1 and a1_again
}

TEST(InstanceManager, FailsWithoutDataSourceSettings) {
  CountingFactory factory;
  Manager manager(factory.Make(), QuietContext());
  PluginContext pc;
  auto result = manager.Get(pc);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "the call carries no data source instance settings");
  EXPECT_EQ(factory.runs, 0);
}

TEST(InstanceManager, DoesNotKeepAFailedCreation) {
  int runs = 0;
  bool fail = true;
  bool throw_fault = false;
  Manager manager(
      [&](const Context&,
          const DataSourceInstanceSettings&) -> Result<std::shared_ptr<FakeInstance>> {
        ++runs;
        if (throw_fault) throw std::runtime_error("bad settings");
        if (fail) return Error("cannot decode settings");
        return std::make_shared<FakeInstance>();
      },
      QuietContext());

  auto first = manager.Get(ForDataSource("a", 1));
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), "cannot decode settings");

  throw_fault = true;
  auto faulted = manager.Get(ForDataSource("a", 1));
  ASSERT_FALSE(faulted.ok());
  EXPECT_EQ(faulted.error().message(), "panic: bad settings");

  throw_fault = false;
  fail = false;
  auto second = manager.Get(ForDataSource("a", 1));
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(runs, 3);
}

TEST(InstanceManager, FactoryReturningNothingIsAnError) {
  Manager manager(
      [](const Context&, const DataSourceInstanceSettings&)
          -> Result<std::shared_ptr<FakeInstance>> { return std::shared_ptr<FakeInstance>(); },
      QuietContext());
  EXPECT_FALSE(manager.Get(ForDataSource("a", 1)).ok());
}

// True when the thread sleeps in the kernel (state S): a caller blocked on the creation under
// way. A thread still on its way into Get runs or is runnable instead.
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
}

// Many first calls at once: one factory run, every caller gets that instance (or its error).
TEST(InstanceManager, ConcurrentFirstCallsShareOneCreation) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "failing creation" : "creation");
    std::atomic<int> runs{0};
    std::atomic<pid_t> creator{0};
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    Manager manager(
        [&](const Context&,
            const DataSourceInstanceSettings&) -> Result<std::shared_ptr<FakeInstance>> {
          ++runs;
          creator = gettid();
          std::unique_lock<std::mutex> lock(mu);
          cv.wait(lock, [&] { return open; });  // hold the creation until all callers wait
          if (fail) return Error("gateway settings rejected");
          return std::make_shared<FakeInstance>();
        },
        QuietContext());

    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<FakeInstance>> got(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::atomic<pid_t>> tids(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        tids[i] = gettid();
        auto r = manager.Get(ForDataSource("a", 1));
        if (r.ok()) {
          got[i] = r.value();
        } else {
          errors[i] = r.error().message();
        }
      });
    }
    // Every caller but the creator must be blocked on the creation before it ends; a caller
    // that came later would rightly start a creation of its own.
    auto others_wait = [&] {
      if (creator == 0) return false;
      for (const auto& tid : tids) {
        if (tid == 0 || (tid != creator && !Sleeping(tid))) return false;
      }
      return true;
    };
    int settled = 0;
    for (int tries = 0; settled < 10 && tries < 5000; ++tries) {
      settled = others_wait() ? settled + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(settled, 10) << "the callers never all waited";
    {
      std::lock_guard<std::mutex> lock(mu);
      open = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();

    EXPECT_EQ(runs, 1);
    for (int i = 0; i < kThreads; ++i) {
      if (fail) {
        EXPECT_EQ(errors[i], "gateway settings rejected");
      } else {
        EXPECT_EQ(got[i], got[0]);
        EXPECT_NE(got[i], nullptr);
      }
    }
  }
}

}  // namespace
}  // namespace sdk
