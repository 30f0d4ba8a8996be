// libcurl implementation of HttpClient.
//
// Connection reuse: each transfer runs on a slot of the client's SlotPool (slot_pool.h), so a
// sequence of calls runs over one kept-alive connection. DNS answers and TLS sessions are
// shared between a client's slots through a share handle, which libcurl supports.
//
// Cancellation: transfers run on the multi interface, on the caller's thread. The wait for
// socket activity is woken by the context's cancellation (curl_multi_wakeup from the
// canceller's thread). A slot whose transfer did not complete is destroyed, which closes its
// connection.
//
// Error texts follow Go's client (go_errors.h).

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "sdk/context/memory_budget.h"
#include "sdk/core/buffer_pool.h"
#include "sdk/core/huge_pages.h"
#include "sdk/http/go_errors.h"
#include "sdk/http/gzip_reader.h"
#include "sdk/http/headers.h"
#include "sdk/http/http_client.h"
#include "sdk/http/pem.h"
#include "sdk/http/slot_pool.h"
#include "sdk/http/trust_store.h"
#include "sdk/text/ascii.h"
#include "sdk/text/quote.h"
#include "sdk/url/url.h"

namespace sdk {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest single wait for socket activity; it ends earlier on activity, curl's own
// timers, the deadline or the context's cancellation.
constexpr milliseconds kLongWait{60'000};
// Body bytes reserved up front from Content-Length at most when the call has no response
// limit (a limit caps it instead); a larger body grows as it comes.
constexpr size_t kMaxReserve = 64u << 20;
// Never more than this, whatever the limit: the length is the server's word, not a size seen.
constexpr size_t kMaxReserveWithLimit = size_t{1} << 30;
// An idle time-out of 0 means "keep idle connections forever" (about a year here).
constexpr long kNoIdleLimitSeconds = 365L * 24 * 3600;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

using text::GoQuote;

// The parts of a request URL the client needs.
struct Target {
  std::string scheme;  // lower case
  std::string host;    // as in the URL; IPv6 in brackets
  std::string port;    // explicit port, or empty
  long effective_port = 0;
  std::string url;  // what curl is given
};

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::string Get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || out == nullptr) return {};
    std::string s(out);
    curl_free(out);
    return s;
  }
};

using http::Slot;
using http::SlotPool;

// Parses the request URL the way Go's client judges it; the error is the text after the
// operation and URL.
Result<Target> ParseTarget(const std::string& url, const std::optional<TlsOptions>& tls) {
  size_t sep = url.find("://");
  const std::string scheme =
      sep == std::string::npos ? std::string() : text::AsciiToLower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") {
    return Error::InvalidArgument("unsupported protocol scheme " + GoQuote(scheme));
  }
  CurlUrl u;
  if (CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return Error::InvalidArgument(std::string("parse error: ") + curl_url_strerror(rc));
  }
  Target t;
  t.scheme = scheme;
  t.host = u.Get(CURLUPART_HOST);
  t.port = u.Get(CURLUPART_PORT);
  t.effective_port = std::strtol(u.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str(), nullptr, 10);
  if (t.host.empty()) return Error::InvalidArgument("http: no Host in request URL");
  t.url = url;
  // libcurl cannot send an SNI name other than the URL's host. So the URL names the server
  // name, CONNECT_TO sends the connection to the real host, and the Host header keeps the
  // real host (see Configure).
  if (scheme == "https" && tls && !tls->server_name.empty()) {
    if (curl_url_set(u.h, CURLUPART_HOST, tls->server_name.c_str(), 0) != CURLUE_OK) {
      return Error::InvalidArgument("invalid TLS server name");
    }
    t.url = u.Get(CURLUPART_URL);
  }
  return t;
}

// "scheme://host:port" of a URL, lower case, the port always written; empty when the URL does
// not parse. A relative `url` is resolved against `resolved_against` when given, and the URL
// it comes to is stored in `resolved`.
std::string OriginOf(const std::string& url, const std::string* resolved_against = nullptr,
                     std::string* resolved = nullptr) {
  CurlUrl u;
  if (resolved_against != nullptr &&
      curl_url_set(u.h, CURLUPART_URL, resolved_against->c_str(), 0) != CURLUE_OK) {
    return {};
  }
  if (curl_url_set(u.h, CURLUPART_URL, url.c_str(), CURLU_URLENCODE) != CURLUE_OK) return {};
  if (resolved != nullptr) *resolved = u.Get(CURLUPART_URL);
  const std::string host = u.Get(CURLUPART_HOST);
  if (host.empty()) return {};
  return text::AsciiToLower(u.Get(CURLUPART_SCHEME) + "://" + host + ":" +
                            u.Get(CURLUPART_PORT, CURLU_DEFAULT_PORT));
}

