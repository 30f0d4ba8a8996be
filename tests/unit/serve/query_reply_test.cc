#include "sdk/serve/internal/query_reply.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sdk/serve/internal/convert.h"

namespace sdk::serve {
namespace {

// Large enough that its buffers go out as references, with text in and out of order.
Frame BigFrame(std::string name, size_t rows) {
  Frame f;
  f.name = std::move(name);
  Field ints = Field::Nullable("I", FieldType::kInt64, rows);
  Field texts = Field::Nullable("S", FieldType::kString, rows);
  Field shuffled = Field::Nullable("R", FieldType::kString, rows);
  for (size_t i = 0; i < rows; ++i) {
    if (i % 7 != 3) ints.Set(i, static_cast<int64_t>(i * 1000003));
    if (i % 5 != 1) texts.Set(i, "value " + std::to_string(i));
    shuffled.Set(rows - 1 - i, "r" + std::to_string(i));
  }
  f.fields = {std::move(ints), std::move(texts), std::move(shuffled)};
  return f;
}

// The bytes must decode to exactly the message WriteQueryDataReply fills.
TEST(QueryDataReplyBuffer, DecodesToTheMessageTheReplyWriterFills) {
  QueryDataResponse answer;
  answer.responses["A"].frames.push_back(BigFrame("big", 20000));
  answer.responses["A"].frames.push_back(BigFrame("small", 3));
  answer.responses["A"].frames.back().ref_id = "own";
  answer.responses["B"].error = "gateway error: down";
  answer.responses["B"].error_source = "downstream";
  answer.responses["C"].status = -7;
  Frame uneven = BigFrame("uneven", 4);
  uneven.fields[0] = Field::Nullable("I", FieldType::kInt64, 2);
  answer.responses["D"].frames.push_back(BigFrame("fine", 2));
  answer.responses["D"].frames.push_back(std::move(uneven));
  answer.responses[std::string(300, 'x')];

  for (const auto format : {pluginv2::ARROW, pluginv2::JSON}) {
    pluginv2::QueryDataResponse want;
    ASSERT_TRUE(WriteQueryDataReply(std::optional(answer), format, &want).ok());
    auto buffer = QueryDataReplyBuffer(std::optional(answer), format);
    ASSERT_TRUE(buffer.ok());
    std::vector<grpc::Slice> slices;
    ASSERT_TRUE(buffer->Dump(&slices).ok());
    std::string bytes;
    for (const auto& s : slices) bytes.append(reinterpret_cast<const char*>(s.begin()), s.size());
    pluginv2::QueryDataResponse got;
    ASSERT_TRUE(got.ParseFromString(bytes));
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got, want))
        << "format " << format;
  }
  // The frames' own buffers are referred to, not copied: the big frame's file is in pieces.
  auto buffer = QueryDataReplyBuffer(std::optional(answer), pluginv2::ARROW);
  ASSERT_TRUE(buffer.ok());
  std::vector<grpc::Slice> slices;
  ASSERT_TRUE(buffer->Dump(&slices).ok());
  EXPECT_GT(slices.size(), 3u);
}

TEST(QueryDataReplyBuffer, FailsOnErrorOrOnNothing) {
  auto nothing = QueryDataReplyBuffer(std::optional<QueryDataResponse>(), pluginv2::ARROW);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error().message(), "both response and error are nil, but one must be provided");
  auto failed = QueryDataReplyBuffer(Error("user is required"), pluginv2::ARROW);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "user is required");
}

}  // namespace
}  // namespace sdk::serve
