// Fuzz target: the gzip reader that decodes answer bodies as the HTTP client receives them.
// Input: one byte that sets how the body is cut into pieces, then the body.
//
// The body is decoded twice, whole and in pieces of varying size, as transfers deliver it;
// both must give the same bytes and the same outcome, and neither may hand the sink more than
// the bound it enforces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "sdk/http/gzip_reader.h"

namespace {

constexpr size_t kBound = size_t{1} << 20;

struct Decoded {
  std::string out;
  std::string error;  // empty: the body decoded and ended cleanly
  bool stopped = false;
};

Decoded Decode(std::string_view body, uint8_t cut) {
  sdk::http::GzipReader reader;
  Decoded d;
  const auto sink = [&](std::string_view bytes) {
    if (d.out.size() + bytes.size() > kBound) {
      d.stopped = true;
      return false;
    }
    d.out.append(bytes);
    return true;
  };
  size_t at = 0;
  size_t step = cut == 0 ? body.size() : cut;
  while (at < body.size()) {
    const size_t n = std::min(step == 0 ? body.size() : step, body.size() - at);
    if (sdk::Status fed = reader.Feed(body.substr(at, n), sink); !fed.ok()) {
      d.error = fed.error().message();
      return d;
    }
    at += n;
    step = step % 97 + 1;  // pieces of changing size
  }
  if (sdk::Status ended = reader.Finish(); !ended.ok()) d.error = ended.error().message();
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  const Decoded whole = Decode(body, 0);
  const Decoded pieces = Decode(body, data[0]);
  if (whole.out.size() > kBound || pieces.out.size() > kBound) fuzzing::Fail("past the bound");
  if (whole.stopped || pieces.stopped) return 0;  // where a bound stops depends on the pieces
  if (whole.out != pieces.out) fuzzing::Fail("pieces decode to other bytes");
  // Where corruption is found may be reported at another offset; the kind must agree.
  const auto kind = [](const std::string& e) { return e.substr(0, e.find(" before offset")); };
  if (kind(whole.error) != kind(pieces.error)) {
    fuzzing::Fail("pieces end otherwise", whole.error + " / " + pieces.error);
  }
  return 0;
}