// State of one transfer, reached from the curl callbacks.
struct Transfer {
  CURL* easy = nullptr;
  HttpResponse response;
  BufferPool* buffers = nullptr;
  int64_t limit = 0;
  bool too_large = false;
  bool headers_done = false;  // the final response's header block has ended
  // Where redirects may lead (OriginOf the request URL), and the redirect that was refused.
  std::string origin;
  std::string refused_redirect;
  // The caller's bound on the decoded body (Context::answer_limit).
  int64_t answer_limit = 0;
  bool over_answer_limit = false;
  // Set when the request asked for gzip; the reader exists when the answer came in it.
  bool asked_gzip = false;
  std::unique_ptr<http::GzipReader> gunzip;
  std::string decode_error;
  // The call, whose memory budget the body is reserved from, and what is reserved so far.
  const Context* ctx = nullptr;
  std::optional<Clock::time_point> deadline;
  uint64_t per_byte = 1;  // HttpRequest::memory_per_body_byte
  uint64_t reserved = 0;
  std::optional<Error> memory_error;
  BodyWatcher* watcher = nullptr;  // HttpRequest::body_watcher
};

// Reserves body bytes up to `capacity` before they are allocated; false, with the reason
// kept, stops the transfer. A wait for memory counts against the request's deadline.
bool ReserveBody(Transfer& t, size_t capacity) {
  if (t.ctx == nullptr) return true;
  const uint64_t want = capacity > UINT64_MAX / t.per_byte ? UINT64_MAX : capacity * t.per_byte;
  if (want <= t.reserved) return true;
  if (Status s = ReserveMemory(*t.ctx, want - t.reserved, t.deadline); !s.ok()) {
    t.memory_error = s.error();
    return false;
  }
  t.reserved = want;
  return true;
}

// Appends decoded body bytes unless they would pass a limit; false stops the transfer.
bool KeepBody(Transfer& t, std::string_view bytes) {
  const uint64_t size = t.response.body.size() + bytes.size();
  if (t.limit > 0 && size > static_cast<uint64_t>(t.limit)) {
    t.too_large = true;
    return false;
  }
  if (t.answer_limit > 0 && size > static_cast<uint64_t>(t.answer_limit)) {
    t.over_answer_limit = true;
    return false;
  }
  // A string that grows past its capacity doubles it.
  if (const size_t capacity = t.response.body.capacity();
      size > capacity && !ReserveBody(t, std::max<size_t>(size, 2 * capacity))) {
    return false;
  }
  t.response.body.append(bytes);
  if (t.watcher != nullptr) t.watcher->Grew(t.response.body);
  return true;
}

