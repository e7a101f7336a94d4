// Error chain: each node owns its message and shares its cause with whoever wrapped it.
#include "platform/base/error.h"

namespace vexactl::platform {

// An error is a pointer to a constant node, so copies are cheap and share it. Wrapping puts a new
// node in front and leaves the cause's node untouched, which lets several errors share one cause.
Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), {}, nullptr})) {}

Error::Error(std::string message, const Error& cause)
    : node_(std::make_shared<const Node>(Node{std::move(message), {}, cause.node_})) {}

Error::Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Error Error::withPayload(std::string message, std::any payload) {
  return Error(std::make_shared<const Node>(Node{std::move(message), std::move(payload), nullptr}));
}

Error Error::withPayload(std::string message, std::any payload, const Error& cause) {
  return Error(
      std::make_shared<const Node>(Node{std::move(message), std::move(payload), cause.node_}));
}

const std::string& Error::message() const { return node_->message; }

std::optional<Error> Error::cause() const {
  if (!node_->cause) return std::nullopt;
  return Error(node_->cause);
}

bool Error::is(const Error& target) const {
  // Compares node addresses, so a separate error with the same text does not match, while a copy
  // does.
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

// Prefix "open" over "denied" reads "open: denied"; the message already holds the whole text, so
// printing needs no walk along the chain.
Error wrap(std::string_view prefix, const Error& cause) {
  return Error(fmt::format("{}: {}", prefix, cause.message()), cause);
}

const Error& errCancelled() {
  // One static node for the whole process gives `is` a fixed identity to find.
  static const Error e("context canceled");
  return e;
}

const Error& errDeadlineExceeded() {
  static const Error e("context deadline exceeded");
  return e;
}

}  // namespace vexactl::platform
