// Constructors of the subcommands, in the order the root registers them.
#pragma once

#include "platform/cmdline/command.h"
#include "platform/net/http.h"

#include <memory>

namespace vexactl {

std::unique_ptr<platform::Command> newWatchCommand(platform::httpDoer& client);
std::unique_ptr<platform::Command> newRunCommand(platform::httpDoer& client);
std::unique_ptr<platform::Command> newReportCommand(platform::httpDoer& client);
std::unique_ptr<platform::Command> newUploadCommand(platform::httpDoer& client);
std::unique_ptr<platform::Command> newGateCommand(platform::httpDoer& client);
std::unique_ptr<platform::Command> newSyncIDsCommand(platform::httpDoer& client);
std::unique_ptr<platform::Command> newLoginCommand();
std::unique_ptr<platform::Command> newVersionCommand();
// Additions after the eight documented commands.
std::unique_ptr<platform::Command> newDoctorCommand(platform::httpDoer& client);

}  // namespace vexactl