// A redirect is followed only within the origin the data source's settings name: its basic
// auth, secure header values and the user's forwarded Authorization, X-Id-Token and Cookie go
// with every request, and must not reach another host, another port, or plain HTTP. Go's
// client would strip only some of them, so another origin is refused outright (see the
// README's fault matrix). Returns false to refuse.
bool MayFollow(Transfer& t, std::string_view location) {
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) return true;
  const char* current = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &current);
  const std::string base = current != nullptr ? current : "";
  std::string next;
  if (OriginOf(std::string(location), &base, &next) == t.origin && !t.origin.empty()) return true;
  t.refused_redirect = next.empty() ? std::string(location) : next;
  return false;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 1xx): start over.
    t->response.headers.clear();
    t->response.body.clear();
    t->headers_done = false;
    t->gunzip.reset();
    if (t->watcher != nullptr) t->watcher->Restart();
    return len;
  }
  std::string_view trimmed = Trim(line);
  if (trimmed.empty()) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200) {
      t->headers_done = true;
      // Exactly gzip, one layer; anything else is left as it came.
      if (const std::string* enc = http::FindHeader(t->response.headers, "Content-Encoding");
          t->asked_gzip && enc != nullptr && text::EqualsIgnoreCase(*enc, "gzip")) {
        t->gunzip = std::make_unique<http::GzipReader>();
      }
      if (const std::string* cl = http::FindHeader(t->response.headers, "Content-Length")) {
        // A body over the limit fails when it gets there: no more than the limit is kept.
        int64_t limit = t->limit;
        if (t->answer_limit > 0 && (limit == 0 || t->answer_limit < limit)) limit = t->answer_limit;
        const size_t cap =
            limit > 0 ? std::min<uint64_t>(limit, kMaxReserveWithLimit) : kMaxReserve;
        const size_t n = std::min<unsigned long long>(std::strtoull(cl->c_str(), nullptr, 10), cap);
        if (!ReserveBody(*t, n)) return 0;  // aborts
        if (t->buffers != nullptr && n >= t->buffers->min_bytes() &&
            t->response.body.capacity() < n) {
          t->buffers->GiveText(std::move(t->response.body));
          t->response.body = t->buffers->TakeText(n);
        } else {
          t->response.body.reserve(n);
          AdviseHugePages(t->response.body.data(), t->response.body.capacity());
        }
      }
    }
    return len;
  }
  if ((line[0] == ' ' || line[0] == '\t') && !t->response.headers.empty()) {
    std::string& value = t->response.headers.back().second;
    value += ' ';
    value += trimmed;
    return len;
  }
  size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return len;
  const std::string_view name = Trim(trimmed.substr(0, colon));
  const std::string_view value = Trim(trimmed.substr(colon + 1));
  if (text::EqualsIgnoreCase(name, "Location") && !MayFollow(*t, value)) return 0;  // aborts
  t->response.headers.emplace_back(std::string(name), std::string(value));
  return len;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  if (t->gunzip) {
    Status fed = t->gunzip->Feed(std::string_view(data, len),
                                 [t](std::string_view bytes) { return KeepBody(*t, bytes); });
    if (fed.ok()) return len;
    if (!t->too_large && !t->over_answer_limit && !t->memory_error)
      t->decode_error = fed.error().message();
    return 0;  // aborts the transfer
  }
  return KeepBody(*t, std::string_view(data, len)) ? len : 0;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool Append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  list.release();
  list.reset(next);
  return true;
}

bool ValidMethod(std::string_view method) {
  return !method.empty() && http::ValidHeaderName(method);
}

// Go's transport asks for gzip itself unless the request chose an encoding or a range.
bool AsksForGzip(const HttpRequest& req, const Headers& headers) {
  return !http::HasHeader(headers, "Accept-Encoding") && !http::HasHeader(headers, "Range") &&
         req.method != "HEAD";
}

bool IsLoopback(std::string_view host) {
  return host == "localhost" || host.starts_with("127.") || host == "[::1]";
}

constexpr std::string_view kAwaitingHeaders =
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
constexpr std::string_view kReadingBody =
    "context deadline exceeded (Client.Timeout or context cancellation while reading body)";

// An error of the request in the form of Go's url.Error, `Get "<url>": <reason>`, of the
// same kind as its cause.
Error RequestError(const HttpRequest& req, const Error& cause) {
  return Error(http::GoOpName(req.method) + " " + GoQuote(url::RedactUrlText(req.url)) + ": " +
                   cause.message(),
               cause.code());
}

// How a transfer on the multi interface ended.
enum class End { kDone, kCancelled, kTimedOut, kMultiError };

