/*
 * Holds the reader of metrics answers to two yardsticks: the protobuf-generated decoder, and the
 * reader itself when the same bytes come in pieces. Small helpers spell out wire bytes by hand, so
 * a test can write input that a serializer would not produce. ExpectSameInPieces takes such bytes,
 * reads them whole once and then in several piece sizes, and compares the outcomes field by field.
 * The tests then check what the whole read gave: acceptance, counts, and the numbers themselves
 * through WireNumbers.
 */
#include "datasource/gateway/metrics_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/answer_in_pieces.h"
#include "v1/metrics.pb.h"

namespace tessel {
namespace {

// Takes ints so that bytes above 0x7f can be listed without a cast at each call. The cast to char
// keeps only the low eight bits, so each number must fit in a byte. Zero bytes are kept like
// others, as push_back knows no terminator.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// A length-delimited field (the length in one byte).
std::string Field(int tag, const std::string& body) {
  // A tag is the field number times eight plus the wire type, so 0x12 is field 2 with type 2,
  // length-delimited. The size goes out as a plain byte: 127 is the largest that is a whole
  // varint, and from 128 on the top bit says that another length byte follows.
  return Bytes({tag, static_cast<int>(body.size())}) + body;
}

// `depth` groups of field 12 nested in one another.
std::string Groups(int depth) {
  // 0x63 is 12 * 8 + 3, the start of group 12, and 0x64 is 12 * 8 + 4, its end. Groups(2) is thus
  // 63 63 64 64, one end for each start.
  return std::string(static_cast<size_t>(depth), '\x63') +
         std::string(static_cast<size_t>(depth), '\x64');
}

// Read in pieces of every size, the answer is the one read whole.
void ExpectSameInPieces(const std::string& bytes, const std::string& what) {
  const auto whole = ReadMetricsAnswer(std::make_shared<const std::string>(bytes));
  // Size 1 puts a cut between all neighbouring bytes, so also inside each varint and each
  // multi-byte character; 4096 is more than the hand-written inputs hold, so those arrive in one
  // piece.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}, size_t{4096}}) {
    const auto got = ReadAnswerInPieces(bytes, piece);
    const std::string where = what + ", pieces of " + std::to_string(piece);
    // An ASSERT leaves only this helper, not the test that called it, so the caller's own checks
    // still run. It has to come before the fields are compared, because they exist only in an
    // accepted answer.
    ASSERT_EQ(got.ok(), whole.ok()) << where;
    // Both reads refused the bytes, which is agreement; there is no answer to compare.
    if (!got.ok()) continue;
    ASSERT_EQ(got->columns.size(), whole->columns.size()) << where;
    for (size_t i = 0; i < got->columns.size(); ++i) {
      const WireColumn& a = got->columns[i];
      const WireColumn& b = whole->columns[i];
      EXPECT_EQ(a.name, b.name) << where;
      EXPECT_EQ(a.kind, b.kind) << where;
      EXPECT_EQ(a.message, b.message) << where;
      // The two answers hold their bytes in different strings, so the pointers themselves cannot
      // match. What must match is how far into its own string each column's message starts.
      EXPECT_EQ(a.message.data() - got->bytes->data(), b.message.data() - whole->bytes->data())
          << where;
      EXPECT_EQ(std::tie(a.values, a.offsets, a.nulls, a.text_bytes),
                std::tie(b.values, b.offsets, b.nulls, b.text_bytes))
          << where;
    }
    EXPECT_EQ(got->rows, whole->rows) << where;
    EXPECT_EQ(got->per_source_errors, whole->per_source_errors) << where;
    EXPECT_EQ(got->gateway_error, whole->gateway_error) << where;
    EXPECT_EQ(got->malformed, whole->malformed) << where;
  }
}

// Bytes the reader must accept or refuse exactly as the generated decoder does, whether it
// reads them whole or as they arrive.
TEST(ReadMetricsAnswer, AcceptsAndRefusesWhatTheReferenceDecoderDoes) {
  const std::string int_column = Field(0x0a, "N") + Bytes({0x10, 0x07});
  // The expected outcome is not listed: the test takes it from the generated decoder, so a new
  // case needs only its bytes and a label for failures.
  struct Case {
    const char* what;
    std::string bytes;
  };
  // At the top level 0x12 opens an int column, 0x1a a float column, 0x22 a text column and 0x32 a
  // source's error entry, while 0x48, 0x55, 0x59 and 0x5a carry field numbers 9 to 11, used here
  // as unknown ones. Inside an int column 0x10 is a single value and 0x12 a packed run. Several
  // cases stand in pairs on either side of a limit, such as the ten-byte varint, the longest the
  // format allows, and the eleven-byte one.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"tag 0", Bytes({0x00})},
      {"end group at the top", Bytes({0x0c})},
      {"unknown varint, fixed32, fixed64",
       Bytes({0x48, 0x01, 0x55, 1, 2, 3, 4, 0x59, 1, 2, 3, 4, 5, 6, 7, 8})},
      {"fixed64 cut short", Bytes({0x59, 1, 2, 3})},
      {"wire type 6", Bytes({0x4e, 0x00})},
      {"wire type 7", Bytes({0x4f, 0x00})},
      {"field number 0", Bytes({0x02, 0x00})},
      {"balanced unknown group", Bytes({0x63, 0x08, 0x01, 0x64})},
      {"group never closed", Bytes({0x63, 0x08, 0x01})},
      {"group closed by another number", Bytes({0x63, 0x6c})},
      {"groups 100 deep", Groups(100)},
      {"groups 101 deep", Groups(101)},
      {"groups 99 deep in a column", Field(0x12, Groups(99))},
      {"groups 100 deep in a column", Field(0x12, Groups(100))},
      {"ten-byte varint",
       Bytes({0x48, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f})},
      {"eleven-byte varint",
       Bytes({0x48, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01})},
      {"five-byte tag", Bytes({0xc8, 0x80, 0x80, 0x80, 0x70, 0x01})},
      {"six-byte tag", Bytes({0xc8, 0x80, 0x80, 0x80, 0x80, 0x00, 0x01})},
      {"length of 2 GiB", Bytes({0x5a, 0x80, 0x80, 0x80, 0x80, 0x08})},
      {"length past the end", Bytes({0x5a, 0x05, 0x01})},
      {"column with an end tag inside", Field(0x12, Bytes({0x0c}))},
      {"column with tag 0 inside", Field(0x12, Bytes({0x00}))},
      {"column with a text of field number 0 inside", Field(0x12, Bytes({0x02, 0x01, 0x41}))},
      {"int column, packed and unpacked",
       Field(0x12, int_column + Bytes({0x12, 0x02, 0x01, 0x02}))},
      {"packed varints cut mid-value", Field(0x12, Bytes({0x12, 0x02, 0x01, 0x80}))},
      {"packed varint of eleven bytes", Field(0x12, Bytes({0x12, 0x0b, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                           0xff, 0xff, 0xff, 0xff, 0xff, 0x01}))},
      {"packed doubles of 8 bytes", Field(0x1a, Bytes({0x12, 0x08, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f}))},
      {"packed doubles of 7 bytes", Field(0x1a, Bytes({0x12, 0x07, 0, 0, 0, 0, 0, 0, 0xf0}))},
      {"unpacked double cut short", Field(0x1a, Bytes({0x11, 0, 0, 0}))},
      {"double values as varints (unknown)", Field(0x1a, Bytes({0x10, 0x05}))},
      {"text value as varint (unknown)", Field(0x22, Bytes({0x10, 0x05}))},
      {"valid UTF-8 up to U+10FFFF",
       Field(0x22, Field(0x12, Bytes({0xc3, 0xa9, 0xf4, 0x8f, 0xbf, 0xbf})))},
      {"text past U+10FFFF", Field(0x22, Field(0x12, Bytes({0xf4, 0x90, 0x80, 0x80})))},
      {"overlong text", Field(0x22, Field(0x12, Bytes({0xc0, 0x80})))},
      {"surrogate in a text", Field(0x22, Field(0x12, Bytes({0xed, 0xa0, 0x80})))},
      {"cut text", Field(0x22, Field(0x12, Bytes({0x61, 0xe2, 0x82})))},
      {"texts, one of them not UTF-8",
       Field(0x22, Field(0x12, "ab") + Field(0x12, Bytes({0xc3, 0xa9})) +
                       Field(0x12, Bytes({0xff})) + Field(0x12, "c"))},
      {"texts with a character on each side of their separator",
       Field(0x22, Field(0x12, Bytes({0xc3})) + Field(0x12, Bytes({0xa9})))},
      {"texts of many characters", Field(0x22, Field(0x12, Bytes({0xc3, 0xa9, 0x61})) +
                                                   Field(0x12, Bytes({0xe2, 0x82, 0xac})))},
      {"bad UTF-8 in a name", Field(0x12, Field(0x0a, Bytes({0xff})))},
      {"bad UTF-8 in the status", Field(0x0a, Bytes({0xff}))},
      {"bad UTF-8 in the gateway error", Field(0x3a, Bytes({0xff}))},
      {"bad UTF-8 in a source", Field(0x32, Field(0x0a, Bytes({0xff})))},
      {"bad UTF-8 in a source's error", Field(0x32, Field(0x12, Bytes({0xff})))},
      {"bad UTF-8 in an unknown field", Field(0x5a, Bytes({0xff}))},
      {"map entry with unknown fields",
       Field(0x32, Bytes({0x18, 0x01}) + Field(0x0a, "s") + Field(0x12, "e"))},
  };
  for (const auto& c : cases) {
    tessel::v1::MetricsResponse reference;
    const bool want = reference.ParseFromString(c.bytes);
    ExpectSameInPieces(c.bytes, c.what);
    auto got = ReadMetricsAnswer(std::make_shared<const std::string>(c.bytes));
    EXPECT_EQ(got.ok(), want) << c.what;
    if (!got.ok()) {
      // Whatever is wrong with the bytes, the refusal carries the same message, so callers can't
      // tell the causes apart by it.
      EXPECT_EQ(got.error().message(), kInvalidWireData) << c.what;
      continue;
    }
    // The generated message keeps one list per column kind and the reader a single list for all
    // kinds, so the four sizes are added up before comparing.
    size_t columns =
        static_cast<size_t>(reference.int64_columns_size() + reference.float64_columns_size() +
                            reference.string_columns_size() + reference.timestamp_columns_size());
    EXPECT_EQ(got->columns.size(), columns) << c.what;
    EXPECT_EQ(got->per_source_errors.size(),
              static_cast<size_t>(reference.per_source_errors_size()))
        << c.what;
  }
}

