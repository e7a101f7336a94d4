#include "cli/exit_error.h"

namespace vexactl {

Error newExitError(int code, const Error& cause, bool silent) {
  return Error::withPayload(cause.message(), exitError{code, silent}, cause);
}

}  // namespace vexactl
