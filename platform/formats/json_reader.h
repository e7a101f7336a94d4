// Reading JSON members by kind: the kinds a JSON value can be, the one wording of them that
// messages use, and typed reads of an object's members that fail with an error naming the
// member and the kind it was found to be.
#pragma once

#include "platform/base/error.h"
#include "platform/formats/json.h"

#include <string>
#include <string_view>

namespace vexactl::platform {

// The kind of a JSON value; `Nothing` is text that holds no value at all.
enum class JsonKind { Nothing, Null, Boolean, Number, String, Array, Object };

// How `jsonKindName` words a kind.
enum class JsonWording {
  Phrase,    // as a value is described: "a boolean", "an object", "null"
  TypeName,  // as decoding messages name a type: "bool", "object", "null"
};

// `kind` worded as `wording` says; `Nothing` is "nothing" in both.
std::string_view jsonKindName(JsonKind kind, JsonWording wording = JsonWording::Phrase);

// "`label` must be WANT, got FOUND", with `want` and `found` worded as phrases.
Error jsonKindError(std::string_view label, JsonKind want, JsonKind found);

// The kind of the parsed value `v`.
JsonKind jsonKind(const Json& v);

// The error a typed read returns for `label`, whose value `found` is not of the kind `want`
// that was asked for (for an integer read, `want` is `Number`).
using JsonMismatch = Error (*)(std::string_view label, const Json& found, JsonKind want);

// `jsonKindError` for `label` with the kind of `found`: the usual `JsonMismatch`.
Error jsonMustBe(std::string_view label, const Json& found, JsonKind want);
// "`label` must be an integer, got FOUND": the usual `JsonMismatch` of an integer read.
Error jsonMustBeInteger(std::string_view label, const Json& found, JsonKind want);

// Whether `v` holds a value of kind `want` (true) or is null (false); a value of another kind
// fails with `mismatch(label, v, want)`.
Result<bool> expectJSONKind(const Json& v, std::string_view label, JsonKind want,
                            JsonMismatch mismatch = jsonMustBe);

// The member `name` of `obj` (found as `member` finds it) when it is of kind `want`; nullptr
// when `obj` has no such member or it is null; another kind fails with
// `mismatch(label, value, want)`.
Result<const Json*> readJSONMember(const Json& obj, std::string_view name, std::string_view label,
                                   JsonKind want, JsonMismatch mismatch = jsonMustBe);

// Member `name` of `obj` as a string into `out`; absent or null leaves `out` as it is; another
// kind fails as `readJSONMember` says.
Result<void> readJSONString(const Json& obj, std::string_view name, std::string_view label,
                            std::string& out, JsonMismatch mismatch = jsonMustBe);

// Member `name` of `obj` as an integer into `out`: a number the reader holds as a whole number
// within 64 signed bits (1.0 and 1e3 are read as fractions and fail, as does 2^63); absent or
// null leaves `out` as it is; anything else fails with `mismatch(label, value, Number)`.
Result<void> readJSONInteger(const Json& obj, std::string_view name, std::string_view label,
                             long long& out, JsonMismatch mismatch = jsonMustBeInteger);

// Member `name` of `obj` as a boolean into `out`; absent or null leaves `out` as it is; another
// kind fails as `readJSONMember` says.
Result<void> readJSONBool(const Json& obj, std::string_view name, std::string_view label, bool& out,
                          JsonMismatch mismatch = jsonMustBe);

}  // namespace vexactl::platform
