// HTTP client of the plugin layer: sends one request bound to a call's context and reads the
// whole answer into memory. Built on libcurl; it adds what a data source's settings ask for
// (basic auth, custom headers, TLS, time-outs) and, when switched on, the headers the host
// forwarded with the call.
//
// An HttpClient is safe for concurrent use. It keeps connections alive between requests:
// each transfer runs on a handle taken from a small per-client pool, so concurrent calls
// never wait on each other while their transfers run. The client writes no log lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/context/context.h"
#include "sdk/core/result.h"

namespace sdk {

// Sees an answer's body while it arrives, so that a caller can read it in the same pass as the
// transfer instead of after it. Called on the thread that called HttpClient::Do.
class BodyWatcher {
 public:
  virtual ~BodyWatcher() = default;
  // A new response begins (after a redirect or an interim answer): forget the body seen so far.
  virtual void Restart() = 0;
  // The body grew; `body` is all of it so far. Bytes seen before keep their values, but their
  // storage may have moved.
  virtual void Grew(std::string_view body) = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Bytes of the call's memory budget that each answer byte reserves as it arrives: 1 for the
  // body alone; more when the caller will build something of about the body's size from it,
  // so that a call waits for all it needs before it holds anything, not halfway through.
  uint32_t memory_per_body_byte = 1;
  // Shown the body as it grows when set; not owned, and must outlive Do.
  BodyWatcher* body_watcher = nullptr;
};

struct HttpResponse {
  int status = 0;
  // As received, in order; names keep the server's spelling.
  Headers headers;
  std::string body;

  // The first value of the header `name` (case-insensitive), or null when absent.
  const std::string* Header(std::string_view name) const;
};

// The body as a shared, read-only string, which goes back to the call's pool
// (Context::buffers, where the client took a large body's buffer from) once the last
// reference is dropped.
std::shared_ptr<const std::string> ShareBody(const Context& ctx, HttpResponse&& response);

struct BasicAuthOptions {
  std::string user;
  std::string password;
};

struct TlsOptions {
  bool insecure_skip_verify = false;
  // PEM texts held in memory. An empty CA means the system's trust store; a CA set means
  // only that CA is trusted. The client certificate is used only when both it and the key
  // are set.
  std::string ca_pem;
  std::string client_cert_pem;
  std::string client_key_pem;
  // Name sent in SNI and checked against the server's certificate instead of the URL's host.
  std::string server_name;
};

// Defaults are those of Grafana's Go SDK. A zero duration means "no limit".
struct HttpClientOptions {
  std::chrono::milliseconds timeout{30'000};  // whole request, body included
  std::chrono::milliseconds dial_timeout{10'000};
  std::chrono::milliseconds keep_alive{30'000};  // TCP keep-alive probe period
  std::chrono::milliseconds tls_handshake_timeout{10'000};
  std::chrono::milliseconds expect_continue_timeout{1'000};
  int max_conns_per_host = 0;  // concurrent transfers; 0 = unlimited
  int max_idle_conns = 100;
  int max_idle_conns_per_host = 100;
  std::chrono::milliseconds idle_conn_timeout{90'000};

  std::optional<BasicAuthOptions> basic_auth;
  std::optional<TlsOptions> tls;
  // Set on every request, replacing a header of the same name; a "Host" entry sets the
  // request's host.
  Headers headers;
  // When true, every request gets the context's forward_headers() except those whose name
  // the request already has.
  bool forward_http_headers = false;
  // Sent as User-Agent unless the request has one; empty sends none.
  std::string user_agent;
  // Largest answer body accepted, in bytes; 0 = no limit. A call whose host sets a limit
  // (Context::response_limit) reads with that one instead.
  int64_t response_limit = 0;
  // Redirects followed before giving up (Go's client stops after 10).
  int max_redirects = 10;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Sends `req` and reads the whole answer. Returns promptly with "context canceled" once
  // ctx.IsCancelled(), closing the connection. Any status is a response, not an error;
  // errors are transport failures, with texts in the form of Go's net/http
  // (`Get "<url>": <reason>`). The body's bytes are reserved from the call's memory claim
  // (Context::memory_claim) before they are allocated, waiting within the request's time-out
  // when they do not fit; a reservation that fails ends the request with its error and code.
  // A large body is read into a buffer of the call's pool (Context::buffers), if it has one.
  // Errors say what kind of failure they are (ErrorCode): the caller's cancel, a time-out, a
  // gateway that cannot be reached or dropped the connection, a request that cannot be sent,
  // a limit passed.
  virtual Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req) = 0;
};

// Builds a client. Fails on options that cannot work (a CA that is not PEM, an invalid
// custom header); error texts never contain secrets.
Result<std::shared_ptr<HttpClient>> NewHttpClient(HttpClientOptions options);

}  // namespace sdk
