// Byte sinks: the one-method `Writer` that archive and form builders write through, and the
// in-memory writer that appends to a string.
#pragma once

#include "platform/error.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexactl::platform {

// What one `Write` did: how many leading bytes were accepted, and why not all (if so).
struct WriteResult {
  std::size_t n = 0;
  std::optional<Error> err;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Passes on `p`; a result with `n` < `p.size()` always carries an error.
  virtual WriteResult Write(std::string_view p) = 0;
};

// Appends everything to `*buf`; never fails.
class StringWriter final : public Writer {
 public:
  // Appends to `buf`, which must outlive the writer.
  explicit StringWriter(std::string* buf) : buf_(buf) {}
  WriteResult Write(std::string_view p) override {
    buf_->append(p);
    return {p.size(), std::nullopt};
  }

 private:
  std::string* buf_;
};

// Writes all of `p` to `w`; the error of the first short write, if any.
inline Result<void> writeAll(Writer& w, std::string_view p) {
  WriteResult r = w.Write(p);
  if (r.err) return fail(*r.err);
  return {};
}

}  // namespace vexactl::platform
