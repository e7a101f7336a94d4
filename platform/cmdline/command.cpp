// The command tree of the command-line parser: finding the addressed command (with "did you
// mean" suggestions), the positional validators, the automatic help flag, help command and
// version flag, and the run of one command with its flag-error hook.
#include "platform/cmdline/command.h"

#include "platform/text/text.h"

#include <algorithm>
#include <iostream>

namespace vexactl::platform {
namespace {

// Subcommands within this edit distance of a mistyped word are suggested.
constexpr std::size_t kSuggestionDistance = 2;

std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Levenshtein distance of `a` and `b`, compared byte by byte and without regard to case.
std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::string s = toLowerASCII(a), t = toLowerASCII(b);
  std::vector<std::size_t> prev(t.size() + 1), cur(t.size() + 1);
  for (std::size_t j = 0; j <= t.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= s.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= t.size(); ++j) {
      const std::size_t subst = prev[j - 1] + (s[i - 1] == t[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, subst});
    }
    std::swap(prev, cur);
  }
  return prev[t.size()];
}

// True when the flag word `s` (with its dashes) takes the next argument as its value, judged
// by the flags of `flags`. Unknown flags are assumed to take one, so that their value is not
// mistaken for a subcommand name.
bool takesNextArgument(FlagSet& flags, const std::string& s) {
  if (s.find('=') != std::string::npos) return false;
  if (s.starts_with("--")) {
    const Flag* f = flags.lookup(std::string_view(s).substr(2));
    return f == nullptr || f->kind != FlagKind::Bool;
  }
  if (s.size() == 2 && s[0] == '-') {
    const Flag* f = flags.lookupShorthand(std::string_view(s).substr(1));
    return f == nullptr || f->kind != FlagKind::Bool;
  }
  return false;
}

// Positions in `args` of the words that are neither flags nor flag values, up to "--".
std::vector<std::size_t> commandWordPositions(FlagSet& flags,
                                              const std::vector<std::string>& args) {
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (s.starts_with("-")) {
      if (takesNextArgument(flags, s)) ++i;
      continue;
    }
    if (!s.empty()) positions.push_back(i);
  }
  return positions;
}

std::string trimTrailingSpace(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

}  // namespace

// ---- positional validators ----

PositionalArgs noArgs() {
  return [](Command& cmd, const std::vector<std::string>& args) -> Result<void> {
    if (!args.empty()) {
      return fail(errorf("unknown command {} for {}", quote(args[0]), quote(cmd.commandPath())));
    }
    return {};
  };
}

PositionalArgs exactArgs(int n) {
  return [n](Command&, const std::vector<std::string>& args) -> Result<void> {
    if (std::ssize(args) != n) {
      return fail(errorf("accepts {} arg(s), received {}", n, args.size()));
    }
    return {};
  };
}

PositionalArgs minimumNArgs(int n) {
  return [n](Command&, const std::vector<std::string>& args) -> Result<void> {
    if (std::ssize(args) < n) {
      return fail(errorf("requires at least {} arg(s), only received {}", n, args.size()));
    }
    return {};
  };
}

PositionalArgs rangeArgs(int min, int max) {
  return [min, max](Command&, const std::vector<std::string>& args) -> Result<void> {
    if (std::ssize(args) < min || std::ssize(args) > max) {
      return fail(errorf("accepts between {} and {} arg(s), received {}", min, max, args.size()));
    }
    return {};
  };
}

PositionalArgs arbitraryArgs() {
  return [](Command&, const std::vector<std::string>&) -> Result<void> { return {}; };
}

// ---- the tree ----

Command& Command::addCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

std::string Command::name() const {
  const auto end = use.find(' ');
  return use.substr(0, end);
}

std::string Command::commandPath() const {
  if (parent_ == nullptr) return name();
  return parent_->commandPath() + " " + name();
}

bool Command::flagChanged(std::initializer_list<std::string_view> names) const {
  for (std::string_view n : names) {
    if (const Flag* f = flags_.lookup(n); f != nullptr && f->changed) return true;
  }
  return false;
}

std::ostream& Command::out() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::err() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return std::cerr;
}

Command::FlagErrorFunc Command::inheritedFlagErrorFunc() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->flagErrorFunc) return c->flagErrorFunc;
  }
  return [](Command&, const Error& e) { return e; };
}

void Command::prepare() {
  if (flags_.lookup("help") == nullptr) {
    const std::string shorthand = flags_.lookupShorthand("h") == nullptr ? "h" : "";
    const std::string n = name();
    flags_.boolVar(&helpFlag_, "help", shorthand, false,
                   "help for " + (n.empty() ? std::string("this command") : n));
  }
  if (!version.empty() && flags_.lookup("version") == nullptr) {
    const std::string shorthand = flags_.lookupShorthand("v") == nullptr ? "v" : "";
    flags_.boolVar(&versionFlag_, "version", shorthand, false, "version for " + name());
  }
  if (parent_ == nullptr && !children_.empty() && findNext("help") == nullptr) {
    auto help = std::make_unique<Command>();
    help->use = "help [command]";
    help->shortHelp = "Help about any command";
    help->longHelp = "Help provides help for any command in the application.\nSimply type " +
                     name() + " help [path to command] for full details.";
    help->run = [](Command& cmd, const std::vector<std::string>& topicPath) -> Result<void> {
      auto found = cmd.root().find(topicPath);
      if (!found) {
        std::string topics;
        for (const auto& a : topicPath) topics += (topics.empty() ? "" : " ") + quote(a);
        cmd.out() << "Unknown help topic " << topics << "\n";
        cmd.out() << cmd.root().usageText();
        return {};
      }
      cmd.out() << found->first->helpText();
      return {};
    };
    addCommand(std::move(help));
  }
  for (auto& child : children_) child->prepare();
}

