// Fuzz target: resource paths and identifiers on their way into gateway URLs.
// Input: one flags byte, then parts separated by NUL bytes: the call's path (escaped, as the
// host gives it), the call's URL (its query is read), and an identifier. Flags: bits 0-1 pick
// the gateway base URL, bit 2 drops the signed-in user, bit 3 makes the call a POST.
//
// The call goes through the real resource routes with an HTTP client that only records the
// URL it was asked for. Whatever the path holds, a gateway URL must stay under the base path
// + "/api/v1/", name the route's gateway path, and carry each identifier as exactly one
// segment that decodes back to the identifier the router extracted. The identifier part is
// escaped and joined directly as the routes do, with the same checks.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/endpoints/routes.h"
#include "fuzz_common.h"
#include "sdk/http/http_client.h"
#include "sdk/resource/adapter.h"
#include "sdk/resource/router.h"
#include "sdk/url/escape.h"
#include "sdk/url/url.h"

namespace {

using sdk::resource::ResourceRequest;
using sdk::resource::ResourceResponseWriter;

constexpr const char* kBases[] = {"http://127.0.0.1:9", "http://127.0.0.1:9/",
                                  "http://127.0.0.1:9/gw/base", "http://u:p@127.0.0.1:9/a%2Fb/"};

// The patterns the data source registers, in its order.
constexpr const char* kPatterns[] = {"/metadata/applications",
                                     "/metadata/tables/id/{tableId}",
                                     "/agents",
                                     "/agents/productCode/{productCode}",
                                     "/agents/affinityId/{affinityId}",
                                     "/actions",
                                     "/actions/affinityId/{affinityId}"};

class RecordingClient : public sdk::HttpClient {
 public:
  sdk::Result<sdk::HttpResponse> Do(const sdk::Context&, const sdk::HttpRequest& req) override {
    urls.push_back(req.url);
    sdk::HttpResponse resp;
    resp.status = 200;
    resp.body = R"({"status":"success","data":null,"error":""})";
    return resp;
  }
  std::vector<std::string> urls;
};

// What the router hands to the route that matches.
struct Matched {
  std::string pattern;
  std::string table_id;
  std::string product_code;
  std::string affinity_id;  // as the routes read it
  sdk::url::Values query;
};

struct Routers {
  std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
  std::vector<sdk::resource::Router> real;  // one per base URL
  sdk::resource::Router recording;
  std::optional<Matched> matched;

