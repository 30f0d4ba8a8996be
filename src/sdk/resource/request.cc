/*
 * Provides the header lookup that requests and answers share, and the state behind a route's
 * answer. Headers collect in a map, the first status is latched and body bytes are appended. The
 * order of a route's calls matters: a status set before the first write also switches off
 * Content-Type sniffing.
 */
#include "sdk/resource/request.h"

#include "sdk/resource/sniff.h"
#include "sdk/text/ascii.h"

namespace sdk::resource {
namespace {

// An exact key wins; otherwise the first key in map order that differs only in case is used. The
// result points into `headers`, and null means the name is absent, not that its list is empty.
const std::vector<std::string>* FindHeader(const HeaderMap& headers, std::string_view name) {
  auto exact = headers.find(std::string(name));
  if (exact != headers.end()) return &exact->second;
  for (const auto& [key, values] : headers) {
    if (text::EqualsIgnoreCase(key, name)) return &values;
  }
  return nullptr;
}

}  // namespace

std::string HeaderValue(const HeaderMap& headers, std::string_view name) {
  const auto* values = FindHeader(headers, name);
  return values && !values->empty() ? values->front() : "";
}

std::string ResourceRequest::PathValue(std::string_view name) const {
  auto it = path_params.find(name);
  return it == path_params.end() ? "" : it->second;
}

std::string ResourceRequest::QueryValue(std::string_view name) const {
  auto it = query.find(std::string(name));
  return it == query.end() || it->second.empty() ? "" : it->second.front();
}

void ResourceResponseWriter::SetHeader(std::string_view name, std::string value) {
  std::string key = CanonicalHeaderKey(name);
  // Drop differently-cased duplicates so that exactly one entry remains.
  for (auto it = headers_.begin(); it != headers_.end();) {
    it = it->first != key && text::EqualsIgnoreCase(it->first, key) ? headers_.erase(it)
                                                                    : std::next(it);
  }
  // The loop above keeps an entry already under the canonical key, so this assignment is what
  // discards its old values.
  headers_[key] = {std::move(value)};
}

void ResourceResponseWriter::AddHeader(std::string_view name, std::string value) {
  headers_[CanonicalHeaderKey(name)].push_back(std::move(value));
}

void ResourceResponseWriter::WriteHeader(int status) {
  if (wrote_header_) return;
  status_ = status >= 100 && status <= 999 ? status : 500;
  wrote_header_ = true;
}

void ResourceResponseWriter::Write(std::string_view data) {
  if (!wrote_header_) {
    // A Content-Type key counts as set even with no values, whereas Transfer-Encoding needs a
    // non-empty first value. An empty `data` still gets here and latches status 200.
    if (FindHeader(headers_, "Content-Type") == nullptr &&
        HeaderValue(headers_, "Transfer-Encoding").empty()) {
      SetHeader("Content-Type", DetectContentType(data));
    }
    WriteHeader(200);
  }
  body_.append(data);
}

}  // namespace sdk::resource
