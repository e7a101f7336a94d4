// A multipart/form-data writer: parts framed by a random boundary, written in order through a
// `Writer` (a string, or a size-limited sink in front of one).
#pragma once

#include "platform/base/error.h"
#include "platform/base/writer.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexactl::platform {

class MultipartWriter {
 public:
  // A form written to `w` with a random 60-hex-digit boundary.
  explicit MultipartWriter(Writer& w);
  // A form written to `w` with `boundary` (1 to 70 characters from the allowed set).
  MultipartWriter(Writer& w, std::string boundary);

  // The boundary between parts.
  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary=" followed by the boundary.
  std::string formDataContentType() const;

  // Starts a part with the header lines `headers` (names and values as given, sorted by name).
  Result<void> createPart(std::vector<std::pair<std::string, std::string>> headers);
  // Starts a file part: field `field`, file name `filename`, content type `contentType`.
  Result<void> createFormFile(std::string_view field, std::string_view filename,
                              std::string_view contentType = "application/octet-stream");
  // Starts a plain field `field` (no content type of its own).
  Result<void> createFormField(std::string_view field);
  // Appends `content` to the part started last.
  Result<void> write(std::string_view content);
  // A plain field `field` holding `value`.
  Result<void> writeField(std::string_view field, std::string_view value);
  // Writes the closing boundary; no part may follow.
  Result<void> close();

  // Carries on writing the form to `w`; what was written so far stays where it went.
  void setWriter(Writer& w) { w_ = &w; }

 private:
  Writer* w_;
  std::string boundary_;
  bool havePart_ = false;
  bool closed_ = false;
};

// `s` with backslashes and double quotes escaped for a quoted header parameter.
std::string escapeQuotes(std::string_view s);

}  // namespace vexactl::platform