// The share handle, with the locks libcurl asks for through its callbacks.
class Share {
 public:
  Share() = default;
  ~Share() {
    if (handle_ != nullptr) curl_share_cleanup(handle_);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  Status Init() {
    handle_ = curl_share_init();
    if (handle_ == nullptr) return Error::Internal("http client: cannot create a share handle");
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::Lock);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::Unlock);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return Ok();
  }
  CURLSH* get() const { return handle_; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->LockFor(data).lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->LockFor(data).unlock();
  }
  std::mutex& LockFor(curl_lock_data data) {
    size_t i = static_cast<size_t>(data);
    return locks_[i < locks_.size() ? i : 0];
  }

  // The data these guard is libcurl's, locked and unlocked from separate callbacks, so there
  // is nothing of ours to annotate.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
  CURLSH* handle_ = nullptr;
};

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(HttpClientOptions options)
      : opts_(std::move(options)),
        trust_(FindSystemTrustStore()),
        pool_(opts_.max_conns_per_host, MaxIdle(opts_), opts_.idle_conn_timeout) {}

  Status Init() { return share_.Init(); }

  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req) override;

 private:
  static size_t MaxIdle(const HttpClientOptions& o) {
    size_t per_host = o.max_idle_conns_per_host > 0 ? o.max_idle_conns_per_host : 2;
    return o.max_idle_conns > 0 ? std::min<size_t>(per_host, static_cast<size_t>(o.max_idle_conns))
                                : per_host;
  }

  // Everything of a transfer's set-up; the lists must outlive the transfer.
  Status Configure(CURL* e, const HttpRequest& req, const Target& target, const Headers& headers,
                   Transfer& transfer, Slist& list, Slist& connect_to, char* errbuf) const;
  void ConfigureConnection(CURL* e, const Target& target, Slist& connect_to) const;
  void ConfigureTls(CURL* e) const;
  Status ConfigureHeaders(CURL* e, const HttpRequest& req, const Target& target,
                          const Headers& headers, Slist& list) const;
  static void ConfigureMethod(CURL* e, const HttpRequest& req);

  // Runs the transfer added to `multi` until it ends, the context is cancelled or the
  // deadline passes.
  static End Run(const Context& ctx, CURLM* multi,
                 std::optional<SlotPool::Clock::time_point> deadline);

  // The steps of Do, in order.
  struct Prepared {
    Target target;
    Headers headers;
  };
  struct Outcome {
    End end = End::kDone;
    CURLcode rc = CURLE_OK;
  };
  // Checks the request and works out its target and headers; errors are whole (prefixed).
  Result<Prepared> Prepare(const Context& ctx, const HttpRequest& req) const;
  // A slot with usable handles, waited for within the deadline.
  Result<std::unique_ptr<Slot>> TakeSlot(const Context& ctx,
                                         std::optional<Clock::time_point> deadline);
  // What the transfer takes from the call: its limits, buffer pool, memory claim and deadline.
  static void BindToCall(Transfer& transfer, const Context& ctx, const HttpRequest& req,
                         std::optional<Clock::time_point> deadline);
  // Runs the transfer added to the slot's multi handle and takes it off again.
  static Outcome Perform(const Context& ctx, Slot& slot, std::optional<Clock::time_point> deadline);
  // Why a transfer did not complete, and what kind of failure that is; reads the easy
  // handle, so it comes before the slot goes.
  Error TransferError(const Context& ctx, const Outcome& outcome, const Transfer& transfer,
                      const Target& target, const char* errbuf) const;
  // The completed transfer's answer.
  static Result<HttpResponse> TakeResponse(Transfer& transfer);

  const HttpClientOptions opts_;
  // The host's CAs, for data sources that configure none.
  const SystemTrustStore trust_;
  // Declared before the pool: every easy handle goes before the share handle.
  Share share_;
  SlotPool pool_;
};

Status CurlHttpClient::Configure(CURL* e, const HttpRequest& req, const Target& target,
                                 const Headers& headers, Transfer& transfer, Slist& list,
                                 Slist& connect_to, char* errbuf) const {
  curl_easy_setopt(e, CURLOPT_URL, target.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SHARE, share_.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  ConfigureConnection(e, target, connect_to);
  if (target.scheme == "https") ConfigureTls(e);
  if (Status s = ConfigureHeaders(e, req, target, headers, list); !s.ok()) return s;
  ConfigureMethod(e, req);

  transfer.easy = e;
  transfer.origin = OriginOf(target.url);
  transfer.asked_gzip = AsksForGzip(req, headers);
  transfer.limit = opts_.response_limit;
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  return Ok();
}

void CurlHttpClient::ConfigureConnection(CURL* e, const Target& target, Slist& connect_to) const {
  // Like Go's ProxyFromEnvironment, never send loopback traffic through a proxy.
  if (IsLoopback(target.host)) curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (opts_.max_redirects > 0) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(opts_.max_redirects));
  }

  // Connect phase: TCP (dial) plus, for TLS, the handshake. libcurl has one limit for both.
  const bool https = target.scheme == "https";
  if (opts_.dial_timeout.count() > 0 && (!https || opts_.tls_handshake_timeout.count() > 0)) {
    long ms = static_cast<long>(opts_.dial_timeout.count());
    if (https) ms += static_cast<long>(opts_.tls_handshake_timeout.count());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
  }
  // Go probes every KeepAlive period; 0 there means its default of 15 s.
  long keep_alive_s = static_cast<long>(opts_.keep_alive.count() / 1000);
  if (keep_alive_s <= 0) keep_alive_s = 15;
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, keep_alive_s);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, keep_alive_s);
  long idle_s = static_cast<long>(opts_.idle_conn_timeout.count() / 1000);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, idle_s > 0 ? idle_s : kNoIdleLimitSeconds);
  curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS,
                   static_cast<long>(opts_.expect_continue_timeout.count()));

  // The URL names the TLS server name (see ParseTarget); the connection goes to the real host.
  if (https && opts_.tls && !opts_.tls->server_name.empty()) {
    const std::string port = std::to_string(target.effective_port);
    Append(connect_to, opts_.tls->server_name + ":" + port + ":" + target.host + ":" + port);
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get());
  }
}

