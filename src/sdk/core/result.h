// Error, Result and Status: errors are values. An Error carries the text a user or caller
// sees and a small code saying what kind of failure it is, so that the layer that answers the
// host can give it the right status; Result<T> holds either a T or an Error. All are plain
// values, safe to copy and move across threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace sdk {

// What kind of failure an Error is. kUnknown is the default: an error nobody classified is
// reported to the host as it always was.
enum class ErrorCode : uint8_t {
  kUnknown,
  kCancelled,          // the caller gave up on the work
  kDeadlineExceeded,   // the work ran out of time
  kInvalidArgument,    // the caller's input cannot be used, whatever the state of the system
  kUnavailable,        // a peer could not be reached or answered with a transient failure
  kInternal,           // an invariant of this process broke
  kResourceExhausted,  // the process has no room for the work now (memory, a quota)
};

// "unknown", "cancelled", "deadline exceeded", "invalid argument", "unavailable", "internal",
// "resource exhausted".
std::string_view ErrorCodeName(ErrorCode code);

// Facts about an error that code up the stack may need to rebuild its text, kept alongside
// the text instead of being parsed back out of it. Immutable once attached; a module defines
// its own subclass and finds it again with dynamic_cast.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorCode code = ErrorCode::kUnknown)
      : message_(std::move(message)), code_(code) {}
  Error(std::string message, ErrorCode code, std::shared_ptr<const ErrorDetail> detail)
      : message_(std::move(message)), code_(code), detail_(std::move(detail)) {}

  static Error Cancelled(std::string message) {
    return Error(std::move(message), ErrorCode::kCancelled);
  }
  static Error DeadlineExceeded(std::string message) {
    return Error(std::move(message), ErrorCode::kDeadlineExceeded);
  }
  static Error InvalidArgument(std::string message) {
    return Error(std::move(message), ErrorCode::kInvalidArgument);
  }
  static Error Unavailable(std::string message) {
    return Error(std::move(message), ErrorCode::kUnavailable);
  }
  static Error ResourceExhausted(std::string message) {
    return Error(std::move(message), ErrorCode::kResourceExhausted);
  }
  static Error Internal(std::string message) {
    return Error(std::move(message), ErrorCode::kInternal);
  }

  const std::string& message() const { return message_; }
  ErrorCode code() const { return code_; }
  // The detail attached where the error was made, or null.
  const ErrorDetail* detail() const { return detail_.get(); }

 private:
  std::string message_;
  ErrorCode code_ = ErrorCode::kUnknown;
  std::shared_ptr<const ErrorDetail> detail_;
};

inline std::string_view ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::kUnknown:
      return "unknown";
    case ErrorCode::kCancelled:
      return "cancelled";
    case ErrorCode::kDeadlineExceeded:
      return "deadline exceeded";
    case ErrorCode::kInvalidArgument:
      return "invalid argument";
    case ErrorCode::kUnavailable:
      return "unavailable";
    case ErrorCode::kInternal:
      return "internal";
    case ErrorCode::kResourceExhausted:
      return "resource exhausted";
  }
  return "unknown";
}

// Result of an operation that yields a T or fails with an Error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Result of an operation that yields nothing: no error means success.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // The error; on an OK status, an empty error of code kUnknown, so that a caller that
  // forgot to check reads an empty text rather than undefined memory.
  const Error& error() const { return error_ ? *error_ : NoError(); }

 private:
  static const Error& NoError() {
    static const Error kNone;
    return kNone;
  }

  std::optional<Error> error_;
};

inline Status Ok() { return Status(); }

namespace result_internal {
inline const Status& AsStatus(const Status& s) { return s; }
template <typename T>
Status AsStatus(const Result<T>& r) {
  return r.ok() ? Status() : Status(r.error());
}
}  // namespace result_internal

}  // namespace sdk

// The two steps every error path repeats, written once. Both return the Error itself, which
// converts to whatever Result<U> or Status the enclosing function returns.
//
//   SDK_RETURN_IF_ERROR(WriteHeader(out));        // a Status or a Result<T> whose value is unused
//   SDK_ASSIGN_OR_RETURN(auto body, Fetch(url));  // declares or assigns from a Result<T>
#define SDK_RETURN_IF_ERROR(expr)                                                   \
  do {                                                                              \
    if (const ::sdk::Status sdk_status_ = ::sdk::result_internal::AsStatus((expr)); \
        !sdk_status_.ok()) {                                                        \
      return sdk_status_.error();                                                   \
    }                                                                               \
  } while (false)

// `lhs` may be a declaration (`auto x`), which parentheses would break.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define SDK_ASSIGN_OR_RETURN(lhs, expr) \
  SDK_ASSIGN_OR_RETURN_STEP_(SDK_RESULT_CONCAT_(sdk_result_, __LINE__), lhs, expr)
#define SDK_RESULT_CONCAT_INNER_(a, b) a##b
#define SDK_RESULT_CONCAT_(a, b) SDK_RESULT_CONCAT_INNER_(a, b)
#define SDK_ASSIGN_OR_RETURN_STEP_(tmp, lhs, expr) \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return tmp.error();               \
  lhs = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
