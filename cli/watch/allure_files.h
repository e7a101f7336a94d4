// Allure files as `watch` reads them: container files kept as five members (fixtures as raw
// JSON) and written back in that order, the uuid and the attachment sources of a result, and
// the multipart form a result goes in with the attachment files it names.
#pragma once

#include "platform/base/error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexactl {

using platform::Error;
using platform::Result;

// An Allure container file as read and re-written: only these five keys, in this order;
// fixtures kept as the raw JSON text they were.
struct allureContainer {
  std::string UUID;                   // "uuid"
  std::string Name;                   // "name"
  std::vector<std::string> Children;  // "children"
  std::vector<std::string> Befores;   // "befores", raw JSON values
  std::vector<std::string> Afters;    // "afters", raw JSON values
};

// `data` (the bytes of a container file) read as an `allureContainer`; every other member is
// dropped. Null leaves fields empty; invalid JSON, a non-object or a member of the wrong type
// fails.
Result<allureContainer> parseAllureContainer(std::string_view data);
// `c` as compact JSON: "uuid", "name", "children", "befores", "afters" in this order, "uuid",
// "name" and empty fixture lists left out, fixtures as compact raw JSON.
std::string allureContainerJSON(const allureContainer& c);

// Attachment files of one result together may take at most this many bytes (100 MB).
inline constexpr std::int64_t kAttachmentBudget = 104857600;

// One attachment reference of a result, step or fixture.
struct allureAttachment {
  std::string Source;  // "source": file name in the results directory
};

// The parts of a result, step or fixture that name attachment files.
struct allureAttachmentNode {
  std::vector<allureAttachment> Attachments;  // "attachments"
  std::vector<allureAttachmentNode> Steps;    // "steps"
};

// A result's multipart form and what could not go into it.
struct resultForm {
  std::string body;
  std::string contentType;
  std::vector<std::string> notFound;    // sources with no readable regular file
  std::vector<std::string> overBudget;  // sources larger than the budget left for them
};

// The earliest whole-number "start" among the fixtures of `c`; INT64_MAX without one.
std::int64_t fixturesStart(const allureContainer& c);
// The raw fixtures of `containers`: per container its befores, then its afters.
std::vector<std::string> fixtureNodes(const std::vector<allureContainer>& containers);
// The string "uuid" of the result `content`; "" when there is none.
std::string allureResultUUID(std::string_view content);
// Attachment sources of the result `content` and then of `fixtures`, depth first, trimmed,
// without duplicates; none at all when `content` does not decode.
std::vector<std::string> attachmentSources(std::string_view content,
                                           const std::vector<std::string>& fixtures);
// The form: field "payload" with `body`, then one "attachments" file per source found by its
// base name in `dir` (and nowhere else) that fits the `budget` left, in source order.
Result<resultForm> buildResultForm(const std::string& body, const std::string& dir,
                                   const std::vector<std::string>& sources, std::int64_t budget);

}  // namespace vexactl
