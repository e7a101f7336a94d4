// The build-time strings `vexactl version` prints: the version is the project's, the commit
// and build time are stamped into the program on every build (test and fuzz binaries link
// fixed values of their own).
#pragma once

namespace vexactl {

// The version of the project, such as "0.1.0".
const char* buildVersion();
// The commit the program was built from, or "unknown" outside a git checkout.
const char* buildCommit();
// The build time in UTC, as "2006-01-02T15:04:05Z".
const char* buildDate();

}  // namespace vexactl
