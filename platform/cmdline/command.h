// A small command-line parser: a tree of commands with aliases, typed flags (string, bool,
// int) with defaults and help, hidden flags, "was it set", positional validators, the "--"
// separator, interspersed flags, help and version output and a flag-error hook. Its messages
// are part of the program's interface, so they are fixed here word for word.
#pragma once

#include "platform/base/error.h"

#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexactl::platform {

class Command;

// Validates the positional arguments of `cmd`; an error is reported to the user unchanged.
using PositionalArgs =
    std::function<Result<void>(Command& cmd, const std::vector<std::string>& args)>;

// "unknown command %q for %q" (first surplus argument, command path) when any are given.
PositionalArgs noArgs();
// "accepts %d arg(s), received %d" unless exactly `n` are given.
PositionalArgs exactArgs(int n);
// "requires at least %d arg(s), only received %d" when fewer than `n` are given.
PositionalArgs minimumNArgs(int n);
// "accepts between %d and %d arg(s), received %d" outside [`min`, `max`].
PositionalArgs rangeArgs(int min, int max);
// Accepts anything.
PositionalArgs arbitraryArgs();

enum class FlagKind { String, Bool, Int };

struct Flag {
  std::string name;
  std::string shorthand;  // one letter or empty
  std::string usage;
  std::string defValue;  // default in text form, as shown in help
  FlagKind kind = FlagKind::String;
  bool hidden = false;
  bool changed = false;  // set on the command line (even to its default or to "")
  // Stores the text `value` into the bound variable; fails with the type's parse error.
  std::function<Result<void>(std::string_view value)> set;
};

// A string flag's target that knows, from its binding on, that a flag of its command writes
// it and whether the command line set that flag (even to its default or to ""). Otherwise it
// is a string, so code that only reads or writes the value needs nothing else. A copy carries
// the record along; an assignment changes only the text, so a bound target stays bound.
class FlagString : public std::string {
 public:
  FlagString() = default;
  FlagString(std::string s) : std::string(std::move(s)) {}  // NOLINT: a string in all but name
  FlagString(const char* s) : std::string(s) {}             // NOLINT: as above
  FlagString(const FlagString&) = default;
  FlagString(FlagString&&) = default;
  FlagString& operator=(const FlagString& other) {
    std::string::operator=(other);
    return *this;
  }
  FlagString& operator=(FlagString&& other) noexcept {
    std::string::operator=(std::move(other));
    return *this;
  }
  using std::string::operator=;
  ~FlagString() = default;

  // True when a flag is bound to this value.
  bool bound() const { return bound_; }
  // True when the command line set a flag bound to this value.
  bool given() const { return given_; }

 private:
  friend class FlagSet;
  bool bound_ = false;
  bool given_ = false;
};

class FlagSet {
 public:
  // Each binder registers a flag bound to `target`, stores `def` into it, and keeps help order.
  void stringVar(std::string* target, std::string name, std::string shorthand, std::string def,
                 std::string usage);
  // As above, and `target` records that it is bound and, once parsed, whether it was given.
  void stringVar(FlagString* target, std::string name, std::string shorthand, std::string def,
                 std::string usage);
  void boolVar(bool* target, std::string name, std::string shorthand, bool def, std::string usage);
  void intVar(int* target, std::string name, std::string shorthand, int def, std::string usage);
  // Hides flag `name` from help; it is still accepted.
  void markHidden(std::string_view name);
  // The flag called `name` (long name), or nullptr.
  Flag* lookup(std::string_view name);
  const Flag* lookup(std::string_view name) const;
  // The flag with one-letter `shorthand`, or nullptr.
  Flag* lookupShorthand(std::string_view shorthand);
  // Flags in the order they were registered.
  const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }

  // Parses the flags in `args` into the bound variables and returns the positional
  // arguments in order. Flags may follow positionals; everything after "--" is positional.
  // Fails with "unknown flag: --%s", "unknown shorthand flag: %q in -%s", "flag needs an
  // argument: --%s" or "invalid argument %q for %q flag: %v".
  Result<std::vector<std::string>> parse(const std::vector<std::string>& args);

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
};