void CurlHttpClient::ConfigureTls(CURL* e) const {
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // libcurl's built-in CA locations are those of the distribution it was built on; the host's
  // may be elsewhere (trust_store.h).
  // With none found, nothing is trusted and verification fails as it does for any unknown CA.
  if (!opts_.tls || opts_.tls->ca_pem.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, trust_.ca_file.empty() ? nullptr : trust_.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, trust_.ca_dirs.empty() ? nullptr : trust_.ca_dirs.c_str());
  }
  if (!opts_.tls) return;
  const TlsOptions& tls = *opts_.tls;
  if (tls.insecure_skip_verify) {
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  if (!tls.ca_pem.empty()) {
    curl_blob ca{const_cast<char*>(tls.ca_pem.data()), tls.ca_pem.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);  // only the configured CA is trusted
  }
  if (!tls.client_cert_pem.empty() && !tls.client_key_pem.empty()) {
    curl_blob cert{const_cast<char*>(tls.client_cert_pem.data()), tls.client_cert_pem.size(),
                   CURL_BLOB_NOCOPY};
    curl_blob key{const_cast<char*>(tls.client_key_pem.data()), tls.client_key_pem.size(),
                  CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(e, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
  }
}

Status CurlHttpClient::ConfigureHeaders(CURL* e, const HttpRequest& req, const Target& target,
                                        const Headers& headers, Slist& list) const {
  // libcurl adds some headers of its own that Go's client does not send; an empty "Name:"
  // line suppresses them unless the request sets them.
  bool has_host = false;
  for (const auto& [name, value] : headers) {
    if (text::EqualsIgnoreCase(name, "Content-Length") ||
        text::EqualsIgnoreCase(name, "Transfer-Encoding"))
      continue;
    if (text::EqualsIgnoreCase(name, "Host")) has_host = true;
    // "Name;" is libcurl's way to send an empty value; "Name:" would remove the header.
    if (!Append(list, value.empty() ? name + ";" : name + ": " + value)) {
      return Error::ResourceExhausted("out of memory");
    }
  }
  if (!has_host && target.url != req.url) {
    std::string host = target.host + (target.port.empty() ? "" : ":" + target.port);
    if (!Append(list, "Host: " + host)) return Error::ResourceExhausted("out of memory");
  }
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (!http::HasHeader(headers, name) && !Append(list, std::string(name) + ":")) {
      return Error::ResourceExhausted("out of memory");
    }
  }
  // Go asks for gzip and unpacks it itself unless the caller chose an encoding; so do we
  // (OnBody), and libcurl decodes nothing.
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  if (AsksForGzip(req, headers) && !Append(list, "Accept-Encoding: gzip")) {
    return Error::ResourceExhausted("out of memory");
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
  if (!opts_.user_agent.empty() && !http::HasHeader(headers, "User-Agent")) {
    curl_easy_setopt(e, CURLOPT_USERAGENT, opts_.user_agent.c_str());
  }
  return Ok();
}

void CurlHttpClient::ConfigureMethod(CURL* e, const HttpRequest& req) {
  if (req.method == "GET" && req.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (req.method == "POST" || !req.body.empty()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
}

End CurlHttpClient::Run(const Context& ctx, CURLM* multi,
                        std::optional<SlotPool::Clock::time_point> deadline) {
  // The host's cancel wakes the wait from the canceller's thread; withdrawn on return, before
  // the slot can go back to the pool or be destroyed.
  const CancelSignal::Registration wake = ctx.OnCancel([multi] { curl_multi_wakeup(multi); });
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) return End::kMultiError;
    if (running == 0) return End::kDone;
    if (ctx.IsCancelled()) return End::kCancelled;
    milliseconds step = kLongWait;
    if (deadline) {
      auto left = std::chrono::duration_cast<milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return End::kTimedOut;
      step = std::min(step, left + milliseconds(1));
    }
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(step.count()), nullptr);
  }
}

Result<CurlHttpClient::Prepared> CurlHttpClient::Prepare(const Context& ctx,
                                                         const HttpRequest& req) const {
  if (!ValidMethod(req.method)) {
    return Error::InvalidArgument("net/http: invalid method " + GoQuote(req.method));
  }
  Result<Target> target = ParseTarget(req.url, opts_.tls);
  if (!target.ok()) return RequestError(req, target.error());
  if (ctx.IsCancelled()) return RequestError(req, Error::Cancelled("context canceled"));
  Result<Headers> headers = http::OutgoingHeaders(opts_, req.headers, ctx.forward_headers());
  if (!headers.ok()) return RequestError(req, headers.error());
  return Prepared{std::move(target).value(), std::move(headers).value()};
}

Result<std::unique_ptr<Slot>> CurlHttpClient::TakeSlot(const Context& ctx,
                                                       std::optional<Clock::time_point> deadline) {
  std::unique_ptr<Slot> slot;
  switch (pool_.Acquire(ctx, deadline, slot)) {
    case SlotPool::Wait::kCancelled:
      return Error::Cancelled("context canceled");
    case SlotPool::Wait::kTimedOut:
      return Error::DeadlineExceeded(std::string(kAwaitingHeaders));
    case SlotPool::Wait::kOk:
      break;
  }
  if (slot->multi == nullptr || slot->easy == nullptr) {
    pool_.Release(nullptr, false);
    return Error::ResourceExhausted("cannot create a transfer handle");
  }
  return slot;
}

void CurlHttpClient::BindToCall(Transfer& transfer, const Context& ctx, const HttpRequest& req,
                                std::optional<Clock::time_point> deadline) {
  // The host's limit for this call wins over the instance's own.
  if (ctx.response_limit() > 0) transfer.limit = ctx.response_limit();
  transfer.answer_limit = ctx.answer_limit();
  transfer.buffers = ctx.buffers();
  transfer.ctx = &ctx;
  transfer.deadline = deadline;
  transfer.per_byte = std::max<uint32_t>(req.memory_per_body_byte, 1);
  transfer.watcher = req.body_watcher;
}

CurlHttpClient::Outcome CurlHttpClient::Perform(const Context& ctx, Slot& slot,
                                                std::optional<Clock::time_point> deadline) {
  Outcome outcome{.end = Run(ctx, slot.multi, deadline)};
  if (outcome.end == End::kDone) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(slot.multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == slot.easy) outcome.rc = msg->data.result;
    }
  }
  curl_multi_remove_handle(slot.multi, slot.easy);
  return outcome;
}

