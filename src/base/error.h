// The error value of the system, Result<T> and Status: what every operation that can fail
// returns. The bottom layer: it uses the standard library only.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace base {

/// Kinds that callers branch on; never branch on the text.
enum class ErrorKind {
  Plain,
  NotFound,               ///< "no resource named %s": the key is not declared
  NotInitialized,         ///< "no value available for %s": declared but without a value
  ModelConfigProcessing,  ///< an adapter's model could not be declared
  Timeout,
};

/// An error: a kind, a message, an optional key (the name as the caller spelled it, for the
/// store's errors) and an optional cause. The text of a wrapped error is "message: cause".
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Plain, std::string key = {})
      : kind_(kind), message_(std::move(message)), key_(std::move(key)) {}

  /// "no resource named <key>"
  static Error NotFound(std::string key) {
    return Error("no resource named " + key, ErrorKind::NotFound, key);
  }
  /// "no value available for <key>"
  static Error NotInitialized(std::string key) {
    return Error("no value available for " + key, ErrorKind::NotInitialized, key);
  }

  /// A new error with `message` whose cause is this error; its kind is `kind`.
  [[nodiscard]] Error Wrap(std::string message, ErrorKind kind = ErrorKind::Plain) const {
    Error outer(std::move(message), kind);
    outer.cause_ = std::make_shared<const Error>(*this);
    return outer;
  }

  /// This error with `advice`: a line for people that says the way out, shown on a line of
  /// its own after the error's text, which stays as it is.
  [[nodiscard]] Error WithAdvice(std::string advice) && {
    advice_ = std::move(advice);
    return std::move(*this);
  }

  ErrorKind Kind() const { return kind_; }
  /// True when this error or any of its causes has `kind`.
  bool Is(ErrorKind kind) const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (e->kind_ == kind) return true;
    }
    return false;
  }
  const std::string& Message() const { return message_; }
  const std::string& Key() const { return key_; }
  const Error* Cause() const { return cause_.get(); }
  /// The advice of this error or, when it has none, of its nearest cause that has one.
  const std::string& Advice() const {
    for (const Error* e = this; e != nullptr; e = e->cause_.get()) {
      if (!e->advice_.empty()) return e->advice_;
    }
    return advice_;
  }

  /// The full text: the message, then ": " and the cause's text for every cause.
  std::string Text() const {
    std::string text = message_;
    for (const Error* e = cause_.get(); e != nullptr; e = e->cause_.get()) {
      text += ": ";
      text += e->message_;
    }
    return text;
  }

 private:
  ErrorKind kind_ = ErrorKind::Plain;
  std::string message_;
  std::string key_;
  std::string advice_;
  std::shared_ptr<const Error> cause_;
};

/// A value or the error that kept it from being made. [[nodiscard]]: a caller that drops a
/// Result drops the error with it.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result() = default;
  // From the plain form, which the standard's monadic members return.
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

/// Success or an error.
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected(std::move(error));
}

}  // namespace base
