// The build stamp of the fuzz programs. Some readers share an object file with the command
// tree, which prints the stamp; the fuzz programs never do, so fixed values serve.
#include "cli/build_stamp.h"

namespace vexactl {

const char* buildCommit() { return "fuzz"; }
const char* buildDate() { return "2000-01-01T00:00:00Z"; }

}  // namespace vexactl
