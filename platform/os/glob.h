// File patterns: "*", "?" and "[...]" within one path element and "**" for any number of
// directories, matched against a sorted walk that never follows links.
#pragma once

#include "platform/base/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace vexactl::platform {

// True when `path` holds a pattern character ("*", "?" or "[").
bool isPattern(std::string_view path);

// True when the "/"-separated `name` matches `pattern` element by element; "**" as a whole
// element matches zero or more elements. A wildcard never matches a leading "." of an element.
bool matchPattern(std::string_view pattern, std::string_view name);

// The files and directories that `pattern` names, in walk order (byte order per directory).
// The walk starts at the pattern's elements before the first wildcard ("." when it starts with
// one); a matching directory is listed and not searched further. No match is an empty list;
// a start that cannot be walked is no error either, since nothing there can match.
Result<std::vector<std::string>> expandPattern(std::string_view pattern);

}  // namespace vexactl::platform