Error CurlHttpClient::TransferError(const Context& ctx, const Outcome& outcome,
                                    const Transfer& transfer, const Target& target,
                                    const char* errbuf) const {
  switch (outcome.end) {
    case End::kCancelled:
      return Error::Cancelled("context canceled");
    case End::kTimedOut:
      return Error::DeadlineExceeded(
          std::string(transfer.headers_done ? kReadingBody : kAwaitingHeaders));
    case End::kMultiError:
      return Error::Internal("transfer failed");
    case End::kDone:
      break;
  }
  if (transfer.memory_error) return *transfer.memory_error;
  if (!transfer.refused_redirect.empty()) {
    return Error("refused to follow a redirect to another origin " +
                 GoQuote(url::RedactUrlText(transfer.refused_redirect)));
  }
  if (!transfer.decode_error.empty()) return Error(transfer.decode_error);
  if (transfer.over_answer_limit) {
    return Error::ResourceExhausted("answer body over the limit of " +
                                    std::to_string(transfer.answer_limit) + " bytes (" +
                                    ctx.answer_limit_name() + ")");
  }
  const http::FailedTransfer failed{.code = outcome.rc,
                                    .easy = transfer.easy,
                                    .errbuf = errbuf,
                                    .scheme = target.scheme,
                                    .host = target.host,
                                    .effective_port = target.effective_port,
                                    .too_large = transfer.too_large,
                                    .limit = transfer.limit,
                                    .max_redirects = opts_.max_redirects};
  return Error(http::GoTransportReason(failed), http::GoTransportCode(failed));
}

