// The CI context that CI tooling may leave inside a report archive as a
// `vexa-reporting.properties` member, and how it is applied to the upload options.
#pragma once

#include "platform/base/error.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vexactl {

using platform::Error;
using platform::Result;

// Keys "pipelineId", "ciRunId", "sourceKey", "correlationId", "branch" mapped to non-empty
// values.
using reportCIContext = std::map<std::string, std::string>;

// The one CI context of the ZIP `archive`, or none when no properties member carries one;
// fails on an unreadable or oversized member and on members that disagree.
Result<std::optional<reportCIContext>> reportContextFromArchive(std::string_view archive);

}  // namespace vexactl
