// The bound on a query's result: its size is judged from the rows and request columns alone,
// before any frame exists.
#include "datasource/endpoints/result_bound.h"

#include <gtest/gtest.h>

#include <map>

#include "ds_testing.h"
#include "sdk/context/memory_budget.h"

namespace tessel {
namespace {

QueryResponse Response(std::shared_ptr<const RowSet> rows, std::vector<std::string> columns) {
  QueryResponse r;
  r.name = "T";
  r.rows = std::move(rows);
  r.requestColumns = std::move(columns);
  return r;
}

std::vector<std::string> Repeat(const std::string& name, size_t n) {
  return std::vector<std::string>(n, name);
}

TEST(ResultBound, TheDefaultLetsAMillionRowsOfFiftyNumberColumnsThrough) {
  // Fifty request columns of one float column: each a full copy, as frames are built.
  auto rows = std::make_shared<RowSet>(1'000'000);
  rows->AddColumn("V", CellKind::kFloat64);
  const QueryResponse r = Response(rows, Repeat("V", 50));
  const ResultSize size = EstimateResultSize(r);
  EXPECT_EQ(size.cells, 50'000'000u);
  EXPECT_GT(size.bytes, 400'000'000u);  // 8 bytes a cell at least
  EXPECT_TRUE(checkResultSize(r, ResultBound{}).ok());

  const QueryResponse more = Response(rows, Repeat("V", 51));
  auto refused = checkResultSize(more, ResultBound{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "query result too large: 51 fields x 1000000 rows = 51000000 cells, over the limit "
            "of 50000000 cells (query_max_cells)");
}

TEST(ResultBound, BytesCountTextsByTheirLengthAndRepeatedColumnsAsCopies) {
  auto rows = std::make_shared<RowSet>(4);
  ds_testing::AddTexts(*rows, "S", {std::string(1000, 'x'), std::nullopt, "ab", ""});
  ds_testing::AddInts(*rows, "I", {1, 2, 3, 4});
  const ResultSize one = EstimateResultSize(Response(rows, {"S"}));
  const ResultSize two = EstimateResultSize(Response(rows, {"S", "S"}));
  const ResultSize ints = EstimateResultSize(Response(rows, {"I"}));
  const ResultSize missing = EstimateResultSize(Response(rows, {"NOPE"}));
  EXPECT_EQ(two.bytes, 2 * one.bytes);
  EXPECT_GT(one.bytes, 1002u + 4 * 4);
  EXPECT_LT(ints.bytes, one.bytes);
  EXPECT_LT(missing.bytes, ints.bytes);

  ResultBound bound;
  bound.max_bytes = one.bytes;
  EXPECT_TRUE(checkResultSize(Response(rows, {"S"}), bound).ok());
  auto refused = checkResultSize(Response(rows, {"S", "S"}), bound);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "query result too large: about " +
                                           std::to_string(two.bytes) +
                                           " bytes, over the limit of " +
                                           std::to_string(one.bytes) + " bytes (query_max_bytes)");
}

TEST(ResultBound, ManyFieldsAreRefusedHoweverFewTheRows) {
  auto rows = std::make_shared<RowSet>(100);
  ds_testing::AddInts(*rows, "I", {1});
  EXPECT_TRUE(checkResultSize(Response(rows, Repeat("I", 10'000)), ResultBound{}).ok());
  auto refused = checkResultSize(Response(rows, Repeat("I", 360'000)), ResultBound{});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "query result too large: 360000 fields, over the limit of 10000 fields "
            "(query_max_fields)");
}

TEST(ResultBound, NoRowsIsOneEmptyFrame) {
  const QueryResponse r = Response(nullptr, Repeat("X", 1'000'000));
  EXPECT_EQ(EstimateResultSize(r).cells, 0u);
  EXPECT_EQ(EstimateResultSize(r).fields, 0u);
  EXPECT_TRUE(checkResultSize(r, ResultBound{}).ok());
}

TEST(ResultBound, FromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    uint64_t cells;
    uint64_t fields;
    uint64_t bytes;
    size_t warnings;
  };
  constexpr uint64_t kCells = ResultBound::kDefaultMaxCells;
  constexpr uint64_t kFields = ResultBound::kDefaultMaxFields;
  constexpr uint64_t kBytes = ResultBound::kDefaultMaxBytes;
  const Case cases[] = {
      {{}, kCells, kFields, kBytes, 0},
      {{{"GF_PLUGIN_QUERY_MAX_CELLS", "200000000"},
        {"GF_PLUGIN_QUERY_MAX_FIELDS", "500000"},
        {"GF_PLUGIN_QUERY_MAX_BYTES", "4294967296"}},
       200'000'000,
       500'000,
       4'294'967'296,
       0},
      {{{"GF_PLUGIN_QUERY_MAX_CELLS", "10"}}, 10, kFields, kBytes, 0},
      {{{"GF_PLUGIN_QUERY_MAX_CELLS", "0"}, {"GF_PLUGIN_QUERY_MAX_BYTES", "1e9"}},
       kCells,
       kFields,
       kBytes,
       2},
      {{{"GF_PLUGIN_QUERY_MAX_FIELDS", "-5"}, {"GF_PLUGIN_QUERY_MAX_BYTES", ""}},
       kCells,
       kFields,
       kBytes,
       1},
  };
  for (const Case& c : cases) {
    const auto getenv = [&c](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    ds_testing::CapturedLogger log;
    const ResultBound bound = ResultBoundFromEnv(log.logger, getenv);
    EXPECT_EQ(bound.max_cells, c.cells);
    EXPECT_EQ(bound.max_fields, c.fields);
    EXPECT_EQ(bound.max_bytes, c.bytes);
    EXPECT_EQ(log.Lines().size(), c.warnings);
  }
}

TEST(FrameBudget, WhatItAdmitsIsReservedFromTheCallsMemoryBudget) {
  const sdk::MemoryBudget memory(100'000);
  const sdk::Context call =
      sdk::Context(sdk::Logger::Stderr(sdk::LogLevel::kError)).WithMemoryClaim(memory.NewClaim());
  FrameBudget budget(ResultBound{}, &call);
  // 10 fields x 100 rows: 8 bytes a cell, a fixed cost and the validity bits a field.
  ASSERT_TRUE(budget.AdmitWide(10, 100).ok());
  const uint64_t held = call.memory_claim()->held();
  EXPECT_GT(held, 8'000u);
  EXPECT_EQ(memory.Stats().reserved, held);
  // Within the result bound, past the whole memory budget: refused before it is built.
  const sdk::Status over = budget.AdmitWide(10, 2'000);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().code(), sdk::ErrorCode::kResourceExhausted);
  EXPECT_NE(over.error().message().find("query_memory_budget of 100000 bytes"), std::string::npos)
      << over.error().message();
  EXPECT_EQ(call.memory_claim()->held(), held);
}

}  // namespace
}  // namespace tessel
