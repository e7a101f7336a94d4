// Writes vexactl(1) from the command tree: the texts are the commands' own help texts, each
// escaped for roff and kept in its line layout; hidden flags and the help command are left out.
#include "cli/manpage/manpage.h"

#include <fmt/format.h>

namespace vexactl {
namespace {

using platform::Command;
using platform::FlagKind;

// `text` safe in roff: backslashes and hyphens escaped, a line never starts a request.
std::string roff(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    lineStart = c == '\n';
  }
  return out;
}

// A help text with its line breaks kept (several help texts are laid out as columns).
std::string block(std::string_view text) {
  if (text.empty()) return "";
  return ".nf\n" + roff(text) + "\n.fi\n";
}

std::string flagsOf(const Command& cmd) {
  std::string out;
  for (const auto& f : cmd.flags().all()) {
    if (f->hidden || f->name == "help") continue;
    std::string head = "\\fB\\-\\-" + roff(f->name) + "\\fR";
    if (!f->shorthand.empty()) head = "\\fB\\-" + roff(f->shorthand) + "\\fR, " + head;
    if (f->kind == FlagKind::String) head += " \\fItext\\fR";
    if (f->kind == FlagKind::Int) head += " \\fIinteger\\fR";
    std::string help = roff(f->usage);
    if (f->kind != FlagKind::Bool && !f->defValue.empty()) {
      help += fmt::format(" (default {})", roff(f->defValue));
    }
    out += ".TP\n" + head + "\n" + help + "\n";
  }
  return out;
}

}  // namespace

std::string manPage(Command& root, std::string_view version) {
  (void)root.find({});  // adds the automatic help flags and command, as --help shows them
  std::string out;
  out += fmt::format(".TH VEXACTL 1 \"\" \"vexactl {}\" \"User Commands\"\n", roff(version));
  out += ".SH NAME\nvexactl \\- " + roff(root.shortHelp) + "\n";
  out += ".SH SYNOPSIS\n\\fBvexactl\\fR \\fIcommand\\fR [\\fIflags\\fR] [\\fIarguments\\fR]\n";
  out += ".SH DESCRIPTION\n" + roff(root.shortHelp) +
         ".\nEach command is described below; \\fBvexactl help\\fR \\fIcommand\\fR prints the "
         "same text.\n";
  out += ".SH OPTIONS\n" + flagsOf(root);
  out += ".SH COMMANDS\n";
  for (const auto& c : root.commands()) {
    if (c->name() == "help") continue;
    out += fmt::format(".SS \"{}\"\n", roff(c->useLine()));
    out += roff(c->shortHelp) + "\n";
    if (!c->aliases.empty()) {
      std::string aliases;
      for (const auto& a : c->aliases) aliases += (aliases.empty() ? "" : ", ") + roff(a);
      out += ".PP\nAlias: " + aliases + "\n";
    }
    if (!c->longHelp.empty()) out += ".PP\n" + block(c->longHelp);
    if (!c->example.empty()) out += ".PP\nExamples:\n" + block(c->example);
    std::string flags = flagsOf(*c);
    if (!flags.empty()) out += ".PP\nFlags:\n.RS\n" + flags + ".RE\n";
  }
  out += R"(.SH EXIT STATUS
.TP
0
success; help or version printed
.TP
1
a failure without a more specific status; a blocking quality gate
.TP
2
usage errors and failures a command maps to 2
.TP
3
\fBsync\-ids\fR found discrepancies
.TP
4
\fBsync\-ids\fR found no tests
.PP
\fBrun\fR and \fBwatch\fR pass on the exit status of the test command they ran.
.SH ENVIRONMENT
.TP
VEXA_API_BASE, VEXA_URL, VEXA_ENDPOINT
the service's base URL
.TP
VEXA_CI_TOKEN, VEXA_TOKEN
the token
.TP
VEXA_SPACE_ID
the space id
.TP
VEXACTL_CONFIG
another configuration file
.TP
VEXACTL_DEBUG
set to 1 to trace every request on standard error (the token hidden)
.TP
http_proxy, https_proxy, no_proxy (and upper\-case forms)
the proxy for plain and TLS connections, and the hosts reached directly
.TP
SSL_CERT_FILE, SSL_CERT_DIR
a CA bundle file or hashed certificate directory used in place of the system's
.SH FILES
.TP
~/.vexactl.yaml
base URL, token and space id written by \fBvexactl login\fR (mode 0600)
.SH SEE ALSO
\fBvexactl doctor\fR checks the connection step by step.
)";
  return out;
}

}  // namespace vexactl
