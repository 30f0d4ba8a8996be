// Structured logger writing hclog-style JSON lines to stderr, the format Grafana's plugin host
// parses:  {"@level":"debug","@message":"...","@timestamp":"...","key":value,...}
//
// A Logger is a cheap immutable value: a shared sink, a level and a list of attributes that
// every line carries. With() returns a new logger with one more attribute. All methods are
// safe for concurrent use; one line is written with a single write(2) under the sink's lock.
#pragma once

#include <absl/base/thread_annotations.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sdk/core/mutex.h"

namespace sdk {

enum class LogLevel { kTrace = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };

// Parses "trace", "debug", "info", "warn"/"warning", "error" (any case). Unknown: nullopt.
std::optional<LogLevel> ParseLogLevel(std::string_view text);

// Text already encoded as one JSON value; written into the line as it is.
struct RawJson {
  std::string text;
};

// One value of a log line.
class LogValue {
 public:
  using Storage =
      std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, RawJson>;

  LogValue() : v_(nullptr) {}
  LogValue(std::nullptr_t) : v_(nullptr) {}                         // NOLINT
  LogValue(bool b) : v_(b) {}                                       // NOLINT
  LogValue(int v) : v_(static_cast<int64_t>(v)) {}                  // NOLINT
  LogValue(long v) : v_(static_cast<int64_t>(v)) {}                 // NOLINT
  LogValue(long long v) : v_(static_cast<int64_t>(v)) {}            // NOLINT
  LogValue(unsigned v) : v_(static_cast<uint64_t>(v)) {}            // NOLINT
  LogValue(unsigned long v) : v_(static_cast<uint64_t>(v)) {}       // NOLINT
  LogValue(unsigned long long v) : v_(static_cast<uint64_t>(v)) {}  // NOLINT
  LogValue(double v) : v_(v) {}                                     // NOLINT
  LogValue(const char* s) : v_(std::string(s)) {}                   // NOLINT
  LogValue(std::string s) : v_(std::move(s)) {}                     // NOLINT
  LogValue(std::string_view s) : v_(std::string(s)) {}              // NOLINT
  LogValue(RawJson j) : v_(std::move(j)) {}                         // NOLINT

  const Storage& storage() const { return v_; }
  // Appends the value as JSON.
  void AppendJson(std::string& out) const;

 private:
  Storage v_;
};

// Where lines go. The default writes to fd 2; tests may capture.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view line) = 0;
};

// Writes each line to a file descriptor under a lock, so that lines of concurrent calls
// never interleave even when one write(2) takes only part of a line.
class FdLogSink : public LogSink {
 public:
  explicit FdLogSink(int fd) : fd_(fd) {}
  void Write(std::string_view line) override;

 private:
  void WriteAll(std::string_view line) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  const int fd_;
  Mutex mu_;
};

class Logger {
 public:
  // A logger that writes to stderr at the given level.
  static Logger Stderr(LogLevel level);

  Logger(std::shared_ptr<LogSink> sink, LogLevel level)
      : sink_(std::move(sink)), level_(level), attrs_(std::make_shared<const Attrs>()) {}

  // A logger whose lines also carry key = value.
  Logger With(std::string key, LogValue value) const;

  LogLevel level() const { return level_; }
  bool Enabled(LogLevel level) const { return level >= level_; }

  // Arguments alternate key, value. A lone last argument is written under
  // "EXTRA_VALUE_AT_END", as hclog does.
  template <typename... Args>
  void Debug(std::string_view msg, Args&&... args) const {
    Log(LogLevel::kDebug, msg, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Info(std::string_view msg, Args&&... args) const {
    Log(LogLevel::kInfo, msg, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Warn(std::string_view msg, Args&&... args) const {
    Log(LogLevel::kWarn, msg, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Error(std::string_view msg, Args&&... args) const {
    Log(LogLevel::kError, msg, std::forward<Args>(args)...);
  }

  template <typename... Args>
  void Log(LogLevel level, std::string_view msg, Args&&... args) const {
    if (!Enabled(level)) return;
    std::vector<LogValue> kv;
    kv.reserve(sizeof...(Args));
    (kv.emplace_back(std::forward<Args>(args)), ...);
    Emit(level, msg, kv);
  }

  void Emit(LogLevel level, std::string_view msg, const std::vector<LogValue>& kv) const;

 private:
  using Attrs = std::vector<std::pair<std::string, LogValue>>;
  std::shared_ptr<LogSink> sink_;
  LogLevel level_;
  std::shared_ptr<const Attrs> attrs_;
};

}  // namespace sdk