Command* Command::findNext(std::string_view word) const {
  for (const auto& child : children_) {
    if (child->name() == word) return child.get();
    if (std::ranges::find(child->aliases, word) != child->aliases.end()) return child.get();
  }
  return nullptr;
}

std::string Command::suggestionsFor(std::string_view typed) const {
  std::string block;
  const std::string lowerTyped = toLowerASCII(typed);
  for (const auto& child : children_) {
    // Only runnable commands (or groups) are offered; the help command never is.
    if (child->name() == "help" || (!child->runnable() && child->children_.empty())) continue;
    const std::string n = child->name();
    if (editDistance(typed, n) <= kSuggestionDistance || toLowerASCII(n).starts_with(lowerTyped)) {
      block += "\t" + n + "\n";
    }
  }
  if (block.empty()) return "";
  return "\n\nDid you mean this?\n" + block;
}

Result<std::pair<Command*, std::vector<std::string>>> Command::find(
    const std::vector<std::string>& argv) {
  root().prepare();
  Command* cmd = this;
  std::vector<std::string> rest = argv;
  for (;;) {
    const auto words = commandWordPositions(cmd->flags_, rest);
    if (words.empty()) break;
    Command* next = cmd->findNext(rest[words[0]]);
    if (next == nullptr) break;
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(words[0]));
    cmd = next;
  }
  // A root with subcommands and no validator of its own takes no positional words: the
  // first one must have been meant as a subcommand.
  if (!cmd->args && cmd->parent_ == nullptr && !cmd->children_.empty()) {
    const auto words = commandWordPositions(cmd->flags_, rest);
    if (!words.empty()) {
      const std::string& word = rest[words[0]];
      return fail(errorf("unknown command {} for {}{}", quote(word), quote(cmd->commandPath()),
                         cmd->suggestionsFor(word)));
    }
  }
  return std::pair{cmd, std::move(rest)};
}

Result<void> Command::execute() {
  Command& top = root();
  auto found = top.find(top.argv_);
  if (!found) {
    if (!top.silenceErrors) err() << "Error: " << found.error().message() << "\n";
    return fail(found.error());
  }
  Command* cmd = found->first;
  auto result = cmd->executeFound(found->second);
  if (!result) {
    if (!cmd->silenceErrors && !top.silenceErrors) {
      cmd->err() << "Error: " << result.error().message() << "\n";
    }
    if (!cmd->silenceUsage && !top.silenceUsage) cmd->err() << cmd->usageText() << "\n";
  }
  return result;
}

Result<void> Command::executeFound(const std::vector<std::string>& argv) {
  auto positionals = flags_.parse(argv);
  if (!positionals) return fail(inheritedFlagErrorFunc()(*this, positionals.error()));

  // Help wins over everything else on the line; version comes next.
  if (helpFlag_) {
    out() << helpText();
    return {};
  }
  if (versionFlag_ && !version.empty()) {
    out() << replaceAll(versionTemplate, "{{.Version}}", version);
    return {};
  }
  if (!runnable()) {
    out() << helpText();
    return {};
  }
  if (args) {
    TRY(args(*this, *positionals));
  }
  return run(*this, *positionals);
}

// ---- help text ----

std::string Command::useLine() const {
  std::string line = parent_ == nullptr ? use : parent_->commandPath() + " " + use;
  const bool hasFlags = std::ranges::any_of(flags_.all(), [](const auto& f) { return !f->hidden; });
  if (hasFlags && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string Command::usageText() const {
  std::string s = "Usage:";
  const bool hasSubcommands = !children_.empty();
  if (runnable()) s += "\n  " + useLine();
  if (hasSubcommands) s += "\n  " + commandPath() + " [command]";
  if (!aliases.empty()) {
    s += "\n\nAliases:\n  " + name();
    for (const auto& a : aliases) s += ", " + a;
  }
  if (!example.empty()) s += "\n\nExamples:\n" + trimTrailingSpace(example);
  if (hasSubcommands) {
    std::size_t width = 11;
    for (const auto& c : children_) width = std::max(width, c->name().size());
    s += "\n\nAvailable Commands:";
    for (const auto& c : children_) {
      std::string n = c->name();
      n.resize(width, ' ');
      s += "\n  " + n + " " + c->shortHelp;
    }
  }

  // Flag lines: "  -h, --help" or "      --name type", then the help text in one column.
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& f : flags_.all()) {
    if (f->hidden) continue;
    std::string left =
        f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
    std::string right = f->usage;
    switch (f->kind) {
      case FlagKind::String:
        left += " string";
        if (!f->defValue.empty()) right += " (default " + quote(f->defValue) + ")";
        break;
      case FlagKind::Int:
        left += " int";
        if (f->defValue != "0") right += " (default " + f->defValue + ")";
        break;
      case FlagKind::Bool:
        if (f->defValue != "false") right += " (default " + f->defValue + ")";
        break;
    }
    rows.emplace_back(std::move(left), std::move(right));
  }
  if (!rows.empty()) {
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, r.first.size());
    s += "\n\nFlags:";
    for (auto& [left, right] : rows) {
      left.resize(width, ' ');
      s += "\n" + left + "   " + right;
    }
  }
  if (hasSubcommands) {
    s += "\n\nUse \"" + commandPath() + " [command] --help\" for more information about a command.";
  }
  return s + "\n";
}

std::string Command::helpText() const {
  const std::string& description = longHelp.empty() ? shortHelp : longHelp;
  std::string s;
  if (!description.empty()) s = trimTrailingSpace(description) + "\n\n";
  return s + usageText();
}

}  // namespace vexactl::platform
