// Shared pieces of the fuzz targets: a logger whose lines are formatted and then dropped (so
// the log code runs on hostile values without flooding the fuzzer's output), a check that
// aborts with a message (a finding for libFuzzer), and the Arrow file check.
//
// Fuzz targets run single-threaded; nothing here is shared between threads.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "sdk/context/context.h"
#include "sdk/frame/arrow.h"
#include "sdk/frame/frame.h"
#include "sdk/frame/frame_json.h"
#include "sdk/json/value.h"
#include "sdk/log/log.h"

namespace fuzzing {

class DropSink : public sdk::LogSink {
 public:
  void Write(std::string_view) override {}
};

// Trace level: every log call formats its line.
inline sdk::Logger QuietLogger() {
  return sdk::Logger(std::make_shared<DropSink>(), sdk::LogLevel::kTrace);
}

inline sdk::Context QuietContext() { return sdk::Context(QuietLogger()); }

[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n%.*s\n", what,
               static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
  std::abort();
}

#define FUZZ_CHECK(cond, detail)                   \
  do {                                             \
    if (!(cond)) ::fuzzing::Fail(#cond, (detail)); \
  } while (0)

inline bool StartsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
inline bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// A frame whose fields all have the same length encodes; the file is framed by the magic,
// and the JSON form of the frame parses.
inline void CheckFrameEncodes(const sdk::Frame& frame) {
  for (const auto& f : frame.fields) {
    FUZZ_CHECK(f.length() == frame.Rows(), f.name());
  }
  FUZZ_CHECK(frame.Validate().ok(), frame.name);
  auto arrow = sdk::TryEncodeArrowFile(frame);
  FUZZ_CHECK(arrow.ok(), arrow.ok() ? std::string() : arrow.error().message());
  FUZZ_CHECK(StartsWith(*arrow, "ARROW1") && EndsWith(*arrow, "ARROW1"), frame.name);
  const std::string json = sdk::EncodeFrameJson(frame);
  auto parsed = sdk::json::Parse(json);
  FUZZ_CHECK(parsed.ok(), json);
  if (frame.meta) {
    const std::string meta = sdk::EncodeFrameMetaJson(*frame.meta);
    FUZZ_CHECK(sdk::json::Parse(meta).ok(), meta);
  }
}

}  // namespace fuzzing
