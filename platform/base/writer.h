// Byte sinks: the one-method `Writer` that archive and form builders write through, and the
// in-memory writer that appends to a string.
#pragma once

#include "platform/base/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// Passes bytes on to `writer` until `limit` bytes went through in all (counting
// `alreadyWritten`); the write that would go beyond passes the part that fits and fails with
// `tooLarge`. Used where a size bound is part of the contract (uploads, attachments).
class LimitedWriter : public Writer {
 public:
  LimitedWriter(Writer* writer, std::int64_t alreadyWritten, std::int64_t limit, Error tooLarge)
      : writer_(writer), written_(alreadyWritten), max_(limit), tooLarge_(std::move(tooLarge)) {}
  // Passes on as much of `p` as the room left allows.
  WriteResult Write(std::string_view p) override {
    std::int64_t room = max_ - written_;
    if (room < 1) return {0, tooLarge_};
    if (static_cast<std::int64_t>(p.size()) <= room) {
      WriteResult r = writer_->Write(p);
      written_ += static_cast<std::int64_t>(r.n);
      return r;
    }
    WriteResult r = writer_->Write(p.substr(0, static_cast<std::size_t>(room)));
    written_ += static_cast<std::int64_t>(r.n);
    if (!r.err) r.err = tooLarge_;
    return r;
  }
  // Bytes passed on so far, `alreadyWritten` included.
  std::int64_t written() const { return written_; }

 private:
  Writer* writer_;
  std::int64_t written_;
  std::int64_t max_;
  Error tooLarge_;
};

// Writes all of `p` to `w`; the error of the first short write, if any.
inline Result<void> writeAll(Writer& w, std::string_view p) {
  WriteResult r = w.Write(p);
  if (r.err) return fail(*r.err);
  return {};
}

}  // namespace vexactl::platform
