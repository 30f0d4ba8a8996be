#include "sdk/http/gzip_reader.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <string>

namespace sdk::http {
namespace {

// Output is handed to the sink in pieces of this size.
constexpr size_t kPiece = 64 << 10;

std::string ZlibError(const z_stream& z) {
  const std::string_view msg = z.msg != nullptr ? z.msg : "";
  if (msg == "incorrect header check" || msg == "unknown compression method" ||
      msg == "unknown header flags set" || msg == "header crc mismatch") {
    return "gzip: invalid header";
  }
  if (msg == "incorrect data check" || msg == "incorrect length check") {
    return "gzip: invalid checksum";
  }
  return "flate: corrupt input before offset " + std::to_string(z.total_in);
}

}  // namespace

struct GzipReader::State {
  z_stream z{};
  bool ready = false;      // inflateInit2 succeeded
  bool in_member = false;  // bytes of a member seen, its end not yet
  std::array<char, kPiece> out{};
};

GzipReader::GzipReader() : state_(std::make_unique<State>()) {
  // 16 + window bits: gzip framing only (no zlib, no raw deflate).
  state_->ready = inflateInit2(&state_->z, 16 + MAX_WBITS) == Z_OK;
}

GzipReader::~GzipReader() {
  if (state_->ready) inflateEnd(&state_->z);
}

Status GzipReader::Feed(std::string_view in, const Sink& sink) {
  State& s = *state_;
  if (!s.ready) return Error("gzip: out of memory");
  z_stream& z = s.z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    if (!s.in_member) {
      if (z.avail_in == 0) return Ok();
      // The next member; the one before it is complete.
      if (z.total_in > 0 && inflateReset(&z) != Z_OK) return Error("gzip: out of memory");
      s.in_member = true;
    }
    z.next_out = reinterpret_cast<Bytef*>(s.out.data());
    z.avail_out = static_cast<uInt>(s.out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t produced = s.out.size() - z.avail_out;
    if (produced > 0 && !sink(std::string_view(s.out.data(), produced))) return Error("stopped");
    if (rc == Z_STREAM_END) {
      s.in_member = false;
      continue;
    }
    if (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)) {
      return Ok();  // everything fed is decoded; more input is needed
    }
    if (rc != Z_OK) return Error(rc == Z_MEM_ERROR ? "gzip: out of memory" : ZlibError(z));
  }
}

Status GzipReader::Finish() const {
  if (state_->in_member) return Error("unexpected EOF");
  return Ok();
}

}  // namespace sdk::http
