// What an answer of the service was when it could not be read as JSON, told so that the reader
// of the message knows where to look: an empty answer, an HTML page (a proxy's sign-in page, a
// web server at a wrong base path), other text, or JSON that breaks off.
#include "cli/service/service_client.h"
#include "platform/text/text.h"

#include <fmt/format.h>

namespace vexactl {
namespace {

constexpr std::size_t kExcerptBytes = 60;
constexpr const char* kWhereToLook =
    "check the base URL (the service's root, with or without /api) and any proxy on the way; "
    "vexactl doctor checks both";

// `text` cut to `limit` bytes at a character boundary, with "…" when something was cut.
std::string excerpt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

// The first line of `text` that is not blank, trimmed.
std::string_view firstLine(std::string_view text) {
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = platform::trimSpace(text.substr(0, end));
    if (!line.empty() || end == std::string_view::npos) return line;
    text.remove_prefix(end + 1);
  }
  return text;
}

// The text of the page's <title> element, trimmed; "" when it has none.
std::string_view htmlTitle(std::string_view page) {
  const std::string lower = platform::asciiLower(page);
  std::size_t open = lower.find("<title");
  if (open == std::string::npos) return "";
  std::size_t start = lower.find('>', open);
  if (start == std::string::npos) return "";
  std::size_t end = lower.find("</title", start);
  if (end == std::string::npos) return "";
  return platform::trimSpace(page.substr(start + 1, end - start - 1));
}

// True when `c` can begin a JSON value.
bool startsJSON(char c) {
  return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' ||
         c == 'f' || c == 'n';
}

}  // namespace

Error unreadableAnswer(std::string_view body, const Error& cause, std::string_view secret) {
  const std::string_view text = platform::trimSpace(body);
  if (text.empty()) {
    return Error(
        fmt::format("the service's answer was empty where JSON was expected; {}", kWhereToLook),
        cause);
  }
  if (text.front() == '<') {
    const std::string_view title = htmlTitle(text);
    const std::string titled =
        title.empty()
            ? ""
            : " titled " + platform::quote(redactSecret(excerpt(title, kExcerptBytes), secret));
    return Error(fmt::format("the answer begins with \"<\" and looks like an HTML page{}, not "
                             "JSON: a wrong base URL or a proxy's page is the likely cause; {}",
                             titled, kWhereToLook),
                 cause);
  }
  const std::string begins =
      platform::quote(redactSecret(excerpt(firstLine(text), kExcerptBytes), secret));
  if (!startsJSON(text.front())) {
    return Error(
        fmt::format("the answer is text, not JSON (it begins {}); {}", begins, kWhereToLook),
        cause);
  }
  // JSON that breaks off or goes wrong: the reader's own account says where.
  return Error(fmt::format("{} (the answer begins {})", cause.message(), begins), cause);
}

}  // namespace vexactl
