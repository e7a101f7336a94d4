// Error values: a message, an optional cause that stays findable along the chain, and an
// optional typed payload (exit status, HTTP status, ...) that callers search for by type.
// Nothing is thrown across units; fallible functions return `Result<T>`.
#pragma once

#include <fmt/format.h>

#include <any>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vexactl::platform {

class Error {
 public:
  // A plain error with `message` and no cause.
  explicit Error(std::string message);
  // An error with `message` whose cause `cause` stays findable (Go's %w).
  Error(std::string message, const Error& cause);
  // An error carrying `payload` (found with `find<T>()`), with `message` and optional `cause`.
  static Error withPayload(std::string message, std::any payload);
  static Error withPayload(std::string message, std::any payload, const Error& cause);

  // The full message of this error (prefixes and the cause's text included).
  const std::string& message() const;
  // The cause, or nothing at the end of the chain.
  std::optional<Error> cause() const;

  // True when `target` (compared by identity, as sentinels are) is this error or in its chain.
  bool is(const Error& target) const;

  // The first payload of type `T` along the chain (this error first), or nullptr.
  template <typename T>
  const T* find() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
      if (const T* p = std::any_cast<T>(&n->payload)) return p;
    }
    return nullptr;
  }

 private:
  struct Node {
    std::string message;
    std::any payload;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node);
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that yields `Result<T>`.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// A flat error whose message is the `fmt` format filled with `args` (Go's %v: no cause).
template <typename... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error(fmt::format(f, std::forward<Args>(args)...));
}

// `prefix` + ": " + the message of `cause`, with `cause` kept findable.
Error wrap(std::string_view prefix, const Error& cause);

// Sentinels shared by the platform layers.
const Error& errCancelled();         // "context canceled"
const Error& errDeadlineExceeded();  // "context deadline exceeded"

}  // namespace vexactl::platform

// Early return for `Result`s: TRY(expr) returns the error of `expr` from the enclosing
// function; TRY_ASSIGN(decl, expr) also declares/assigns `decl` from its value.
#define VEXACTL_TRY_CAT_INNER(a, b) a##b
#define VEXACTL_TRY_CAT(a, b) VEXACTL_TRY_CAT_INNER(a, b)
#define TRY(...)                                                        \
  do {                                                                  \
    if (auto try_result_ = (__VA_ARGS__); !try_result_) {               \
      return ::vexactl::platform::fail(std::move(try_result_).error()); \
    }                                                                   \
  } while (false)
#define VEXACTL_TRY_ASSIGN(tmp, lhs, ...)                             \
  auto tmp = (__VA_ARGS__);                                           \
  if (!tmp) return ::vexactl::platform::fail(std::move(tmp).error()); \
  lhs = std::move(*tmp)
#define TRY_ASSIGN(lhs, ...) \
  VEXACTL_TRY_ASSIGN(VEXACTL_TRY_CAT(try_value_, __LINE__), lhs, __VA_ARGS__)

template <>
struct fmt::formatter<vexactl::platform::Error> : fmt::formatter<std::string_view> {
  auto format(const vexactl::platform::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
