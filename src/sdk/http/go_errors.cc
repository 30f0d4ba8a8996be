/*
 * Turns a transfer that libcurl ended with an error into Go's wording and an ErrorCode.
 * GoTransportReason and GoTransportCode each switch on the same CURLcode but answer separately, so
 * a code added to one may need a case in the other. The reason also queries the easy handle, which
 * must therefore still hold the failed transfer's state when it is called.
 */
#include "sdk/http/go_errors.h"

#include <cstring>

#include "sdk/text/ascii.h"

namespace sdk::http {
namespace {

// Go's errno texts are glibc's with a lower-case initial.
std::string ErrnoText(long err) {
  const std::string message = std::strerror(static_cast<int>(err));
  return text::AsciiToLower(message.substr(0, 1)) + message.substr(1);
}

std::string HostPort(std::string_view host, long port) {
  std::string out;
  // A colon marks a bare IPv6 address, which needs brackets to keep its port apart: "::1" and 443
  // give "[::1]:443". A host already in brackets is left as it is.
  if (host.find(':') != std::string_view::npos && !host.starts_with("[")) {
    out = "[" + std::string(host) + "]";
  } else {
    out = std::string(host);
  }
  return out + ":" + std::to_string(port);
}

}  // namespace

// The method must not be empty: substr(1) throws on an empty view.
std::string GoOpName(std::string_view method) {
  // "GET" -> "Get", as Go's client names the operation in its errors.
  return std::string(method.substr(0, 1)) + text::AsciiToLower(method.substr(1));
}

std::string GoTransportReason(const FailedTransfer& f) {
  char* ip = nullptr;
  curl_easy_getinfo(f.easy, CURLINFO_PRIMARY_IP, &ip);
  long port = 0;
  curl_easy_getinfo(f.easy, CURLINFO_PRIMARY_PORT, &port);
  // The address libcurl reached is preferred; the URL's host stands in when no address was
  // recorded. The text is copied, since the handle owns `ip`.
  std::string peer = (ip != nullptr && *ip != '\0')
                         ? HostPort(ip, port != 0 ? port : f.effective_port)
                         : HostPort(f.host, f.effective_port);
  long os_errno = 0;
  curl_easy_getinfo(f.easy, CURLINFO_OS_ERRNO, &os_errno);
  switch (f.code) {
    case CURLE_COULDNT_CONNECT:
      if (os_errno != 0) return "dial tcp " + peer + ": connect: " + ErrnoText(os_errno);
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      return "dial tcp: lookup " + std::string(f.host) + ": no such host";
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_easy_getinfo(f.easy, CURLINFO_CONNECT_TIME_T, &connected);
      if (connected > 0 && f.scheme == "https") return "net/http: TLS handshake timeout";
      return "dial tcp " + peer + ": i/o timeout";
    }
    case CURLE_TOO_MANY_REDIRECTS:
      return "stopped after " + std::to_string(f.max_redirects) + " redirects";
    // libcurl reports this code whenever the write callback refuses data, so only `too_large`
    // tells a passed limit from another stop.
    case CURLE_WRITE_ERROR:
      if (f.too_large) {
        return "error: http: response body too large, response limit is set to: " +
               std::to_string(f.limit);
      }
      break;
    case CURLE_GOT_NOTHING:
      return "EOF";
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    case CURLE_PEER_FAILED_VERIFICATION:
      return std::string("tls: failed to verify certificate: ") +
             (*f.errbuf ? f.errbuf : curl_easy_strerror(f.code));
    default:
      break;
  }
  // An empty buffer means libcurl left no detail, so the code's general text is used. `errbuf` is
  // dereferenced and must not be null.
  return *f.errbuf ? std::string(f.errbuf) : std::string(curl_easy_strerror(f.code));
}

ErrorCode GoTransportCode(const FailedTransfer& f) {
  switch (f.code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return ErrorCode::kUnavailable;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorCode::kDeadlineExceeded;
    case CURLE_WRITE_ERROR:
      return f.too_large ? ErrorCode::kResourceExhausted : ErrorCode::kUnknown;
    default:
      return ErrorCode::kUnknown;
  }
}

}  // namespace sdk::http