  Routers() {
    for (const char* base : kBases) {
      tessel::Configuration c;
      c.GatewayBaseUrl = base;
      c.HttpClient = client;
      sdk::resource::Router& r = real.emplace_back();
      if (!tessel::AddMetadataServiceEndpoints(r, "/metadata", c).ok() ||
          !tessel::AddAgentEndpoints(r, "/agents", c).ok() ||
          !tessel::AddActionEndpoints(r, "/actions", c).ok()) {
        fuzzing::Fail("routes do not register");
      }
    }
    for (const char* pattern : kPatterns) {
      std::string p = pattern;
      auto s = recording.Handle("GET", p,
                                [this, p](const ResourceRequest& req, ResourceResponseWriter&) {
                                  Matched m;
                                  m.pattern = p;
                                  m.table_id = req.PathValue("tableId");
                                  m.product_code = req.PathValue("productCode");
                                  m.affinity_id = tessel::ReadAffinityId(req);
                                  m.query = req.query;
                                  matched = std::move(m);
                                });
      if (!s.ok()) fuzzing::Fail("pattern does not register", p);
    }
  }
};

// The escaped path after base + "/api/v1/" of a gateway URL, or a finding.
std::string GatewayPath(const std::string& url, const std::string& prefix,
                        sdk::url::Values& query) {
  auto parsed = sdk::url::ParseUrl(url);
  FUZZ_CHECK(parsed.ok(), url);
  const std::string path = parsed->EscapedPath();
  FUZZ_CHECK(fuzzing::StartsWith(path, prefix), url + "\nprefix " + prefix);
  auto q = sdk::url::ParseQuery(parsed->raw_query);
  FUZZ_CHECK(q.ok(), url);
  query = *q;
  return path.substr(prefix.size());
}

// `rest` is `head` followed by one non-empty, non-dot segment; returns that segment.
std::string OneSegmentAfter(const std::string& rest, std::string_view head,
                            const std::string& url) {
  FUZZ_CHECK(fuzzing::StartsWith(rest, head), url);
  const std::string seg = rest.substr(head.size());
  FUZZ_CHECK(!seg.empty() && seg.find('/') == std::string::npos && seg != "." && seg != "..", url);
  return seg;
}

std::string Unescape(const sdk::Result<std::string>& r, const std::string& url) {
  FUZZ_CHECK(r.ok(), url);
  return *r;
}

void CheckGatewayUrl(const Matched& m, const std::string& url, const std::string& prefix) {
  sdk::url::Values query;
  const std::string rest = GatewayPath(url, prefix, query);
  if (m.pattern == "/metadata/applications") {
    FUZZ_CHECK(rest == "applications" && query.empty(), url);
  } else if (m.pattern == "/metadata/tables/id/{tableId}") {
    const std::string seg = OneSegmentAfter(rest, "tables/id/", url);
    FUZZ_CHECK(Unescape(sdk::url::PathUnescape(seg), url) == m.table_id, url);
  } else if (m.pattern == "/agents/affinityId/{affinityId}") {
    const std::string seg = OneSegmentAfter(rest, "agents/affinityId/", url);
    FUZZ_CHECK(Unescape(sdk::url::QueryUnescape(seg), url) == m.affinity_id, url);
  } else if (m.pattern == "/agents/productCode/{productCode}") {
    const std::string seg = OneSegmentAfter(rest, "agents/productCode/", url);
    FUZZ_CHECK(Unescape(sdk::url::PathUnescape(seg), url) == m.product_code, url);
  } else if (m.pattern == "/agents") {
    FUZZ_CHECK(rest == "agents" && query.empty(), url);
  } else {
    FUZZ_CHECK(rest == "actions", url);
    sdk::url::Values expected;
    if (!m.affinity_id.empty()) expected["affinityId"].push_back(m.affinity_id);
    if (auto it = m.query.find("contextVariable"); it != m.query.end()) {
      expected["contextVariable"] = it->second;
    }
    // A key whose values are all gone writes no pair.
    std::erase_if(expected, [](const auto& kv) { return kv.second.empty(); });
    FUZZ_CHECK(query == expected, url);
  }
}

void CheckIdentifier(const std::string& id, const std::string& base, const std::string& prefix) {
  if (id.empty()) return;  // cannot form a segment; the router never yields one
  const std::string by_path = sdk::url::PathEscapeSegment(id);
  auto joined = sdk::url::JoinPath(base, {"/api/v1", "/tables/id/" + by_path});
  FUZZ_CHECK(joined.ok(), id);
  sdk::url::Values query;
  const std::string rest = GatewayPath(*joined, prefix, query);
  const std::string seg = OneSegmentAfter(rest, "tables/id/", *joined);
  FUZZ_CHECK(Unescape(sdk::url::PathUnescape(seg), *joined) == id, *joined);

  const std::string by_query = sdk::url::EscapeDotSegment(sdk::url::QueryEscape(id));
  auto joined2 = sdk::url::JoinPath(base, {"/api/v1", "/agents/affinityId/" + by_query});
  FUZZ_CHECK(joined2.ok(), id);
  const std::string rest2 = GatewayPath(*joined2, prefix, query);
  const std::string seg2 = OneSegmentAfter(rest2, "agents/affinityId/", *joined2);
  FUZZ_CHECK(Unescape(sdk::url::QueryUnescape(seg2), *joined2) == id, *joined2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Routers* routers = new Routers();
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  std::vector<std::string> parts;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  while (parts.size() < 3) {
    const size_t nul = rest.find('\0');
    parts.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  parts.resize(3);

  const size_t base_index = flags & 3;
  const std::string base = kBases[base_index];
  auto api = sdk::url::JoinPath(base, {"/api/v1"});
  FUZZ_CHECK(api.ok(), base);
  const std::string prefix = sdk::url::ParseUrl(*api)->EscapedPath() + "/";

  sdk::CallResourceRequest call;
  call.path = parts[0];
  call.url = parts[1];
  call.method = (flags & 8) != 0 ? "POST" : "GET";
  if ((flags & 4) == 0) call.plugin_context.user = sdk::User{"admin", "Admin", "", "Admin"};

  const sdk::Context ctx = fuzzing::QuietContext();
  routers->matched.reset();
  routers->client->urls.clear();
  {
    ResourceResponseWriter w;
    routers->recording.Serve(sdk::resource::MakeResourceRequest(ctx, call), w);
  }
  ResourceResponseWriter w;
  routers->real[base_index].Serve(sdk::resource::MakeResourceRequest(ctx, call), w);
  auto body = sdk::json::Parse(w.body());
  FUZZ_CHECK(body.ok(), w.body());

  const auto& urls = routers->client->urls;
  FUZZ_CHECK(urls.size() <= 1, "several gateway requests");
  if (!urls.empty()) {
    // Only a matched route reaches the gateway.
    FUZZ_CHECK(routers->matched.has_value(), urls[0]);
    CheckGatewayUrl(*routers->matched, urls[0], prefix);
  } else if (routers->matched && call.method == "GET") {
    // Every matched GET reaches the gateway unless it needs a user and has none.
    const bool needs_user = !fuzzing::StartsWith(routers->matched->pattern, "/metadata");
    FUZZ_CHECK(needs_user && !call.plugin_context.user, routers->matched->pattern);
  }

  CheckIdentifier(parts[2].empty() ? parts[0] : parts[2], base, prefix);
  return 0;
}
