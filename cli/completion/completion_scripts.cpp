// The three completion scripts. Each is plain data written out from the tree: bash gets case
// tables read by one small function, zsh an _arguments list per command, fish one `complete`
// line per command and flag. Hidden flags are left out; a flag that takes a value swallows
// the next word, so a value is never mistaken for a command.
#include "cli/completion/completion.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <set>

namespace vexactl {

using platform::Command;
using platform::Flag;
using platform::FlagKind;

namespace {

// Flags whose value is a path, completed from the file system.
bool pathFlag(std::string_view name) {
  // Consulted only after completionValues comes back empty, so fixed values win over file names.
  // The name is compared without its dashes.
  return name == "result" || name == "dir" || name == "results-dir";
}

// The pointers are borrowed from `cmd`, so the result must not outlive it. All three script
// writers take their flags from here, which keeps a hidden flag out of every script.
std::vector<const Flag*> visibleFlags(const Command& cmd) {
  std::vector<const Flag*> out;
  for (const auto& f : cmd.flags().all()) {
    if (!f->hidden) out.push_back(f.get());
  }
  return out;
}

// Only the direct children of `root` are returned; commands nested deeper are not walked.
std::vector<const Command*> subcommands(const Command& root) {
  std::vector<const Command*> out;
  for (const auto& c : root.commands()) out.push_back(c.get());
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep = " ") {
  std::string out;
  for (const auto& s : items) {
    // The separator depends on the text so far, not on the position, so empty items at the front
    // leave no stray separator: {"", "a"} gives "a".
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// `text` inside single quotes for any of the three shells.
std::string singleQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // A quote cannot stand inside single quotes, so the string is closed, an escaped quote added
      // and the string reopened: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The first line of a help text, for the one-line descriptions the shells show.
std::string firstLine(std::string_view text) {
  // Without a newline find returns npos, and substr then takes the whole text.
  return std::string(text.substr(0, text.find('\n')));
}

// Works in two passes over the tree: the first gathers command words, flag lists and the flags
// that take a value, the second writes one value case per flag name. The template at the end joins
// them.
std::string bashScript(const Command& root) {
  std::vector<std::string> names;
  std::set<std::string> valueFlags;
  std::string flagCases, valueCases;
  for (const Command* c : subcommands(root)) {
    std::vector<std::string> words = {c->name()};
    words.insert(words.end(), c->aliases.begin(), c->aliases.end());
    names.insert(names.end(), words.begin(), words.end());
    std::vector<std::string> flags;
    for (const Flag* f : visibleFlags(*c)) {
      flags.push_back("--" + f->name);
      if (!f->shorthand.empty()) flags.push_back("-" + f->shorthand);
      // The generated loop skips the word after one of these flags, so both spellings must be
      // listed. The set merges flags that several commands share and keeps the output order
      // stable.
      if (f->kind != FlagKind::Bool) {
        valueFlags.insert("--" + f->name);
        if (!f->shorthand.empty()) valueFlags.insert("-" + f->shorthand);
      }
    }
    flagCases +=
        fmt::format("    {}) echo {} ;;\n", joined(words, "|"), singleQuoted(joined(flags)));
  }
  std::set<std::string> seen;
  for (const Command* c : subcommands(root)) {
    for (const Flag* f : visibleFlags(*c)) {
      // Values depend on the flag name alone, so the first command that has the flag supplies the
      // case for all; a repeated case pattern would never be reached.
      if (!seen.insert(f->name).second) continue;
      if (auto values = completionValues(f->name); !values.empty()) {
        valueCases +=
            fmt::format("    --{}) COMPREPLY=($(compgen -W {} -- \"$cur\")); return 0 ;;\n",
                        f->name, singleQuoted(joined(values)));
      } else if (pathFlag(f->name)) {
        valueCases +=
            fmt::format("    --{}) COMPREPLY=($(compgen -f -- \"$cur\")); return 0 ;;\n", f->name);
      }
    }
  }
  std::vector<std::string> valueList(valueFlags.begin(), valueFlags.end());
  // Doubled braces come out as single ones; the four plain pairs take the arguments in order. With
  // a visible type flag, completing "vexactl upload --type ju" sets cmd to upload, finds prev
  // equal to --type and offers junit, returning before the command's flags or files are
  // considered.
  return fmt::format(R"sh(# bash completion for vexactl, generated from its command tree.
# Load it with: source <(vexactl completion bash)

_vexactl_flags() {{
  case "$1" in
{}    *) echo '--help -h' ;;
  esac
}}

_vexactl() {{
  local cur="${{COMP_WORDS[COMP_CWORD]}}" prev="" cmd="" i word skip=0
  ((COMP_CWORD > 0)) && prev="${{COMP_WORDS[COMP_CWORD-1]}}"
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${{COMP_WORDS[i]}}"
    if ((skip)); then skip=0; continue; fi
    case "$word" in
      --) COMPREPLY=($(compgen -c -- "$cur")); return 0 ;;
      {}) skip=1 ;;
      -*) ;;
      *) [[ -z "$cmd" ]] && cmd="$word" ;;
    esac
  done
  case "$prev" in
{}  esac
  if [[ "$cur" == -* ]]; then
    if [[ -z "$cmd" ]]; then
      COMPREPLY=($(compgen -W '--help -h --version -v' -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$(_vexactl_flags "$cmd")" -- "$cur"))
    fi
  elif [[ -z "$cmd" ]]; then
    COMPREPLY=($(compgen -W {} -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
  return 0
}}

complete -o default -F _vexactl vexactl
)sh",
                     flagCases, joined(valueList, "|"), valueCases, singleQuoted(joined(names)));
}

// One _arguments entry for flag `f`: '--name[help]:kind:action'.
std::string zshFlagEntry(const Flag& f) {
  std::string help = firstLine(f.usage);
  for (char bad : {'[', ']', ':'}) {
    // After the insert the special character sits at at + 1, so the search resumes at at + 2;
    // starting one earlier would find the same character forever. "a:b" becomes "a\:b".
    for (auto at = help.find(bad); at != std::string::npos; at = help.find(bad, at + 2)) {
      help.insert(at, "\\");
    }
  }
  std::string entry = "--" + f.name + "[" + help + "]";
  if (f.kind == FlagKind::Bool) return singleQuoted(entry);
  // A lone space tells _arguments that a value is required but that there are no matches to offer.
  std::string action = " ";
  if (auto values = completionValues(f.name); !values.empty()) {
    action = "(" + joined(values) + ")";
  } else if (pathFlag(f.name)) {
    action = "_files";
  }
  // This is only the label zsh shows for the value; it does not check what is typed.
  const char* kind = f.kind == FlagKind::Int ? "integer" : "value";
  return singleQuoted(entry + ":" + kind + ":" + action);
}

std::string zshScript(const Command& root) {
  std::string described, cases;
  for (const Command* c : subcommands(root)) {
    std::vector<std::string> words = {c->name()};
    words.insert(words.end(), c->aliases.begin(), c->aliases.end());
    for (const auto& w : words) {
      std::string help = c->shortHelp;
      // _describe splits each entry at the first unescaped colon, so colons in the help are
      // escaped while the one after the word stays bare.
      for (auto at = help.find(':'); at != std::string::npos; at = help.find(':', at + 2)) {
        help.insert(at, "\\");
      }
      described += "    " + singleQuoted(w + ":" + help) + "\n";
    }
    std::string entries;
    for (const Flag* f : visibleFlags(*c)) entries += " \\\n        " + zshFlagEntry(*f);
    // Each flag entry brings its own leading line continuation, so a command without visible flags
    // still gives a valid _arguments call.
    cases += fmt::format("    {})\n      _arguments -s{} \\\n        '*:file:_files' ;;\n",
                         joined(words, "|"), entries);
  }
  // The command word is read before the shift. Shifting words and lowering CURRENT together makes
  // the subcommand look like the program to _arguments, so its flags and files are counted from
  // there.
  return fmt::format(R"zsh(#compdef vexactl
# zsh completion for vexactl, generated from its command tree.
# Put it on $fpath as _vexactl, or load it with: source <(vexactl completion zsh)

_vexactl() {{
  local -a commands
  commands=(
{}  )
  if (( CURRENT == 2 )); then
    _describe -t commands 'vexactl command' commands
    return
  fi
  local cmd=$words[2]
  shift words
  (( CURRENT-- ))
  case $cmd in
{}  esac
}}

if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  _vexactl "$@"
else
  compdef _vexactl vexactl
fi
)zsh",
                     described, cases);
}

std::string fishScript(const Command& root) {
  // Collected in full first, because every "no command yet" condition below lists all names and
  // aliases.
  std::vector<std::string> names;
  for (const Command* c : subcommands(root)) {
    names.push_back(c->name());
    names.insert(names.end(), c->aliases.begin(), c->aliases.end());
  }
  // The bare -f turns file completion off for the whole program; the lines with -F below turn it
  // back on where paths are wanted.
  std::string out =
      "# fish completion for vexactl, generated from its command tree.\n"
      "# Load it with: vexactl completion fish | source\n\n"
      "complete -c vexactl -f\n";
  out += fmt::format(
      "complete -c vexactl -n 'not __fish_seen_subcommand_from {}' -s h -l help "
      "-d 'help for vexactl'\n",
      joined(names));
  for (const Command* c : subcommands(root)) {
    std::vector<std::string> words = {c->name()};
    words.insert(words.end(), c->aliases.begin(), c->aliases.end());
    for (const auto& w : words) {
      out +=
          fmt::format("complete -c vexactl -n 'not __fish_seen_subcommand_from {}' -a {} -d {}\n",
                      joined(names), w, singleQuoted(c->shortHelp));
    }
    // Aliases are part of the condition, so flags are offered whichever name the user typed.
    const std::string cond = "__fish_seen_subcommand_from " + joined(words);
    for (const Flag* f : visibleFlags(*c)) {
      std::string line = fmt::format("complete -c vexactl -n '{}' -l {}", cond, f->name);
      if (!f->shorthand.empty()) line += " -s " + f->shorthand;
      if (f->kind != FlagKind::Bool) {
        if (auto values = completionValues(f->name); !values.empty()) {
          // -x requires a value and suppresses file names, leaving just the listed words.
          line += " -x -a " + singleQuoted(joined(values));
        } else if (pathFlag(f->name)) {
          line += " -r -F";
        } else {
          line += " -x";
        }
      }
      out += line + " -d " + singleQuoted(firstLine(f->usage)) + "\n";
    }
    // Only these two commands get file names for their plain arguments. The test uses the main
    // name, but the condition covers the aliases too.
    if (c->name() == "upload" || c->name() == "report") {
      out += fmt::format("complete -c vexactl -n '{}' -F\n", cond);
    }
  }
  return out;
}

}  // namespace

// An empty list also covers path flags, so callers must still ask pathFlag before treating the
// value as free text.
std::vector<std::string> completionValues(std::string_view flagName) {
  if (flagName == "type") return {"auto", "allure", "junit"};
  if (flagName == "report-type") return {"allure", "junit"};
  if (flagName == "lang") return {"py", "go", "java", "ts", "js", "php", "cs"};
  return {};
}

platform::Result<std::string> completionScript(Command& root, std::string_view shell) {
  // The automatic help flags are part of what users type; make sure they are in the tree.
  TRY(root.find({}));
  // The shell name must match exactly: "Bash" or an empty string ends in the error below.
  if (shell == "bash") return bashScript(root);
  if (shell == "zsh") return zshScript(root);
  if (shell == "fish") return fishScript(root);
  return platform::fail(
      platform::errorf("unsupported shell {}: use bash, zsh or fish", platform::quote(shell)));
}

}  // namespace vexactl
