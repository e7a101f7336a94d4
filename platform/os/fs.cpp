// What the file-system helpers do the same on every system: whole-file reads through
// `RegularFile`, and telling a missing path from other errors.
#include "platform/os/fs.h"

#include "platform/os/regular_file.h"

namespace vexactl::platform {

bool isNotExist(const Error& err) { return err.find<notExistError>() != nullptr; }

Result<std::string> readFile(const std::string& path) {
  TRY_ASSIGN(auto file, RegularFile::open(path));
  std::string data;
  TRY(file.readAll(&data, std::string::npos - 1));
  return data;
}

}  // namespace vexactl::platform
