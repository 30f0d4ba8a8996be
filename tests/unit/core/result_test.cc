#include "sdk/core/result.h"

#include <gtest/gtest.h>

namespace sdk {
namespace {

TEST(Status, ErrorOfASuccessIsAnEmptyUnknownError) {
  const Status ok = Ok();
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.error().message(), "");
  EXPECT_EQ(ok.error().code(), ErrorCode::kUnknown);
  EXPECT_EQ(ok.error().detail(), nullptr);
}

TEST(Error, CodeTravelsWithTheError) {
  struct Case {
    Error error;
    ErrorCode code;
    const char* name;
  } cases[] = {
      {Error("plain"), ErrorCode::kUnknown, "unknown"},
      {Error::Cancelled("c"), ErrorCode::kCancelled, "cancelled"},
      {Error::DeadlineExceeded("d"), ErrorCode::kDeadlineExceeded, "deadline exceeded"},
      {Error::InvalidArgument("i"), ErrorCode::kInvalidArgument, "invalid argument"},
      {Error::Unavailable("u"), ErrorCode::kUnavailable, "unavailable"},
      {Error::Internal("x"), ErrorCode::kInternal, "internal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Status failed = c.error;  // through a Status and a Result, as handlers pass it up
    const Result<int> result = failed.error();
    EXPECT_EQ(result.error().code(), c.code);
    EXPECT_EQ(result.error().message(), c.error.message());
    EXPECT_EQ(ErrorCodeName(c.code), c.name);
  }
}

}  // namespace
}  // namespace sdk
