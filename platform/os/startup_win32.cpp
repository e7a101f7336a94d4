// Windows side of the entry point's needs: the wide command line split by CommandLineToArgvW
// (the C runtime's rules) and converted to UTF-8, and the console's output code page set to
// UTF-8, then restored at exit, since the console outlives the program and belongs to the
// shell that started it.
#include "platform/os/startup.h"
#include "platform/os/utf16.h"

#include <windows.h>
// windows.h first: shellapi.h depends on its types.
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace vexactl::platform {
namespace {

UINT gPreviousOutputCP = 0;

void restoreOutputCP() {
  if (gPreviousOutputCP != 0) ::SetConsoleOutputCP(gPreviousOutputCP);
}

}  // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (wide == nullptr) {
    // Without the wide form the C runtime's split is the best there is.
    if (argc <= 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) args.push_back(fromWide(wide[i]));
  ::LocalFree(wide);
  return args;
}

void useUTF8Console() {
  const UINT previous = ::GetConsoleOutputCP();
  if (previous == 0 || previous == CP_UTF8) return;  // no console, or already UTF-8
  if (::SetConsoleOutputCP(CP_UTF8)) {
    gPreviousOutputCP = previous;
    std::atexit(restoreOutputCP);
  }
}

void useBinaryOutput() {
  // Lines end in a single line feed on every system, so that a pipeline matching whole lines
  // sees no stray CR.
  std::fflush(stdout);
  std::fflush(stderr);
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
  (void)::_setmode(::_fileno(stderr), _O_BINARY);
}

void endProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::exit(status);
}

}  // namespace vexactl::platform