Result<HttpResponse> CurlHttpClient::TakeResponse(Transfer& transfer) {
  long status = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse response = std::move(transfer.response);
  response.status = static_cast<int>(status);
  // When the client unpacked gzip itself, the answer no longer has that encoding or length,
  // as with Go's transport.
  if (transfer.gunzip) {
    std::erase_if(response.headers, [](const auto& h) {
      return text::EqualsIgnoreCase(h.first, "Content-Encoding") ||
             text::EqualsIgnoreCase(h.first, "Content-Length");
    });
    SDK_RETURN_IF_ERROR(transfer.gunzip->Finish());
  }
  return response;
}

Result<HttpResponse> CurlHttpClient::Do(const Context& ctx, const HttpRequest& req) {
  SDK_ASSIGN_OR_RETURN(const Prepared prepared, Prepare(ctx, req));
  std::optional<Clock::time_point> deadline;
  if (opts_.timeout.count() > 0) deadline = Clock::now() + opts_.timeout;
  Result<std::unique_ptr<Slot>> taken = TakeSlot(ctx, deadline);
  if (!taken.ok()) return RequestError(req, taken.error());
  std::unique_ptr<Slot> slot = std::move(taken).value();

  CURL* e = slot->easy;
  curl_easy_reset(e);
  Transfer transfer;
  Slist list(nullptr);
  Slist connect_to(nullptr);
  char errbuf[CURL_ERROR_SIZE] = {0};
  if (Status s =
          Configure(e, req, prepared.target, prepared.headers, transfer, list, connect_to, errbuf);
      !s.ok()) {
    pool_.Release(std::move(slot), true);
    return RequestError(req, s.error());
  }
  BindToCall(transfer, ctx, req, deadline);
  if (curl_multi_add_handle(slot->multi, e) != CURLM_OK) {
    pool_.Release(nullptr, false);
    return RequestError(req, Error::Internal("cannot start the transfer"));
  }
  const Outcome outcome = Perform(ctx, *slot, deadline);
  if (outcome.end != End::kDone || outcome.rc != CURLE_OK || transfer.memory_error) {
    // Read from the handle before it goes.
    Error error = TransferError(ctx, outcome, transfer, prepared.target, errbuf);
    // An unfinished transfer leaves its connection in an unknown state: drop the slot,
    // which closes it, so that the server sees the close at once.
    pool_.Release(std::move(slot), false);
    return RequestError(req, error);
  }
  Result<HttpResponse> response = TakeResponse(transfer);
  pool_.Release(std::move(slot), true);
  if (!response.ok()) return RequestError(req, response.error());
  return response;
}

Status CheckTls(const TlsOptions& tls) {
  if (!tls.ca_pem.empty()) {
    if (Status s = http::CheckCaCertificates(tls.ca_pem); !s.ok()) return s;
  }
  if (!tls.client_cert_pem.empty() && !tls.client_key_pem.empty()) {
    return http::CheckKeyPair(tls.client_cert_pem, tls.client_key_pem);
  }
  return Ok();
}

}  // namespace

std::shared_ptr<const std::string> ShareBody(const Context& ctx, HttpResponse&& response) {
  BufferPool* buffers = ctx.buffers();
  if (buffers == nullptr) return std::make_shared<const std::string>(std::move(response.body));
  return std::shared_ptr<std::string>(new std::string(std::move(response.body)),
                                      [buffers](std::string* b) {
                                        buffers->GiveText(std::move(*b));
                                        delete b;
                                      });
}

const std::string* HttpResponse::Header(std::string_view name) const {
  return http::FindHeader(headers, name);
}

Result<std::shared_ptr<HttpClient>> NewHttpClient(HttpClientOptions options) {
  static std::once_flag curl_init;
  static CURLcode init_result = CURLE_OK;
  std::call_once(curl_init, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_result != CURLE_OK) {
    return Error::Internal(std::string("http client: ") + curl_easy_strerror(init_result));
  }
  if (options.tls) {
    if (Status s = CheckTls(*options.tls); !s.ok()) return s.error();
  }
  // Custom headers that could never be sent fail here, once, instead of on every request.
  if (Result<Headers> h = http::OutgoingHeaders(options, {}, {}); !h.ok()) return h.error();

  auto client = std::make_shared<CurlHttpClient>(std::move(options));
  if (Status s = client->Init(); !s.ok()) return s.error();
  return std::shared_ptr<HttpClient>(std::move(client));
}

}  // namespace sdk
