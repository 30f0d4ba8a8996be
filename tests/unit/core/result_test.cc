/*
 * Exercises the success-or-error types that carry failures up a call chain: an error with its
 * text, code and optional detail, a status without a value, and a result with one. The first tests
 * build errors, pass them from wrapper to wrapper and read them back at the far end. The later
 * ones send integers through small helpers that chain halving steps with the two early-return
 * macros, so a failure in the middle must reach the outermost caller unchanged.
 */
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
  // Reading the error of a success is allowed here and yields empty text, the unknown code and a
  // null detail.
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
    // The last case has an empty text and must still fail, so failure cannot hang on the text.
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

// Deriving from ErrorDetail lets this ride inside an error; the test gets the concrete type back
// with dynamic_cast.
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
  // Looks at one error in three places: as built, inside the status, and in a result that was
  // moved from another result.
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
  // value() gives access to the held string itself, so the append shows in the next read.
  r.value().append("!");
  EXPECT_EQ(r.value(), "value!");
  const std::string taken = std::move(r).value();
  EXPECT_EQ(taken, "value!");

  // A value that is itself an empty text is still a value, not an error.
  const Result<std::string> empty = std::string();
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

Result<int> Half(int n) {
  // Comparing with 0 rather than 1 also catches negative odd numbers, as -3 % 2 is -1.
  if (n % 2 != 0) return Error::InvalidArgument("odd: " + std::to_string(n));
  return n / 2;
}

// An odd n runs Half twice, once for the test and once for its error.
Status CheckEven(int n) { return Half(n).ok() ? Ok() : Status(Half(n).error()); }

// Quarters n through both helpers; the first failing step's error comes back unchanged.
Result<int> Quarter(int n) {
  SDK_RETURN_IF_ERROR(CheckEven(n));
  // The macro can declare a new variable, as here, or assign to an existing one, as with quarter
  // below.
  SDK_ASSIGN_OR_RETURN(const int half, Half(n));
  int quarter = 0;
  SDK_ASSIGN_OR_RETURN(quarter, Half(half));
  return quarter;
}

Status QuarterStatus(int n) {
  // Takes a Result as well as a Status: the value is dropped and an error is returned as a Status.
  SDK_RETURN_IF_ERROR(Quarter(n));
  return Ok();
}

TEST(ResultHelpers, ReturnTheFirstErrorOrCarryOn) {
  ASSERT_TRUE(Quarter(8).ok());
  EXPECT_EQ(*Quarter(8), 2);
  // 3 fails in CheckEven, while 6 passes it, halves to 3 and fails in the second Half, hence the
  // same text for both.
  for (const auto& [n, text] : {std::pair{3, "odd: 3"}, std::pair{6, "odd: 3"}}) {
    const Result<int> r = Quarter(n);
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_EQ(r.error().message(), text);
    EXPECT_EQ(r.error().code(), ErrorCode::kInvalidArgument);
    EXPECT_EQ(QuarterStatus(n).error().message(), text);
  }
  EXPECT_TRUE(QuarterStatus(4).ok());
}

}  // namespace
}  // namespace sdk
