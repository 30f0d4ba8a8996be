#include "datasource/gateway/proto_decoders.h"

#include <gtest/gtest.h>

#include "datasource/domain/time_text.h"

namespace tessel {
namespace {

using tessel::v1::MetricsResponse;

std::shared_ptr<MetricsResponse> Msg() { return std::make_shared<MetricsResponse>(); }

const Column* Find(const RowSet& rows, std::string_view name) {
  for (const auto& c : rows.columns()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

TEST(MetricsRowsFromProto, TimestampColumnRestoresNullsAndOffsetsByValuePosition) {
  auto m = Msg();
  auto* ts = m->add_timestamp_columns();
  ts->set_name("T");
  for (int64_t v : {1000, 2000, 3000}) ts->add_values(v);
  for (int32_t o : {0, 3600, -1800}) ts->add_timezone_offsets_seconds(o);
  ts->add_null_indices(1);

  auto out = MetricsRowsFromProto(m);
  ASSERT_EQ(out.rows.row_count(), 4u);
  const Column* c = Find(out.rows, "T");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(c->valid), (std::vector<uint8_t>{1, 0, 1, 1}));
  EXPECT_EQ(c->times[0], (TimeValue{1, 0, 0}));
  EXPECT_EQ(c->times[2], (TimeValue{2, 0, 3600}));
  EXPECT_EQ(c->times[3], (TimeValue{3, 0, -1800}));
}

TEST(MetricsRowsFromProto, RowCountComesFromFirstTimestampColumnOnly) {
  auto m = Msg();
  auto* ts = m->add_timestamp_columns();
  ts->set_name("T");
  ts->add_values(5);
  ts->add_timezone_offsets_seconds(0);
  auto* ints = m->add_int64_columns();
  ints->set_name("I");
  for (int64_t v : {1, 2, 3}) ints->add_values(v);

  auto out = MetricsRowsFromProto(m);
  ASSERT_EQ(out.rows.row_count(), 1u);
  EXPECT_EQ(Find(out.rows, "I")->ints[0], 1);
}

TEST(MetricsRowsFromProto, TextColumnWithLeadingNull) {
  auto m = Msg();
  auto* s = m->add_string_columns();
  s->set_name("S");
  s->add_values("a");
  s->add_values("b");
  s->add_null_indices(0);
  auto out = MetricsRowsFromProto(m);
  ASSERT_EQ(out.rows.row_count(), 3u);
  const Column* c = Find(out.rows, "S");
  EXPECT_FALSE(c->IsValid(0));
  EXPECT_EQ(c->texts[1], "a");
  EXPECT_EQ(c->texts[2], "b");
}

TEST(MetricsRowsFromProto, NoColumnsStillCarriesErrors) {
  auto m = Msg();
  (*m->mutable_per_source_errors())["S1"] = "timeout";
  m->set_gateway_error("boom");
  auto out = MetricsRowsFromProto(m);
  EXPECT_EQ(out.rows.row_count(), 0u);
  ASSERT_EQ(out.per_source_errors.size(), 1u);
  EXPECT_EQ(out.per_source_errors[0], (std::pair<std::string, std::string>{"S1", "timeout"}));
  EXPECT_EQ(out.gateway_error, "boom");

  auto none = MetricsRowsFromProto(nullptr);
  EXPECT_EQ(none.rows.row_count(), 0u);
  EXPECT_TRUE(none.gateway_error.empty());
}

TEST(MetricsRowsFromProto, MalformedColumnsNeverReadPastTheirLists) {
  auto m = Msg();
  auto* f = m->add_float64_columns();  // 4 rows
  f->set_name("F");
  for (double v : {1.0, 2.0, 3.0, 4.0}) f->add_values(v);
  auto* ints = m->add_int64_columns();  // runs short: one value, out-of-order nulls
  ints->set_name("I");
  ints->add_values(7);
  ints->add_null_indices(2);
  ints->add_null_indices(1);
  auto* ts = m->add_timestamp_columns();  // first list wins the count: 4 rows covered
  ts->set_name("T");
  for (int64_t v : {1, 2, 3, 4}) ts->add_values(v);
  ts->add_timezone_offsets_seconds(0);  // offsets run out after the first value

  auto out = MetricsRowsFromProto(m);
  ASSERT_EQ(out.rows.row_count(), 4u);
  const Column* t = Find(out.rows, "T");
  EXPECT_EQ(std::vector<uint8_t>(t->valid), (std::vector<uint8_t>{1, 0, 0, 0}));
  const Column* i = Find(out.rows, "I");
  // Row 0 reads 7, row 1 is not matched by the out-of-order index and finds no value left.
  EXPECT_EQ(std::vector<uint8_t>(i->valid), (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(i->ints[0], 7);
}

TEST(TimeFromUnixMillis, SplitsNegativeMillisecondsByBorrowing) {
  EXPECT_EQ(TimeFromUnixMillis(-1, 0), (TimeValue{-1, 999000000, 0}));
  EXPECT_EQ(FormatRFC3339(TimeFromUnixMillis(-1, 0)), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(FormatRFC3339(TimeFromUnixMillis(0, 3600)), "1970-01-01T01:00:00+01:00");
}

}  // namespace
}  // namespace tessel
