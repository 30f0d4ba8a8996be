#include "sdk/serve/internal/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace sdk::serve {
namespace {

using ::testing::HasSubstr;

TEST(RenderMetrics, PrometheusTextWithProcessFiguresAndCallCounters) {
  ProcessStats stats;
  stats.cpu_seconds = 1.25;
  stats.resident_bytes = 4096;
  stats.virtual_bytes = 8192;
  stats.open_fds = 12;
  stats.max_fds = 1024;
  stats.start_time_seconds = 1700000000.5;
  CallCounters calls;
  calls.Record(Method::kQueryData, true);
  calls.Record(Method::kQueryData, true);
  calls.Record(Method::kQueryData, false);
  calls.Record(Method::kCallResource, false);

  const std::string text = RenderMetrics(stats, calls);
  EXPECT_THAT(text, HasSubstr("# TYPE process_cpu_seconds_total counter\n"
                              "process_cpu_seconds_total 1.25\n"));
  EXPECT_THAT(text, HasSubstr("\nprocess_resident_memory_bytes 4096\n"));
  EXPECT_THAT(text, HasSubstr("\nprocess_open_fds 12\n"));
  EXPECT_THAT(text, HasSubstr("\nprocess_start_time_seconds 1700000000.5\n"));
  EXPECT_THAT(text, HasSubstr("# TYPE plugin_calls_total counter\n"));
  EXPECT_THAT(text, HasSubstr("plugin_calls_total{method=\"QueryData\",outcome=\"ok\"} 2\n"));
  EXPECT_THAT(text, HasSubstr("plugin_calls_total{method=\"QueryData\",outcome=\"error\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("plugin_calls_total{method=\"CallResource\",outcome=\"error\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("plugin_calls_total{method=\"PublishStream\",outcome=\"ok\"} 0\n"));

  // Every line is a comment or "name[{labels}] value", and each metric has HELP and TYPE.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("# HELP ", 0) == 0 || line.rfind("# TYPE ", 0) == 0) continue;
    EXPECT_THAT(line, ::testing::MatchesRegex(R"([a-z_]+(\{[^}]*\})? [0-9.e+-]+)")) << line;
  }
}

TEST(ReadProcessStats, ReadsThisProcess) {
  const ProcessStats stats = ReadProcessStats();
  EXPECT_GT(stats.resident_bytes, 0);
  EXPECT_GE(stats.open_fds, 3);  // at least stdin, stdout, stderr
  EXPECT_GT(stats.start_time_seconds, 1e9);
  EXPECT_GT(stats.max_fds, 0);
}

}  // namespace
}  // namespace sdk::serve
