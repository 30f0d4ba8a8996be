#include "sdk/core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace sdk {
namespace {

TEST(Status, ErrorOfASuccessIsAnEmptyUnknownError) {
  const Status ok = Ok();
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(static_cast<bool>(ok));
  EXPECT_EQ(ok.error().message(), "");
  EXPECT_EQ(ok.error().code(), ErrorCode::kUnknown);
  EXPECT_EQ(ok.error().detail(), nullptr);
}

TEST(Error, CodeAndTextTravelWithTheError) {
  struct Case {
    Error error;
    ErrorCode code;
    const char* message;
    const char* name;
  } cases[] = {
      {Error("plain"), ErrorCode::kUnknown, "plain", "unknown"},
      {Error::Cancelled("gave up"), ErrorCode::kCancelled, "gave up", "cancelled"},
      {Error::DeadlineExceeded("too slow"), ErrorCode::kDeadlineExceeded, "too slow",
       "deadline exceeded"},
      {Error::InvalidArgument("bad input"), ErrorCode::kInvalidArgument, "bad input",
       "invalid argument"},
      {Error::Unavailable("no peer"), ErrorCode::kUnavailable, "no peer", "unavailable"},
      {Error::Internal("broken"), ErrorCode::kInternal, "broken", "internal"},
      {Error::ResourceExhausted("full"), ErrorCode::kResourceExhausted, "full",
       "resource exhausted"},
      {Error("", ErrorCode::kInternal), ErrorCode::kInternal, "", "internal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.code(), c.code);
    EXPECT_EQ(c.error.detail(), nullptr);
    const Status failed = c.error;  // through a Status and a Result, as handlers pass it up
    ASSERT_FALSE(failed.ok());
    EXPECT_FALSE(static_cast<bool>(failed));
    const Result<int> result = failed.error();
    ASSERT_FALSE(result.ok());
    EXPECT_FALSE(static_cast<bool>(result));
    EXPECT_EQ(result.error().code(), c.code);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_EQ(ErrorCodeName(c.code), c.name);
  }
}

struct RetryAfter final : ErrorDetail {
  explicit RetryAfter(int s) : seconds(s) {}
  int seconds;
};

TEST(Error, DetailIsSharedThroughStatusAndResult) {
  auto detail = std::make_shared<const RetryAfter>(30);
  const Error error("busy", ErrorCode::kUnavailable, detail);
  const Status status = error;
  Result<std::string> result = status.error();
  const Result<std::string> moved = std::move(result);
  for (const Error* e : {&error, &status.error(), &moved.error()}) {
    EXPECT_EQ(e->message(), "busy");
    EXPECT_EQ(e->code(), ErrorCode::kUnavailable);
    ASSERT_EQ(e->detail(), detail.get());  // the very object, not a copy
    const auto* retry = dynamic_cast<const RetryAfter*>(e->detail());
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->seconds, 30);
  }
}

TEST(Result, HoldsTheValue) {
  Result<std::string> r = std::string("value");
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(static_cast<bool>(r));
  EXPECT_EQ(*r, "value");
  EXPECT_EQ(r->size(), 5u);
  r.value().append("!");
  EXPECT_EQ(r.value(), "value!");
  const std::string taken = std::move(r).value();
  EXPECT_EQ(taken, "value!");

  // A value that is itself an empty text is still a value, not an error.
  const Result<std::string> empty = std::string();
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

}  // namespace
}  // namespace sdk