// The numbers a column holds, read back in order however they were written.
TEST(ReadMetricsAnswer, ColumnsAreReadInPlaceInWireOrder) {
  // An int64 column: a name written twice (the later wins), 7 unpacked, then [1, -1] packed,
  // null index 1 unpacked and [4] packed, an unknown group between them.
  const std::string column =
      Field(0x0a, "old") + Bytes({0x10, 0x07}) +
      Bytes({0x12, 0x0b, 0x01, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}) +
      Bytes({0x18, 0x01, 0x63, 0x08, 0x05, 0x64, 0x1a, 0x01, 0x04}) + Field(0x0a, "N");
  // Two map entries share the key "s". As in a protobuf map, the later one replaces the earlier,
  // so a single pair with "b" is expected below.
  const std::string bytes = Field(0x12, column) + Field(0x32, Field(0x0a, "s") + Field(0x12, "a")) +
                            Field(0x32, Field(0x0a, "s") + Field(0x12, "b")) + Field(0x3a, "down");
  ExpectSameInPieces(bytes, "int column");
  auto answer = ReadMetricsAnswer(std::make_shared<const std::string>(bytes));
  ASSERT_TRUE(answer.ok());
  ASSERT_EQ(answer->columns.size(), 1u);
  const WireColumn& c = answer->columns[0];
  EXPECT_EQ(c.name, "N");
  EXPECT_EQ(c.values, 3u);
  EXPECT_EQ(c.nulls, 2u);
  // No row count is on the wire; it follows from the column, 3 values plus 2 null indices.
  EXPECT_EQ(answer->rows, 5u);
  EXPECT_EQ(answer->gateway_error, "down");
  EXPECT_EQ(answer->per_source_errors, (PerSourceErrors{{"s", "b"}}));

  std::vector<int64_t> values;
  WireNumbers read(c.message, kValuesField, false);
  // Next both moves on and reports whether a number was read, so the loop needs no step of its
  // own. Numbers come out unsigned: -1 was written as ten bytes and arrives as 2^64 - 1, which the
  // cast turns back into -1.
  for (uint64_t v = 0; read.Next(v);) values.push_back(static_cast<int64_t>(v));
  EXPECT_EQ(values, (std::vector<int64_t>{7, 1, -1}));
  std::vector<uint64_t> nulls;
  // The field number of the null list is asked for by column kind instead of being written as a
  // constant; in this int column it is 3, as the tags 0x18 and 0x1a show.
  WireNumbers read_nulls(c.message, NullIndicesField(c.kind), false);
  for (uint64_t v = 0; read_nulls.Next(v);) nulls.push_back(v);
  EXPECT_EQ(nulls, (std::vector<uint64_t>{1, 4}));
}

