// The manual page says what --help says: every command's use line, help texts and visible
// flags are in it (hidden ones are not), and the page installed with the build is the page the
// tree gives now.
#include "cli/manpage/manpage.h"

#include "cli/build_stamp.h"
#include "cli/main.h"
#include "tests/support/child_process.h"
#include "tests/support/network_fixtures.h"
#include "tests/support/no_network.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vexactl {
namespace {

// `text` as the page writes it: hyphens and backslashes escaped.
std::string roffed(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '-') {
      out += "\\-";
    } else if (c == '\\') {
      out += "\\e";
    } else {
      out += c;
    }
  }
  return out;
}

TEST(ManPage, CarriesEveryCommandAndVisibleFlag) {
  NoNetwork client;
  auto root = newRootCommand(client);
  const std::string page = manPage(*root, buildVersion());
  EXPECT_TRUE(page.starts_with(".TH VEXACTL 1 "));
  for (const auto& c : root->commands()) {
    if (c->name() == "help") continue;
    SCOPED_TRACE(c->name());
    EXPECT_NE(page.find(".SS \"" + roffed(c->useLine()) + "\"\n" + roffed(c->shortHelp)),
              std::string::npos);
    std::string firstLongLine = c->longHelp.substr(0, c->longHelp.find('\n'));
    EXPECT_NE(page.find(roffed(firstLongLine)), std::string::npos);
    for (const auto& f : c->flags().all()) {
      if (f->name == "help") continue;
      const std::string entry = "\\fB\\-\\-" + roffed(f->name) + "\\fR";
      const std::string usage = roffed(f->usage);
      if (f->hidden) {
        // The hidden alias may share its help with nothing else; its entry must be missing.
        EXPECT_EQ(page.find(".TP\n" + entry + " \\fItext\\fR\n" + usage + "\n"), std::string::npos)
            << f->name;
      } else {
        EXPECT_NE(page.find(entry), std::string::npos) << f->name;
        EXPECT_NE(page.find(usage), std::string::npos) << f->name;
      }
    }
  }
}

TEST(ManPage, TheBuiltPageMatchesTheTree) {
  const std::string built =
      (std::filesystem::path(VEXACTL_BIN).parent_path() / "share" / "vexactl.1").string();
  ASSERT_TRUE(std::filesystem::exists(built)) << built;
  NoNetwork client;
  auto root = newRootCommand(client);
  EXPECT_EQ(testing::readWholeFile(built), manPage(*root, buildVersion()));
}

}  // namespace
}  // namespace vexactl
