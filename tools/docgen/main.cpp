// Build-time generator of the files installed next to the program: the manual page and the
// three completion scripts, all written from the program's own command tree.
#include "cli/main.h"

#include "cli/build_stamp.h"
#include "cli/completion/completion.h"
#include "cli/manpage/manpage.h"

#include <fstream>
#include <iostream>
#include <string>

namespace {

// Stands in for the network: nothing is sent while documents are written.
class NoNetwork : public vexactl::platform::httpDoer {
 public:
  vexactl::platform::Result<vexactl::platform::HttpResponse> Do(
      const vexactl::platform::HttpRequest&) override {
    return vexactl::platform::fail(vexactl::platform::Error("no network while generating"));
  }
};

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::cerr << "vexactl-docgen: cannot write " << path << "\n";
  return static_cast<bool>(out);
}

}  // namespace

// Usage: vexactl-docgen OUTPUT_DIR; writes vexactl.1, vexactl.bash, _vexactl (zsh) and
// vexactl.fish there.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: vexactl-docgen OUTPUT_DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  NoNetwork client;
  auto root = vexactl::newRootCommand(client);
  bool ok = writeFile(dir + "/vexactl.1", vexactl::manPage(*root, vexactl::buildVersion()));
  const std::pair<const char*, const char*> shells[] = {
      {"bash", "vexactl.bash"}, {"zsh", "_vexactl"}, {"fish", "vexactl.fish"}};
  for (const auto& [shell, file] : shells) {
    auto script = vexactl::completionScript(*root, shell);
    if (!script) {
      std::cerr << "vexactl-docgen: " << script.error().message() << "\n";
      return 1;
    }
    ok = writeFile(dir + "/" + file, *script) && ok;
  }
  return ok ? 0 : 1;
}
