// Windows side of the foreground process runner: a %PATH% lookup that tries the %PATHEXT%
// extensions, CreateProcessW with exactly the three standard handles inherited (nothing else
// this process holds leaks into the child), and a wait for its exit code. The child shares the
// console, so Ctrl-C and Ctrl-Break reach it directly; it runs in a job object, so that a
// termination request passed on ends every process the tests started. Batch files run through
// the command interpreter with arguments it cannot act on.
#include "platform/os/env.h"
#include "platform/os/os_error.h"
#include "platform/os/process.h"
#include "platform/os/process_start.h"
#include "platform/os/unique_handle.h"
#include "platform/os/utf16.h"
#include "platform/text/command_line_quote.h"
#include "platform/text/text.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>

namespace vexactl::platform {
namespace {

// The job of the program `startAttached` waits for; null when none.
std::mutex gJobMu;
HANDLE gJob = nullptr;

bool isFile(const std::string& path) {
  const std::wstring w = toWide(path);
  const DWORD attrs = ::GetFileAttributesW(w.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> executableExtensions() {
  std::string exts = asciiLower(getEnv("PATHEXT"));
  if (exts.empty()) exts = ".com;.exe;.bat;.cmd";
  std::vector<std::string> out;
  std::string_view rest = exts;
  while (!rest.empty()) {
    const std::size_t semi = rest.find(';');
    std::string_view e = rest.substr(0, semi);
    if (!e.empty()) out.emplace_back(e.front() == '.' ? std::string(e) : "." + std::string(e));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return out;
}

std::string lowerExtension(std::string_view path) {
  const std::size_t dot = path.find_last_of("./\\:");
  if (dot == std::string_view::npos || path[dot] != '.') return "";
  return asciiLower(path.substr(dot));
}

// `base` itself when its extension is an executable one, else `base` with each such extension.
std::string findExecutable(const std::string& base, const std::vector<std::string>& exts) {
  const std::string ext = lowerExtension(base);
  if (!ext.empty() && std::find(exts.begin(), exts.end(), ext) != exts.end() && isFile(base)) {
    return base;
  }
  for (const auto& e : exts) {
    if (isFile(base + e)) return base + e;
  }
  return "";
}

std::wstring envName(std::wstring_view entry) {
  // Entries such as "=C:=C:\work" (a drive's working directory) start with their "=".
  const std::size_t eq = entry.find(L'=', 1);
  return std::wstring(entry.substr(0, eq));
}

bool sameName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// This process's environment with `extraEnv` replacing entries of the same name (names
// compare without regard to case there), sorted by name as CreateProcessW expects.
std::wstring environmentBlock(const std::vector<std::string>& extraEnv) {
  std::vector<std::wstring> entries;
  std::vector<std::wstring> overridden;
  for (const auto& e : extraEnv) overridden.push_back(envName(toWide(e)));
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* p = block; p != nullptr && *p != L'\0'; p += wcslen(p) + 1) {
    std::wstring_view entry = p;
    const std::wstring name = envName(entry);
    bool replaced = false;
    for (const auto& o : overridden) replaced = replaced || sameName(o, name);
    if (!replaced) entries.emplace_back(entry);
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  for (const auto& e : extraEnv) entries.push_back(toWide(e));
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const std::wstring na = envName(a), nb = envName(b);
    return ::CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                  static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring out;
  for (const auto& e : entries) {
    out += e;
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

std::wstring systemDirectory() {
  wchar_t buf[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(buf, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring(L"C:\\Windows\\System32");
}

struct AttributeList {
  std::unique_ptr<char[]> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
  ~AttributeList() {
    if (list != nullptr) ::DeleteProcThreadAttributeList(list);
  }
};

}  // namespace

void stopAttached(StopRequest request) {
  // The console has already handed an interrupt to every process on it.
  if (request != StopRequest::Terminate) return;
  std::lock_guard lock(gJobMu);
  if (gJob != nullptr) ::TerminateJobObject(gJob, 143);
}

std::string describeState(const ProcessState& st) {
  // Exit codes are 32-bit values; codes the system sets for a crash or Ctrl-C read best as the
  // unsigned numbers they are documented as.
  return fmt::format("exit status {}", static_cast<std::uint32_t>(st.exitCode));
}

Result<std::string> lookPath(std::string_view name) {
  std::string n(name);
  auto notFound = [&] { return errorf("exec: \"{}\": executable file not found in %PATH%", n); };
  if (n.empty()) return fail(notFound());
  const std::vector<std::string> exts = executableExtensions();
  if (n.find_first_of("/\\:") != std::string::npos) {
    if (std::string found = findExecutable(n, exts); !found.empty()) return found;
    return fail(notFound());
  }
  // Unlike the command interpreter, the working directory is not searched unless %PATH% names
  // it: a program dropped into a checkout must not shadow the one the user meant.
  const std::string path = getEnv("PATH");
  std::string_view dirs = path;
  while (true) {
    const std::size_t semi = dirs.find(';');
    std::string dir(dirs.substr(0, semi));
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
      dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      const char last = dir.back();
      std::string candidate = dir + (last == '/' || last == '\\' ? "" : "\\") + n;
      if (std::string found = findExecutable(candidate, exts); !found.empty()) return found;
    }
    if (semi == std::string_view::npos) break;
    dirs.remove_prefix(semi + 1);
  }
  return fail(notFound());
}

Result<ProcessState> startAttached(const std::string& program, const std::vector<std::string>& argv,
                                   const std::vector<std::string>& extraEnv) {
  std::wstring application = toWide(program);
  std::wstring commandLine;
  const std::string ext = lowerExtension(program);
  if (ext == ".bat" || ext == ".cmd") {
    // CreateProcessW would start the interpreter for a batch file on its own, with the
    // arguments exposed to its expansion; it is started here explicitly instead: no AutoRun
    // commands (/d), delayed expansion off, arguments that it cannot act on.
    std::vector<std::string> batch = argv;
    batch[0] = program;
    TRY_ASSIGN(auto line, batchCommandLine(batch));
    application = systemDirectory() + L"\\cmd.exe";
    commandLine = L"cmd.exe /d /e:on /v:off /s /c " + toWide(line);
  } else {
    std::vector<std::string> args = argv;
    args[0] = program;
    commandLine = toWide(windowsCommandLine(args));
  }
  std::wstring env = extraEnv.empty() ? std::wstring() : environmentBlock(extraEnv);

  // Only the standard handles are inherited, listed explicitly so that no other inheritable
  // handle of this process (sockets, files of other threads) reaches the child.
  HANDLE std3[3] = {::GetStdHandle(STD_INPUT_HANDLE), ::GetStdHandle(STD_OUTPUT_HANDLE),
                    ::GetStdHandle(STD_ERROR_HANDLE)};
  std::vector<HANDLE> inherit;
  for (HANDLE h : std3) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
    if (std::find(inherit.begin(), inherit.end(), h) != inherit.end()) continue;
    if (::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) inherit.push_back(h);
  }
  AttributeList attrs;
  if (!inherit.empty()) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrs.storage = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.storage.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      return fail(
          errorf("fork/exec {}: {}", program, errnoText(static_cast<int>(::GetLastError()))));
    }
    attrs.list = list;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                     inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return fail(
          errorf("fork/exec {}: {}", program, errnoText(static_cast<int>(::GetLastError()))));
    }
  }
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = std3[0];
  si.StartupInfo.hStdOutput = std3[1];
  si.StartupInfo.hStdError = std3[2];
  si.lpAttributeList = attrs.list;

  // The child writes to the same handles; what this process buffered must come first.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);

  // Started suspended so that it is in the job before it can start anything of its own. A job
  // that cannot be made (or joined, inside a job that forbids it) leaves the child on its own.
  const UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                (attrs.list != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0);
  if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr,
                        attrs.list != nullptr ? TRUE : FALSE, flags,
                        env.empty() ? nullptr : env.data(), nullptr, &si.StartupInfo, &pi)) {
    return fail(errorf("fork/exec {}: {}", program, errnoText(static_cast<int>(::GetLastError()))));
  }
  const UniqueHandle thread(pi.hThread);
  const UniqueHandle process(pi.hProcess);
  if (job.get() != nullptr && ::AssignProcessToJobObject(job.get(), process.get())) {
    std::lock_guard lock(gJobMu);
    gJob = job.get();
  }
  ::ResumeThread(thread.get());
  DWORD code = 0;
  const bool waited = ::WaitForSingleObject(process.get(), INFINITE) == WAIT_OBJECT_0 &&
                      ::GetExitCodeProcess(process.get(), &code);
  const DWORD e = ::GetLastError();
  {
    std::lock_guard lock(gJobMu);
    gJob = nullptr;
  }
  if (!waited) return fail(errorf("wait: {}", errnoText(static_cast<int>(e))));
  ProcessState st;
  st.exitCode = static_cast<int>(code);
  return st;
}

}  // namespace vexactl::platform
