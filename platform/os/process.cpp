// What the foreground process runner does the same on every system: the command's program is
// looked up before each system's side starts it.
#include "platform/os/process.h"

#include "platform/os/process_start.h"

namespace vexactl::platform {

int shellExitStatus(const ProcessState& st) {
  return st.signal != 0 ? 128 + st.signal : st.exitCode;
}

Result<ProcessState> runAttached(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& extraEnv) {
  if (argv.empty()) return fail(Error("exec: no command"));
  TRY_ASSIGN(auto prog, lookPath(argv[0]));
  return startAttached(prog, argv, extraEnv);
}

}  // namespace vexactl::platform
