// Fuzz target: the query JSON the editor sends, read into the table and time-series client
// forms and written as the gateway form. The first byte chooses the time range: bit 0 set
// takes 16 more bytes as the range's two instants (any int64 milliseconds), otherwise a
// fixed ordinary range; the rest is the query JSON. The gateway JSON must parse, and reading
// it back as a query must give the same gateway JSON (nothing is lost or invented).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "datasource/domain/query_params.h"
#include "datasource/endpoints/time_series.h"
#include "fuzz_common.h"

namespace {

template <typename ClientParams, typename Read, typename ToGateway>
void Check(std::string_view json, int64_t from_ms, int64_t to_ms, Read read, ToGateway to_gateway) {
  sdk::Result<ClientParams> params = read(json);
  if (!params.ok()) return;
  const std::string once = tessel::ToJson(to_gateway(*params, from_ms, to_ms));
  auto parsed = sdk::json::Parse(once);
  FUZZ_CHECK(parsed.ok() && parsed->is_object(), once);

  const std::string wrapped = "{\"tesselParams\":" + once + "}";
  sdk::Result<ClientParams> again = read(wrapped);
  FUZZ_CHECK(again.ok(), once + "\n--\n" + (again.ok() ? "" : again.error().message()));
  const std::string twice = tessel::ToJson(to_gateway(*again, from_ms, to_ms));
  FUZZ_CHECK(once == twice, once + "\n--\n" + twice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int64_t from_ms = 1714550400000;  // 2024-05-01T08:00:00Z
  int64_t to_ms = 1714561200000;
  size_t skip = 1;
  if ((data[0] & 1) != 0) {
    if (size < 17) return 0;
    std::memcpy(&from_ms, data + 1, 8);
    std::memcpy(&to_ms, data + 9, 8);
    skip = 17;
  }
  const std::string_view json(reinterpret_cast<const char*>(data + skip), size - skip);

  Check<tessel::ClientMetricsParams>(json, from_ms, to_ms, tessel::ReadClientMetricsQuery,
                                     tessel::ToGatewayMetricsParams);
  Check<tessel::ClientTimeSeriesParams>(json, from_ms, to_ms, tessel::ReadClientTimeSeriesQuery,
                                        tessel::ToGatewayTimeSeriesParams);

  // The names the endpoints derive from the parameters.
  if (auto p = tessel::ReadClientMetricsQuery(json); p.ok() && p->Columns) {
    for (const auto& c : *p->Columns) (void)c.AsPrintableName();
  }
  if (auto p = tessel::ReadClientTimeSeriesQuery(json); p.ok()) {
    (void)tessel::TimeSeriesRequestColumns(
        p->Labels ? &*p->Labels : nullptr,
        p->AggregationFunctions ? &*p->AggregationFunctions : nullptr,
        p->Columns ? &*p->Columns : nullptr);
  }
  return 0;
}
