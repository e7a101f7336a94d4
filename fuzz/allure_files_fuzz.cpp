// Fuzzes the readers of Allure result and container files. The first input byte picks the
// file kind. A container read, re-written and read again gives the same container and the same
// text; a result's attachment sources are trimmed and listed once each.
#include "cli/watch/watch.h"
#include "fuzz/fuzz_check.h"
#include "platform/formats/json.h"

#include <set>

using namespace vexactl;

namespace {

void fuzzContainer(std::string_view data) {
  auto c = parseAllureContainer(data);
  if (!c) return;
  (void)fixturesStart(*c);
  const std::string written = allureContainerJSON(*c);
  fuzz::check(platform::parseJSON(written).has_value(), "re-written container is JSON", written,
              data);
  auto back = parseAllureContainer(written);
  fuzz::check(back.has_value(), "re-written container reads", written, data);
  fuzz::checkEqual(back->UUID, c->UUID, "container uuid read back");
  fuzz::checkEqual(back->Name, c->Name, "container name read back");
  fuzz::check(back->Children == c->Children, "container children read back", written, data);
  fuzz::check(back->Befores.size() == c->Befores.size() && back->Afters.size() == c->Afters.size(),
              "container fixtures read back", written, data);
  fuzz::checkEqual(allureContainerJSON(*back), written, "re-written container is stable");

  // The container's fixtures feed the attachment search of its children.
  const std::vector<std::string> fixtures = fixtureNodes({*c});
  (void)attachmentSources("{}", fixtures);
}

void fuzzResult(std::string_view data) {
  (void)allureResultUUID(data);
  // The fixtures are cut from the same input: everything after the first NUL, one per NUL.
  std::vector<std::string> fixtures;
  const std::size_t cut = data.find('\0');
  const std::string_view content = data.substr(0, cut);
  if (cut != std::string_view::npos) {
    std::string_view rest = data.substr(cut + 1);
    while (!rest.empty()) {
      const std::size_t next = rest.find('\0');
      fixtures.emplace_back(rest.substr(0, next));
      rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    }
  }
  const auto sources = attachmentSources(content, fixtures);
  std::set<std::string> seen;
  for (const auto& s : sources) {
    fuzz::check(seen.insert(s).second, "attachment source listed once", s, content);
    fuzz::checkEqual(platform::trimSpace(s), s, "attachment source trimmed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::asText(data + 1, size - 1);
  if (data[0] & 1) {
    fuzzContainer(rest);
  } else {
    fuzzResult(rest);
  }
  return 0;
}
