// Raw JSON: values kept as the exact text they were written as, so that numbers keep their
// literal form (1.50 stays 1.50) and nested values pass through unchanged. The readers below
// take text that has already been checked to be valid JSON (`validJSON`, `parseJSON`).
#pragma once

#include "platform/base/error.h"
#include "platform/formats/json_reader.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexactl::platform {

using rawMembers = std::vector<std::pair<std::string, std::string_view>>;

// The kind of raw value `raw`, told by its first byte; `Nothing` when it holds only white space.
JsonKind rawJSONKind(std::string_view raw);
// The members of the valid JSON object `raw` in document order: decoded names, raw values.
rawMembers rawObjectMembers(std::string_view raw);
// The elements of the valid JSON array `raw`, each as raw text.
std::vector<std::string_view> rawArrayElements(std::string_view raw);
// The value of member `name` of `members`: the last one named exactly so, else the last whose
// name matches without regard to ASCII letter case; nothing when there is none.
std::optional<std::string_view> rawMember(const rawMembers& members, std::string_view name);
// The value of member `name` of the valid JSON `raw` as `platform::member` finds it in the
// parsed document: the last member named exactly so, else of those named so without regard to
// ASCII letter case the one whose name sorts first (its last occurrence); nothing when `raw` is
// not an object or has no such member.
std::optional<std::string_view> rawParsedMember(std::string_view raw, std::string_view name);
// The text of the valid JSON string `raw` as the reader decodes it (escapes resolved, invalid
// UTF-8 replaced); nothing when `raw` is not a string.
std::optional<std::string> rawStringValue(std::string_view raw);
// Valid JSON `raw` without insignificant white space, with <, >, &, U+2028 and U+2029 inside
// strings escaped (\u003c ...) and invalid UTF-8 replaced; number literals kept as written.
std::string compactRawJSON(std::string_view raw);
// Raw member `raw` as a string into `out`; null leaves `out` as it is; another kind fails with
// `jsonKindError` naming `label`, as the two readers below do.
Result<void> readRawString(std::string_view raw, std::string_view label, std::string& out);
// Raw member `raw` as a boolean into `out`; null leaves `out` as it is; another kind fails.
Result<void> readRawBool(std::string_view raw, std::string_view label, bool& out);
// The elements of raw member `raw`: an array's, none for null; another kind fails.
Result<std::vector<std::string_view>> readRawList(std::string_view raw, std::string_view label);

}  // namespace vexactl::platform
