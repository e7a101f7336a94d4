// Where the common Linux distributions keep the system's CA certificates, for a TLS library
// that was built without a distribution's default: the bundle file and the hashed directory.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexactl::platform {

// The first CA bundle file and the hashed certificate directory of the known layouts that
// exist under `root` ("" = the real root; tests pass a scratch tree), as {file, directory}
// without `root`; each is "" when no candidate exists. Layouts: Debian and Ubuntu, Fedora and
// RHEL, SUSE, Alpine.
std::pair<std::string, std::string> findTrustStore(std::string_view root);
// The places `findTrustStore` looks at, in its order: the bundle files, then the directory.
std::vector<std::string> trustStoreCandidates();

}  // namespace vexactl::platform
