// Fixtures for the data-source unit tests: a log sink that keeps lines as short text, gateway
// answers and reference row sets built from value lists, and a scoped process time zone.
#pragma once

#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "datasource/frames/query_response.h"
#include "datasource/gateway/metrics_wire.h"
#include "sdk/json/value.h"
#include "sdk/log/log.h"
#include "support/rows.h"
#include "v1/metrics.pb.h"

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

// The same for a gateway answer: a column of the value list's kind, a null index for each
// row without a value. Times are milliseconds since the epoch, all at `offset_seconds`.
// A column message of any kind but timestamps.
template <typename Column, typename T>
void FillAnswerColumn(Column* c, const std::string& name,
                      const std::vector<std::optional<T>>& values) {
  c->set_name(name);
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i]) {
      c->add_values(*values[i]);
    } else {
      c->add_null_indices(static_cast<int32_t>(i));
    }
  }
}

inline void AddInts(tessel::v1::MetricsResponse& m, const std::string& name,
                    const std::vector<std::optional<int64_t>>& values) {
  FillAnswerColumn(m.add_int64_columns(), name, values);
}

inline void AddDoubles(tessel::v1::MetricsResponse& m, const std::string& name,
                       const std::vector<std::optional<double>>& values) {
  FillAnswerColumn(m.add_float64_columns(), name, values);
}

inline void AddTexts(tessel::v1::MetricsResponse& m, const std::string& name,
                     const std::vector<std::optional<std::string>>& values) {
  FillAnswerColumn(m.add_string_columns(), name, values);
}

inline void AddTimes(tessel::v1::MetricsResponse& m, const std::string& name,
                     const std::vector<std::optional<int64_t>>& unix_ms,
                     int32_t offset_seconds = 0) {
  auto* c = m.add_timestamp_columns();
  c->set_name(name);
  for (size_t i = 0; i < unix_ms.size(); ++i) {
    if (unix_ms[i]) {
      c->add_values(*unix_ms[i]);
      c->add_timezone_offsets_seconds(offset_seconds);
    } else {
      c->add_null_indices(static_cast<int32_t>(i));
    }
  }
}

// The answer as the data source reads it from the message's bytes.
inline std::shared_ptr<const tessel::MetricsAnswer> AnswerOf(const tessel::v1::MetricsResponse& m) {
  auto answer =
      tessel::ReadMetricsAnswer(std::make_shared<const std::string>(m.SerializeAsString()));
  return std::make_shared<const tessel::MetricsAnswer>(std::move(answer).value());
}

// A response named "T" with the custom meta {"__gateway_debug": null}, over `answer`.
inline tessel::QueryResponse ResponseOf(std::shared_ptr<const tessel::MetricsAnswer> answer,
                                        std::vector<std::string> columns,
                                        std::string_view time_texts_column = "") {
  tessel::QueryResponse r;
  r.name = "T";
  r.answer = std::move(answer);
  r.requestColumns = std::move(columns);
  r.custom = sdk::json::Value::Object({{"__gateway_debug", sdk::json::Value()}});
  r.time_texts_column = time_texts_column;
  return r;
}

inline tessel::QueryResponse ResponseOf(const tessel::v1::MetricsResponse& m,
                                        std::vector<std::string> columns,
                                        std::string_view time_texts_column = "") {
  return ResponseOf(AnswerOf(m), std::move(columns), time_texts_column);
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
