// The build stamp of the test binary. The program's own stamp is generated on every build and
// checked against the checkout by the end-to-end tests; in-process tests see these values.
#include "cli/build_stamp.h"

namespace vexactl {

const char* buildCommit() { return "test-commit"; }
const char* buildDate() { return "2000-01-01T00:00:00Z"; }

}  // namespace vexactl
