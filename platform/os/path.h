// Path text: lexical cleaning, the last element, and absolute paths from the working
// directory. Paths are "/"-separated as walks produce them; a backslash also ends an element
// where that is the convention of names taken from outside (`baseName`).
#pragma once

#include "platform/base/error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vexactl::platform {

// The lexically shortest form of `path`: repeated and trailing "/" and "." elements dropped,
// ".." resolved where an earlier element allows (and dropped at the root); "." for nothing.
std::string cleanPath(std::string_view path);
// The last element of `path` ("/" or "\" separate elements), trailing separators ignored.
std::string_view baseName(std::string_view path);
// True when `path` does not depend on the working directory: it starts with "/" (on Windows:
// a drive letter, a colon and a separator, or two separators as a network path begins).
bool isAbsolutePath(std::string_view path);
// The current working directory, "/"-separated; "getwd: %s" when it cannot be had.
Result<std::string> currentDirectory();
// `path` made absolute against the working directory, then cleaned.
Result<std::string> absolutePath(std::string_view path);
// `path` as the system's own tools write it, for messages: on Windows every "/" becomes "\",
// elsewhere it is unchanged. Paths sent to the service or compared with its names keep "/".
std::string displayPath(std::string_view path);
// The UTF-8 path `path` for the standard library's file functions, which would otherwise read
// a plain string in the system's narrow code page on Windows.
std::filesystem::path nativePath(std::string_view path);

}  // namespace vexactl::platform
