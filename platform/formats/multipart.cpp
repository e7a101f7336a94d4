// multipart/form-data framing: "--boundary" before the first part, CRLF "--boundary" before
// each later one, header lines, a blank line, the content, and CRLF "--boundary--" at the end.
#include "platform/formats/multipart.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

namespace vexactl::platform {
namespace {

// Builds the boundary from 30 random bytes, each written as two hex digits, high half first: 0xa7
// becomes "a7". The 60 characters stay within the 70 that a boundary may have.
std::string randomBoundary() {
  std::random_device rd;
  std::string b;
  b.reserve(60);
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 30; ++i) {
    // Keeping only the low eight bits holds both table indexes below in the range 0 to 15.
    unsigned v = rd() & 0xff;
    b.push_back(kHex[v >> 4]);
    b.push_back(kHex[v & 0xf]);
  }
  return b;
}

}  // namespace

// The backslash goes in front of the character it protects, so a"b becomes a\"b.
std::string escapeQuotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

MultipartWriter::MultipartWriter(Writer& w) : w_(&w), boundary_(randomBoundary()) {}

MultipartWriter::MultipartWriter(Writer& w, std::string boundary)
    : w_(&w), boundary_(std::move(boundary)) {}

std::string MultipartWriter::formDataContentType() const {
  return "multipart/form-data; boundary=" + boundary_;
}

// Opens a part by writing its delimiter and headers in one piece. The previous part needs no
// closing call, as the next delimiter ends it.
Result<void> MultipartWriter::createPart(std::vector<std::pair<std::string, std::string>> headers) {
  if (closed_) return fail(Error("multipart: writer is closed"));
  // The stable sort keeps headers of the same name in the order they were given.
  std::stable_sort(headers.begin(), headers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The leading CRLF belongs to the delimiter and not to the content before it, so `write` adds no
  // line break of its own.
  std::string head =
      havePart_ ? fmt::format("\r\n--{}\r\n", boundary_) : fmt::format("--{}\r\n", boundary_);
  for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
  head += "\r\n";
  // Set before the write, so the part counts as started even when writing its head fails.
  havePart_ = true;
  return writeAll(*w_, head);
}

Result<void> MultipartWriter::createFormFile(std::string_view field, std::string_view filename,
                                             std::string_view contentType) {
  return createPart(
      {{"Content-Disposition", fmt::format("form-data; name=\"{}\"; filename=\"{}\"",
                                           escapeQuotes(field), escapeQuotes(filename))},
       {"Content-Type", std::string(contentType)}});
}

Result<void> MultipartWriter::createFormField(std::string_view field) {
  return createPart(
      {{"Content-Disposition", fmt::format("form-data; name=\"{}\"", escapeQuotes(field))}});
}

// May be called several times for one part; the pieces join without a separator.
Result<void> MultipartWriter::write(std::string_view content) {
  if (closed_ || !havePart_) return fail(Error("multipart: no open part"));
  return writeAll(*w_, content);
}

Result<void> MultipartWriter::writeField(std::string_view field, std::string_view value) {
  // A failure here returns at once, so the value is not written without its header.
  TRY(createFormField(field));
  return write(value);
}

Result<void> MultipartWriter::close() {
  if (closed_) return fail(Error("multipart: writer is closed"));
  // Set before the write, so a `close` whose write fails cannot be repeated.
  closed_ = true;
  // A form without parts still has its closing boundary, with nothing before it.
  std::string tail =
      havePart_ ? fmt::format("\r\n--{}--\r\n", boundary_) : fmt::format("--{}--\r\n", boundary_);
  return writeAll(*w_, tail);
}

}  // namespace vexactl::platform
