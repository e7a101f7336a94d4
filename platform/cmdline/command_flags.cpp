// Flags of the command-line parser: typed binders (string, bool, int), lookup, and the parse
// of one command's arguments into flag values and positionals. Integers and booleans accept
// the usual spellings (base prefixes, digit underscores, t/f/TRUE/...); a value that does not
// fit says in plain words what was expected.
#include "platform/cmdline/command.h"
#include "platform/text/text.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace vexactl::platform {
namespace {

char lowerASCII(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

Error expectedInteger() { return Error("expected an integer"); }

Error integerOutOfRange() {
  return errorf("expected an integer from {} to {}", std::numeric_limits<int>::min(),
                std::numeric_limits<int>::max());
}

Error expectedBoolean() { return Error("expected a boolean: true or false"); }

// Underscores are allowed only between digits or between a base prefix and a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lowerASCII(s[1]) == 'b' || lowerASCII(s[1]) == 'o' || lowerASCII(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lowerASCII(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lowerASCII(c) >= 'a' && lowerASCII(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

enum class NumFault { None, Syntax, Range };

// The unsigned magnitude of `s` with the base taken from its prefix (0x, 0o, 0b, leading 0
// for octal, else decimal), underscores allowed as digit separators.
NumFault parseMagnitude(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return NumFault::Syntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lowerASCII(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lowerASCII(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lowerASCII(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  bool underscores = false;
  std::uint64_t n = 0;
  for (const char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lowerASCII(c) >= 'a' && lowerASCII(c) <= 'z') {
      d = static_cast<unsigned>(lowerASCII(c) - 'a' + 10);
    } else {
      return NumFault::Syntax;
    }
    if (d >= base) return NumFault::Syntax;
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / base) return NumFault::Range;
    n = n * base + d;
  }
  if (underscores && !underscoreOK(whole)) return NumFault::Syntax;
  out = n;
  return NumFault::None;
}

// `s` as a signed integer that fits `int`; base prefixes and digit underscores allowed.
Result<int> parseGoInt(std::string_view s) {
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  std::uint64_t mag = 0;
  const NumFault fault = parseMagnitude(digits, mag);
  if (fault == NumFault::Syntax) return fail(expectedInteger());
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  if (fault == NumFault::Range || (!neg && mag > limit) || (neg && mag > limit + 1)) {
    return fail(integerOutOfRange());
  }
  return neg ? static_cast<int>(-static_cast<std::int64_t>(mag)) : static_cast<int>(mag);
}

// `s` as a boolean: 1, t, T, TRUE, true, True and their false counterparts.
Result<bool> parseGoBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return fail(expectedBoolean());
}

// A single byte in single quotes, as Go's %q prints a byte: 'x', '\'', '\x00'.
std::string quoteByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  std::string rune;
  if (b < 0x80) {
    rune.assign(1, c);
  } else {  // a byte above 0x7F stands for the code point of the same value
    rune.push_back(static_cast<char>(0xC0 | (b >> 6)));
    rune.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
  const std::string q = quote(rune);
  std::string inner = q.substr(1, q.size() - 2);
  if (inner == "\\\"") inner = "\"";
  if (inner == "'") inner = "\\'";
  return "'" + inner + "'";
}

std::string flagDisplayName(const Flag& f) {
  if (!f.shorthand.empty()) return "-" + f.shorthand + ", --" + f.name;
  return "--" + f.name;
}

// Stores `value` into `flag` and marks it as set; a value that does not fit the type is
// reported with the value and the flag's name.
Result<void> setFlag(Flag& flag, std::string_view value) {
  if (auto r = flag.set(value); !r) {
    return fail(errorf("invalid argument {} for {} flag: {}", quote(value),
                       quote(flagDisplayName(flag)), r.error().message()));
  }
  flag.changed = true;
  return {};
}

}  // namespace

void FlagSet::stringVar(std::string* target, std::string name, std::string shorthand,
                        std::string def, std::string usage) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = std::move(shorthand);
  f->usage = std::move(usage);
  f->defValue = std::move(def);
  f->kind = FlagKind::String;
  f->set = [target](std::string_view v) -> Result<void> {
    *target = std::string(v);
    return {};
  };
  flags_.push_back(std::move(f));
}

