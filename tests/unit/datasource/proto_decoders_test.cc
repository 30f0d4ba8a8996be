/*
 * Checks how a protobuf metrics answer becomes rows. The wire form keeps values, null indices and
 * time zone offsets in separate lists, and the decoder has to put them back into cells; each test
 * fills those lists, converts the message and looks columns up by name with Find. The tests cover
 * the placing of nulls, where the row count comes from, errors that travel without rows, lists
 * that run short, and the refusal of answers with too many empty cells. The last one covers the
 * split of Unix milliseconds into seconds and nanoseconds.
 */
#include "support/proto_decoders.h"

#include <gtest/gtest.h>

#include "datasource/domain/time_text.h"

namespace tessel {
namespace {

using tessel::v1::MetricsResponse;

std::shared_ptr<MetricsResponse> Msg() { return std::make_shared<MetricsResponse>(); }

// Gives the first column of that name, or null when there is none, which is why the tests assert
// the pointer before using it. It points into the row set and must not outlive it.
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
  // Index 1 counts rows, not values. The rows become 1000, null, 2000, 3000, so the value at
  // position 1 moves to row 2.
  ts->add_null_indices(1);

  auto out = MetricsRowsFromProto(m);
  ASSERT_EQ(out.rows.row_count(), 4u);
  const Column* c = Find(out.rows, "T");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->times.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(c->valid.begin(), c->valid.end()),
            (std::vector<uint8_t>{1, 0, 1, 1}));
  EXPECT_EQ(c->times[0], (TimeValue{1, 0, 0}));
  // The offset follows its value and not the row number: 3600 is second in its list, like 2000,
  // and so lands on row 2 with it.
  EXPECT_EQ(c->times[2], (TimeValue{2, 0, 3600}));
  EXPECT_EQ(c->times[3], (TimeValue{3, 0, -1800}));
}

// The timestamp column has one value and the integer column three. The count is 1, and the
// integers 2 and 3 are dropped instead of adding rows.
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
  const Column* c = Find(out.rows, "I");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->ints.size(), 1u);
  EXPECT_EQ(c->ints[0], 1);
}

// Without a timestamp column the count comes from the text column: two values plus one null index
// make three rows. The null row keeps a slot in texts, so "a" is found at 1 and not at 0.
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
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->valid.size(), 3u);
  ASSERT_EQ(c->texts.size(), 3u);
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

  // A null message is valid input and gives an empty result without errors.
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
  // A timestamp counts as a value only together with its offset. Rows 1 to 3 of T are therefore
  // empty, though their milliseconds are there, and the row count stays 4.
  ts->add_timezone_offsets_seconds(0);  // offsets run out after the first value

  auto out = MetricsRowsFromProto(m);
  ASSERT_EQ(out.rows.row_count(), 4u);
  const Column* t = Find(out.rows, "T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(t->valid.begin(), t->valid.end()),
            (std::vector<uint8_t>{1, 0, 0, 0}));
  const Column* i = Find(out.rows, "I");
  ASSERT_NE(i, nullptr);
  ASSERT_EQ(i->ints.size(), 4u);
  // Row 0 reads 7, row 1 is not matched by the out-of-order index and finds no value left.
  EXPECT_EQ(std::vector<uint8_t>(i->valid.begin(), i->valid.end()),
            (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(i->ints[0], 7);
}

// An answer whose short columns would leave more cells empty than it carries entries is
// refused before any row is built; one that runs only a little short is kept.
TEST(MetricsRowsFromProto, AnswersMostlyMadeOfHolesAreRefused) {
  struct Case {
    const char* what;
    int rows;         // values of the first (integer) column
    int empty_ints;   // further integer columns without values
    int bare_stamps;  // timestamp columns with a value per row but no offsets
    bool refused;
  };
  // Only strictly more holes than entries lead to a refusal. With 4 rows, one empty column gives 8
  // cells, 4 filled and 4 empty, which is kept; two empty columns give 12 cells with 8 empty,
  // which is refused. In the case of bare timestamps, 3 integers stand against 6 timestamp cells
  // that count as empty.
  const Case cases[] = {
      {"one long column, many empty ones", 100000, 50, 0, true},
      {"holes equal to entries", 4, 1, 0, false},
      {"more holes than entries", 4, 2, 0, true},
      {"timestamps without offsets cover nothing", 3, 0, 2, true},
      {"well-formed", 3, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = Msg();
    m->set_gateway_error("");
    (*m->mutable_per_source_errors())["kel-1"] = "timeout";
    // These columns have a value per row, so the row count is c.rows whether it comes from them or
    // from the integer column.
    for (int k = 0; k < c.bare_stamps; ++k) {
      auto* t = m->add_timestamp_columns();
      t->set_name("T" + std::to_string(k));
      for (int r = 0; r < c.rows; ++r) t->add_values(r);
    }
    auto* first = m->add_int64_columns();
    first->set_name("A");
    for (int r = 0; r < c.rows; ++r) first->add_values(r);
    for (int k = 0; k < c.empty_ints; ++k)
      m->add_int64_columns()->set_name("E" + std::to_string(k));

    auto out = MetricsRowsFromProto(m);
    // Checked for both outcomes: the errors of single sources survive even when the rows are
    // refused.
    EXPECT_EQ(out.per_source_errors.size(), 1u);
    if (c.refused) {
      EXPECT_EQ(out.rows.row_count(), 0u);
      EXPECT_TRUE(out.rows.columns().empty());
      EXPECT_NE(out.malformed.find("malformed metrics answer: "), std::string::npos);
    } else {
      EXPECT_EQ(out.malformed, "");
      EXPECT_EQ(out.rows.row_count(), static_cast<size_t>(c.rows));
    }
  }
  // Pins the full text of the message. Three columns of 3 rows make 9 cells, and only the 3 of A
  // are filled. The two empty columns share the name "E" and still count separately.
  auto m = Msg();
  auto* first = m->add_int64_columns();
  first->set_name("A");
  for (int r = 0; r < 3; ++r) first->add_values(r);
  for (int k = 0; k < 2; ++k) m->add_int64_columns()->set_name("E");
  EXPECT_EQ(MetricsRowsFromProto(m).malformed,
            "malformed metrics answer: 6 of its 9 cells (3 rows) have neither a value nor a null "
            "index");
}

TEST(TimeFromUnixMillis, SplitsNegativeMillisecondsByBorrowing) {
  // Division that rounds toward zero would give second 0 and a negative rest. Borrowing a second
  // gives -1 s plus 999000000 ns, which is -1 ms again with the nanoseconds not negative.
  EXPECT_EQ(ZonedTimeFromUnixMillis(-1, 0), (TimeValue{-1, 999000000, 0}));
  EXPECT_EQ(FormatRFC3339(ZonedTimeFromUnixMillis(-1, 0)), "1969-12-31T23:59:59.999Z");
  // The offset changes only how the instant is written: the clock shows 01:00 with +01:00, which
  // is still the epoch.
  EXPECT_EQ(FormatRFC3339(ZonedTimeFromUnixMillis(0, 3600)), "1970-01-01T01:00:00+01:00");
}

}  // namespace
}  // namespace tessel