class Command {
 public:
  using RunFunc = std::function<Result<void>(Command& cmd, const std::vector<std::string>& args)>;
  using FlagErrorFunc = std::function<Error(Command& cmd, const Error& err)>;

  std::string use;  // first word is the name
  std::string shortHelp;
  std::string longHelp;
  std::string example;  // lines shown under "Examples:" in help, each indented by two spaces
  std::vector<std::string> aliases;
  PositionalArgs args;  // empty: any arguments (subcommand names are checked by find())
  RunFunc run;          // empty: the command prints its help
  std::string version;  // root only: enables the "version"/"v" flag
  std::string versionTemplate = "{{.Version}}\n";  // "{{.Version}}" is replaced
  bool silenceErrors = false;                      // the parser never prints errors itself
  bool silenceUsage = false;                       // ... nor usage text on errors
  FlagErrorFunc flagErrorFunc;                     // inherited by subcommands that have none

  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  FlagSet& flags() { return flags_; }
  const FlagSet& flags() const { return flags_; }

  // Adds `child` as the last subcommand and returns it.
  Command& addCommand(std::unique_ptr<Command> child);
  const std::vector<std::unique_ptr<Command>>& commands() const { return children_; }
  Command* parent() const { return parent_; }
  Command& root();
  // The first word of `use`.
  std::string name() const;
  // Names from the root down, joined with spaces ("vexactl gate").
  std::string commandPath() const;
  // True when any of `names` is defined on this command and was set on the command line.
  bool flagChanged(std::initializer_list<std::string_view> names) const;

  void setArgs(std::vector<std::string> argv) { argv_ = std::move(argv); }
  void setOut(std::ostream& out) { out_ = &out; }
  void setErr(std::ostream& err) { err_ = &err; }
  // The writers set here or on the nearest ancestor; standard output/error otherwise.
  std::ostream& out() const;
  std::ostream& err() const;

  // Which command `argv` addresses (from this command down), and the arguments left for it.
  // Fails with "unknown command %q for %q%s" when the root's first non-flag word names no
  // subcommand or alias; the suffix is "\n\nDid you mean this?\n" and a "\t%v\n" line per
  // suggestion.
  Result<std::pair<Command*, std::vector<std::string>>> find(const std::vector<std::string>& argv);

  // Finds the addressed command, parses its flags, handles help and version, validates the
  // positional arguments and calls `run`. Flag errors pass through the flag-error hook.
  Result<void> execute();

  // Help text of this command (description, usage, aliases, subcommands, flags), as printed
  // for "--help". The automatic "help"/"version" flags are listed once `find` or `execute`
  // has run on the tree.
  std::string helpText() const;
  // The usage part of `helpText` (without the description).
  std::string usageText() const;
  // "vexactl gate [flags]": the command path followed by the rest of `use`, plus "[flags]"
  // when the command has flags and `use` does not mention them.
  std::string useLine() const;
  // True when the command has an action.
  bool runnable() const { return static_cast<bool>(run); }

 private:
  FlagErrorFunc inheritedFlagErrorFunc() const;
  // Adds the automatic "help" flag (and "version" on a command with a version) to every
  // command of the tree, and the "help" subcommand to a root with subcommands; idempotent.
  void prepare();
  // The child named or aliased `word`, or nullptr.
  Command* findNext(std::string_view word) const;
  // "\n\nDid you mean this?\n\t<name>\n..." for subcommands similar to `typed`, or "".
  std::string suggestionsFor(std::string_view typed) const;
  // Parses `argv` for this (found) command, handles help and version, validates and runs.
  Result<void> executeFound(const std::vector<std::string>& argv);

  FlagSet flags_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  std::vector<std::string> argv_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  bool helpFlag_ = false;
  bool versionFlag_ = false;
};

}  // namespace vexactl::platform
