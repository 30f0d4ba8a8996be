// Fixtures for the data-source unit tests: a log sink that keeps lines as short text, row
// sets built from value lists, and a scoped process time zone.
#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "datasource/domain/rows.h"
#include "sdk/json/value.h"
#include "sdk/log/log.h"

namespace ds_testing {

// Keeps every line as `level|message|key=value|...` (values as compact JSON, the timestamp
// left out), so expectations read as text.
class CaptureSink : public sdk::LogSink {
 public:
  void Write(std::string_view line) override {
    std::string text;
    auto parsed = sdk::json::Parse(line);
    if (!parsed.ok() || !parsed->is_object()) {
      text = "unparsable:" + std::string(line);
    } else {
      for (const auto& [key, value] : parsed->as_object()) {
        if (key == "@timestamp") continue;
        if (!text.empty()) text += '|';
        if (key == "@level" || key == "@message") {
          text += value.as_string();
        } else {
          text += key + "=" + sdk::json::ToCompactJson(value);
        }
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::move(text));
  }

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A logger writing into a fresh CaptureSink at `level`.
struct CapturedLogger {
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  sdk::Logger logger;
  explicit CapturedLogger(sdk::LogLevel level = sdk::LogLevel::kTrace) : logger(sink, level) {}
  std::vector<std::string> Lines() const { return sink->Lines(); }
};

// Appends a column and fills the rows that have a value.
inline void AddInts(tessel::RowSet& rows, std::string name,
                    const std::vector<std::optional<int64_t>>& values) {
  tessel::Column& c = rows.AddColumn(std::move(name), tessel::CellKind::kInt64);
  for (size_t i = 0; i < values.size() && i < rows.row_count(); ++i) {
    if (values[i]) {
      c.valid[i] = 1;
      c.ints[i] = *values[i];
    }
  }
}

inline void AddDoubles(tessel::RowSet& rows, std::string name,
                       const std::vector<std::optional<double>>& values) {
  tessel::Column& c = rows.AddColumn(std::move(name), tessel::CellKind::kFloat64);
  for (size_t i = 0; i < values.size() && i < rows.row_count(); ++i) {
    if (values[i]) {
      c.valid[i] = 1;
      c.doubles[i] = *values[i];
    }
  }
}

inline void AddTexts(tessel::RowSet& rows, std::string name,
                     const std::vector<std::optional<std::string>>& values) {
  std::vector<std::optional<std::string_view>> owned;
  for (const auto& v : values) {
    owned.push_back(v ? std::optional<std::string_view>(rows.OwnText(*v)) : std::nullopt);
  }
  tessel::Column& c = rows.AddColumn(std::move(name), tessel::CellKind::kString);
  for (size_t i = 0; i < owned.size() && i < rows.row_count(); ++i) {
    if (owned[i]) {
      c.valid[i] = 1;
      c.texts[i] = *owned[i];
    }
  }
}

inline void AddTimes(tessel::RowSet& rows, std::string name,
                     const std::vector<std::optional<tessel::TimeValue>>& values) {
  tessel::Column& c = rows.AddColumn(std::move(name), tessel::CellKind::kTime);
  for (size_t i = 0; i < values.size() && i < rows.row_count(); ++i) {
    if (values[i]) {
      c.valid[i] = 1;
      c.times[i] = *values[i];
    }
  }
}

// Sets TZ for the lifetime of the object, restoring the previous value afterwards.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTz() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTz(const ScopedTz&) = delete;
  ScopedTz& operator=(const ScopedTz&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace ds_testing
