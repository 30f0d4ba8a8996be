// Error texts of a failed request in the words of Go's HTTP client (url.Error and the net and
// tls errors inside it), because the host and the people reading its logs know those texts.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/core/result.h"

namespace sdk::http {

// Go's url.Error names the operation after the method: "Get", "Post", ...
std::string GoOpName(std::string_view method);

// A transfer that libcurl ended with an error, as far as the error text needs it.
struct FailedTransfer {
  CURLcode code = CURLE_OK;
  CURL* easy = nullptr;     // asked for the peer address and the OS error
  const char* errbuf = "";  // libcurl's error buffer
  std::string_view scheme;  // lower case
  std::string_view host;    // as in the URL
  long effective_port = 0;  // explicit or the scheme's default
  bool too_large = false;   // the body outgrew the response limit
  int64_t limit = 0;        // the response limit in force
  int max_redirects = 0;
};

// The reason part of a transport error (after "Get \"URL\": "), in Go's words where a
// counterpart is known, else libcurl's.
std::string GoTransportReason(const FailedTransfer& failed);

// What kind of failure it is: a peer that cannot be reached or dropped the connection is
// unavailable, a connect or handshake that ran out of time is past its deadline, a body
// over the response limit exhausts it; anything else stays unclassified.
ErrorCode GoTransportCode(const FailedTransfer& failed);

}  // namespace sdk::http