// An answer of every kind, its packed records and texts cut anywhere by the pieces.
TEST(MetricsAnswerReader, ReadsAnAnswerAsItArrivesAsItReadsItWhole) {
  v1::MetricsResponse m;
  m.set_status("ok");
  auto* t = m.add_timestamp_columns();
  auto* n = m.add_int64_columns();
  auto* f = m.add_float64_columns();
  auto* s = m.add_string_columns();
  t->set_name("WRITETIME");
  n->set_name("N");
  f->set_name("F");
  s->set_name("S");
  for (int i = 0; i < 3000; ++i) {
    // Rows 0, 97, 194 and so on up to 2910 are null, 31 in all. They get an index but no value and
    // no offset, so each column holds 2969 values for 3000 rows.
    if (i % 97 == 0) {
      t->add_null_indices(i);
      n->add_null_indices(i);
      f->add_null_indices(i);
      s->add_null_indices(i);
      continue;
    }
    t->add_values(int64_t{1'700'000'000'000} + i);
    t->add_timezone_offsets_seconds(3600);
    // Varies the varint length so that pieces cut at many places: a negative number takes ten
    // bytes, a power of two from one to nine. The shift stops at 62, which keeps the value within
    // int64_t.
    n->add_values(i % 5 == 0 ? -i : int64_t{1} << (i % 63));
    f->add_values(i * 0.5);
    // Texts run from 2 to 201 bytes, so some need a one-byte length and others, from 128 on, a
    // two-byte one. Each ends in a two-byte character that a piece may split.
    s->add_values(std::string(static_cast<size_t>(i % 200), static_cast<char>('a' + i % 26)) +
                  "\xc3\xa9");
  }
  (*m.mutable_per_source_errors())["server-1"] = "timed out";
  m.set_gateway_error("partial");
  const std::string bytes = m.SerializeAsString();
  ExpectSameInPieces(bytes, "every kind");
  const auto whole = ReadMetricsAnswer(std::make_shared<const std::string>(bytes));
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->rows, 3000u);
  ASSERT_EQ(whole->columns.size(), 4u);
  // Reading an answer that arrived is reading it again from the start when the bytes differ.
  MetricsAnswerReader reader;
  // The 100 bytes sit in a temporary that is gone after this statement, while Finish gets a
  // separate string with the full answer. All 3000 rows must still come out.
  reader.Grew(bytes.substr(0, 100));
  const auto other = reader.Finish(std::make_shared<const std::string>(bytes));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->rows, 3000u);
}

}  // namespace
}  // namespace tessel