void FlagSet::stringVar(FlagString* target, std::string name, std::string shorthand,
                        std::string def, std::string usage) {
  stringVar(static_cast<std::string*>(target), std::move(name), std::move(shorthand),
            std::move(def), std::move(usage));
  target->bound_ = true;
  flags_.back()->set = [target](std::string_view v) -> Result<void> {
    target->assign(v);
    target->given_ = true;
    return {};
  };
}

void FlagSet::boolVar(bool* target, std::string name, std::string shorthand, bool def,
                      std::string usage) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = std::move(shorthand);
  f->usage = std::move(usage);
  f->defValue = def ? "true" : "false";
  f->kind = FlagKind::Bool;
  f->set = [target](std::string_view v) -> Result<void> {
    TRY_ASSIGN(*target, parseGoBool(v));
    return {};
  };
  flags_.push_back(std::move(f));
}

void FlagSet::intVar(int* target, std::string name, std::string shorthand, int def,
                     std::string usage) {
  *target = def;
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = std::move(shorthand);
  f->usage = std::move(usage);
  f->defValue = std::to_string(def);
  f->kind = FlagKind::Int;
  f->set = [target](std::string_view v) -> Result<void> {
    TRY_ASSIGN(*target, parseGoInt(v));
    return {};
  };
  flags_.push_back(std::move(f));
}

void FlagSet::markHidden(std::string_view name) {
  if (Flag* f = lookup(name)) f->hidden = true;
}

Flag* FlagSet::lookup(std::string_view name) {
  for (auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

const Flag* FlagSet::lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::lookupShorthand(std::string_view shorthand) {
  if (shorthand.empty()) return nullptr;
  for (auto& f : flags_) {
    if (f->shorthand == shorthand) return f.get();
  }
  return nullptr;
}

Result<std::vector<std::string>> FlagSet::parse(const std::vector<std::string>& args) {
  std::vector<std::string> positionals;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') {  // "", "-" and plain words are positional
      positionals.push_back(s);
      continue;
    }
    const bool hasNext = i + 1 < args.size();

    if (s[1] == '-') {
      if (s.size() == 2) {  // "--": the rest is positional, flag-like or not
        positionals.insert(positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                           args.end());
        break;
      }
      std::string_view name = std::string_view(s).substr(2);
      if (name[0] == '-' || name[0] == '=') return fail(errorf("bad flag syntax: {}", s));
      std::optional<std::string_view> inlineValue;
      if (auto eq = name.find('='); eq != std::string_view::npos) {
        inlineValue = name.substr(eq + 1);
        name = name.substr(0, eq);
      }
      Flag* flag = lookup(name);
      if (flag == nullptr) return fail(errorf("unknown flag: --{}", name));
      std::string_view value;
      if (inlineValue) {
        value = *inlineValue;
      } else if (flag->kind == FlagKind::Bool) {
        value = "true";  // a bool flag never takes the next word as its value
      } else if (hasNext) {
        value = args[++i];
      } else {
        return fail(errorf("flag needs an argument: {}", s));
      }
      TRY(setFlag(*flag, value));
      continue;
    }

    // One or more shorthands in a row ("-h", "-xvalue", "-x=value", "-ab").
    std::string_view shorts = std::string_view(s).substr(1);
    while (!shorts.empty()) {
      const char c = shorts[0];
      Flag* flag = lookupShorthand(std::string_view(&c, 1));
      if (flag == nullptr) {
        return fail(errorf("unknown shorthand flag: {} in -{}", quoteByte(c), shorts));
      }
      std::string_view value;
      std::string_view rest = shorts.substr(1);
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = shorts.substr(2);
        rest = {};
      } else if (flag->kind == FlagKind::Bool) {
        value = "true";
      } else if (shorts.size() > 1) {
        value = shorts.substr(1);
        rest = {};
      } else if (hasNext) {
        value = args[++i];
      } else {
        return fail(errorf("flag needs an argument: {} in -{}", quoteByte(c), shorts));
      }
      TRY(setFlag(*flag, value));
      shorts = rest;
    }
  }
  return positionals;
}

}  // namespace vexactl::platform
