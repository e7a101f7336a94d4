// The request trace that VEXACTL_DEBUG switches on: one line per attempt on standard error
// with method, URL (token hidden), status or failure, time taken, and the reason and pause
// of each retry. Several threads may send at once, so lines are written whole under a lock.
#include "cli/service/service_client.h"
#include "platform/os/env.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <ostream>

namespace vexactl {
namespace {

std::atomic<std::ostream*> traceSink{nullptr};
std::mutex traceMutex;

// Hides the value of every "token=" query parameter, whatever the token's length: the
// general redaction leaves secrets under five bytes alone, a trace must not.
std::string hideTokenParameters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = text.find("token=", i);
    if (at == std::string_view::npos) break;
    const bool startsParameter = at > 0 && (text[at - 1] == '?' || text[at - 1] == '&');
    out.append(text.substr(i, at - i + 6));
    i = at + 6;
    if (!startsParameter) continue;
    std::size_t end = text.find_first_of("&#\" \t\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i) out.append("***");
    i = end;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace

bool debugTraceRequested() {
  std::string v = platform::asciiLower(platform::getEnvTrimmed("VEXACTL_DEBUG"));
  return !v.empty() && v != "0" && v != "false" && v != "no" && v != "off";
}

void setRequestTrace(std::ostream* sink) { traceSink.store(sink); }

bool requestTraceOn() { return traceSink.load() != nullptr; }

std::string traceText(std::string_view text, std::string_view secret) {
  return redactSecret(hideTokenParameters(text), secret);
}

void traceLine(std::string_view line) {
  std::ostream* sink = traceSink.load();
  if (sink == nullptr) return;
  std::lock_guard lock(traceMutex);
  *sink << "vexactl: debug: " << line << '\n';
  sink->flush();
}

}  // namespace vexactl
