// Fuzzes the sync-ids line recognisers. Each language's cheap pre-check must pass every line
// its pattern matches, and the id finder must give what the id patterns give without its
// pre-check; the line scanners and the Go reader take any text without harm.
#include "cli/syncids/syncids.h"
#include "fuzz/fuzz_check.h"
#include "platform/gosource/go_source.h"

#include <re2/re2.h>

#include <algorithm>

using namespace vexactl;

namespace {

// The id the patterns find in `text` tried one by one, with nothing skipped ahead of them.
std::string idByPatternsAlone(std::string_view text) {
  re2::StringPiece sp(text.data(), text.size());
  re2::StringPiece group[2];
  for (const re2::RE2* re : idPatterns()) {
    if (re->Match(sp, 0, sp.size(), re2::RE2::UNANCHORED, group, 2)) {
      return normalizeID(std::string_view(group[1].data(), group[1].size()));
    }
  }
  return {};
}

void checkLine(std::string_view line) {
  const re2::StringPiece sp(line.data(), line.size());
  for (const langSpec& spec : langSpecs()) {
    if (re2::RE2::PartialMatch(sp, *spec.testPattern)) {
      fuzz::check(spec.mayDeclare(line), "pre-check passes a declaration", line, spec.lang);
    }
  }
  fuzz::checkEqual(extractVexaID(line), idByPatternsAlone(line), "id found in a line");
  const std::string id = normalizeID(line);
  fuzz::checkEqual(normalizeID(id), id, "normalised id is stable");
  (void)isDecoration(line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    checkLine(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }

  const std::size_t lineCount =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  auto checkItems = [&](const std::vector<syncItem>& items) {
    for (const auto& item : items) {
      fuzz::check(item.Line >= 1 && static_cast<std::size_t>(item.Line) <= lineCount,
                  "item line lies in the file", item.Name);
    }
  };
  for (const langSpec& spec : langSpecs()) {
    for (bool requireMarker : {false, true}) {
      checkItems(scanLinesSpec(text, "/src/t", "t", spec.lang, spec, requireMarker));
    }
  }
  checkItems(collectRegexGo(text, "/src/t_test.go", "t_test.go"));
  return 0;
}
