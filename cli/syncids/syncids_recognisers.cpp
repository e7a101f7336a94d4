// Test recognisers: the language table and id patterns, the line scanner shared by every
// language, and the Go recogniser that reads test functions through the Go source reader.
// Patterns run in Latin-1 mode so that any byte sequence, valid UTF-8 or not, is matched
// byte for byte with ASCII classes.
#include "cli/syncids/syncids.h"
#include "platform/gosource/go_source.h"
#include "platform/os/fs.h"
#include "platform/text/line_search.h"
#include "platform/text/text.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace vexactl {
namespace {

std::unique_ptr<const re2::RE2> compile(std::string_view pattern) {
  re2::RE2::Options opts;
  opts.set_encoding(re2::RE2::Options::EncodingLatin1);
  opts.set_log_errors(false);
  auto re =
      std::make_unique<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
  // The patterns are fixed text; one that does not compile is a programming error that the
  // tests catch at once.
  if (!re->ok()) std::abort();
  return re;
}

// RE2's \s: tab, line feed, form feed, carriage return, space.
bool isRE2Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string_view skipRE2Space(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && isRE2Space(line[i])) ++i;
  return line.substr(i);
}

bool contains(std::string_view line, std::string_view lit) {
  return line.find(lit) != std::string_view::npos;
}

// Every declaration the patterns accept contains one of these; each check is a necessary
// condition of its pattern, so skipping a line that fails it never loses a match.
// A Python test's name begins with "test" after the keyword, and nothing before the keyword
// holds "def".
bool mayDeclarePython(std::string_view line) {
  const std::size_t def = line.find("def");
  return def != std::string_view::npos && line.find("test", def + 3) != std::string_view::npos;
}

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Java and C# method headers start with a modifier, a type or a name, and hold a parameter
// list "(...)".
bool mayDeclareMethod(std::string_view line) {
  std::string_view rest = skipRE2Space(line);
  if (rest.empty()) return false;
  char c = rest[0];
  if (!isWordChar(c) && c != '<' && c != '>' && c != '[' && c != ']' && c != ',') return false;
  std::size_t open = rest.find('(');
  return open != std::string_view::npos && rest.find(')', open) != std::string_view::npos;
}

// A Java header also ends the line: after ")" only a throws clause, "{" and white space.
bool mayDeclareJava(std::string_view line) {
  if (!mayDeclareMethod(line)) return false;
  std::size_t end = line.size();
  while (end > 0 && isRE2Space(line[end - 1])) --end;
  char last = end > 0 ? line[end - 1] : '\0';
  return last == ')' || last == '{' || contains(line, "throws");
}
bool mayDeclarePHP(std::string_view line) { return contains(line, "function"); }
bool mayDeclareCall(std::string_view line) {
  std::string_view rest = skipRE2Space(line);
  return !rest.empty() && (rest[0] == 't' || rest[0] == 'i');
}
bool mayDeclareGo(std::string_view line) {
  std::string_view rest = skipRE2Space(line);
  return rest.starts_with("func");
}

// Every marker the marker pattern accepts holds one of these: each attribute name but Fact and
// Theory holds "Test", and a doc comment's tag is "@test". Most comment lines hold none.
bool mayHoldMarker(std::string_view line) {
  return contains(line, "Test") || contains(line, "Fact") || contains(line, "Theory") ||
         contains(line, "@test");
}

// Every id pattern needs "vexa" in some letter case; most lines have none.
bool mayHoldID(std::string_view text) {
  for (std::size_t i = text.find_first_of("vV"); i != std::string_view::npos;
       i = text.find_first_of("vV", i + 1)) {
    if (i + 4 > text.size()) return false;
    if ((text[i + 1] | 0x20) == 'e' && (text[i + 2] | 0x20) == 'x' && (text[i + 3] | 0x20) == 'a') {
      return true;
    }
  }
  return false;
}

struct Tables {
  std::vector<std::unique_ptr<const re2::RE2>> owned;
  std::vector<langSpec> specs;
  std::vector<const re2::RE2*> ids;
  const re2::RE2* marker = nullptr;
  const re2::RE2* numeric = nullptr;
  langSpec goSpec;

  const re2::RE2* add(std::string_view pattern) {
    owned.push_back(compile(pattern));
    return owned.back().get();
  }

  Tables() {
    const re2::RE2* callPattern = add(R"re(^\s*(?:test|it)\s*(?:\.\w+)?\s*\(\s*["'`](.+?)["'`])re");
    specs = {
        {"py", {".py"}, add(R"(^\s*(?:async\s+)?def\s+(test\w*)\s*\()"), 1, mayDeclarePython, true},
        {"java",
         {".java"},
         add(R"(^\s*(?:public|protected|private|\s)*\s*(?:void|[\w<>\[\],\s]+)\s+(\w+)\s*\([^)]*\)\s*(?:throws[\w\s,.]*)?\{?\s*$)"),
         1,
         mayDeclareJava,
         true},
        {"cs",
         {".cs"},
         add(R"(^\s*(?:public|internal|protected|private|\s)*\s*(?:async\s+)?(?:void|Task|[\w<>\[\],\s]+)\s+(\w+)\s*\([^)]*\))"),
         1,
         mayDeclareMethod,
         true},
        {"php",
         {".php"},
         add(R"(^\s*(?:public|protected|private|\s)*\s*function\s+(\w+)\s*\()"),
         1,
         mayDeclarePHP,
         true},
        {"ts", {".ts", ".tsx"}, callPattern, 1, mayDeclareCall},
        {"js", {".js", ".jsx", ".mjs"}, callPattern, 1, mayDeclareCall},
    };
    for (std::string_view p : {
             R"(@vexa\.id\(\s*["']([\w:-]+)["'])",
             R"(@pytest\.mark\.vexa_id\(\s*["']?([\w:-]+))",
             R"(#\[\s*VexaId\s*\(\s*["']?([\w:-]+))",
             R"(@vexaId\s+([\w:-]+))",
             R"(@VexaId\s*\(\s*["']?([\w:-]+))",
             R"(\[\s*VexaId\s*\(\s*["']?([\w:-]+))",
             R"(//\s*vexa:\s*([\w:-]+))",
             R"((?:\[|@)VEXA[-:]([\w]+)\]?)",
         }) {
      ids.push_back(add(p));
    }
    marker = add(
        R"(@(Test|ParameterizedTest|TestTemplate|RepeatedTest|Fact|Theory|TestMethod|TestCase)\b|\[\s*(Test|Fact|Theory|TestMethod|TestCase)\b|#\[\s*Test\b|/\*\*[\s\S]*@test)");
    numeric = add(R"(^VEXA-(\d+)$)");
    goSpec = {"go", {".go"}, add(R"(^\s*func\s+(Test\w+)\s*\()"), 1, mayDeclareGo, true};
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// A text every line that `lang`'s pattern can match contains; lines without it are passed
// over without being looked at. Each is a necessary condition of the language's `mayDeclare`
// check or of its pattern.
std::string_view anchorFor(std::string_view lang) {
  if (lang == "py") return "def";
  if (lang == "php") return "function";
  if (lang == "go") return "func";
  return "(";
}

// Calls `f` on each line above the one that starts at offset `start` of `content`, nearest
// first, until `f` returns true; lines are split at line feeds as the scanner splits them.
template <typename F>
void eachLineAbove(std::string_view content, std::size_t start, F f) {
  std::size_t end = start;
  while (end > 0) {
    std::size_t lineEnd = end - 1;  // the line feed that ends the line above
    std::size_t from = lineEnd == 0 ? std::string_view::npos : content.rfind('\n', lineEnd - 1);
    from = from == std::string_view::npos ? 0 : from + 1;
    if (f(content.substr(from, lineEnd - from))) return;
    end = from;
  }
}

std::string_view trimTrailingCR(std::string_view s) {
  while (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  return s;
}

bool startsWithLowerTest(std::string_view name) {
  if (name.size() < 4) return false;
  return (name[0] | 0x20) == 't' && (name[1] | 0x20) == 'e' && (name[2] | 0x20) == 's' &&
         (name[3] | 0x20) == 't';
}

// Makes the records of one file; the file's two paths are made with its first record and shared
// by the others.
class recordMaker {
 public:
  recordMaker(const std::string& absPath, const std::string& relPath, std::string_view lang)
      : absPath_(absPath), relPath_(relPath), lang_(lang) {}

  syncItem make(std::string id, std::string_view name, int line) {
    if (!file_) {
      file_ = sharedPath(absPath_);
      rel_ = sharedPath(relPath_);
    }
    syncItem it;
    it.ExternalID = std::move(id);
    it.Name = std::string(name);
    it.Rel = rel_;
    it.File = file_;
    it.Line = line;
    it.lang = lang_;
    return it;
  }

 private:
  const std::string& absPath_;
  const std::string& relPath_;
  std::string_view lang_;
  sharedPath file_;
  sharedPath rel_;
};

}  // namespace

const std::string& sharedPath::emptyPath() {
  static const std::string empty;
  return empty;
}

std::ostream& operator<<(std::ostream& os, const sharedPath& p) { return os << p.str(); }

std::string syncItem::signature() const {
  if (!Rel) return {};
  std::string s;
  s.reserve(Rel.str().size() + 2 + Name.size());
  s.append(Rel.str()).append("::").append(Name);
  return s;
}

std::string syncItem::key() const {
  if (!ExternalID.empty()) return ExternalID;
  if (Rel) return signature();
  return Name;
}

const std::vector<langSpec>& langSpecs() { return tables().specs; }
const std::vector<const re2::RE2*>& idPatterns() { return tables().ids; }
const re2::RE2& testMarkerPattern() { return *tables().marker; }

bool isTestMarker(std::string_view line) {
  return mayHoldMarker(line) &&
         re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *tables().marker);
}
const re2::RE2& numericIDPattern() { return *tables().numeric; }

std::string normalizeID(std::string_view id) {
  std::string_view t = platform::trimSpace(id);
  if (t.empty()) return {};
  if (std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "VEXA-" + std::string(t);
  }
  return std::string(t);
}

std::string extractVexaID(std::string_view text) {
  if (!mayHoldID(text)) return {};
  re2::StringPiece sp(text.data(), text.size());
  re2::StringPiece group[2];
  for (const re2::RE2* re : tables().ids) {
    if (re->Match(sp, 0, sp.size(), re2::RE2::UNANCHORED, group, 2)) {
      return normalizeID(std::string_view(group[1].data(), group[1].size()));
    }
  }
  return {};
}

bool isDecoration(std::string_view line) {
  std::string_view t = platform::trimSpace(line);
  if (t.empty()) return false;
  return t[0] == '@' || t[0] == '#' || t[0] == '[' || t[0] == '*' || t.starts_with("//") ||
         t.starts_with("/*");
}

bool annotatedAbove(std::span<const std::string_view> lines, std::size_t i,
                    const re2::RE2& pattern) {
  for (std::size_t j = i; j-- > 0;) {
    if (!isDecoration(lines[j])) return false;
    if (re2::RE2::PartialMatch(re2::StringPiece(lines[j].data(), lines[j].size()), pattern)) {
      return true;
    }
  }
  return false;
}

std::string scanAboveForID(std::span<const std::string_view> lines, std::size_t i) {
  for (std::size_t j = i; j-- > 0;) {
    if (!isDecoration(lines[j])) return {};
    if (std::string id = extractVexaID(lines[j]); !id.empty()) return id;
  }
  return {};
}

std::string_view nameBeforeParen(std::string_view line) {
  // The pattern's \s and \w, as RE2 has them.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  auto word = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  std::size_t end = line.find('(');
  if (end == std::string_view::npos) return {};
  while (end > 0 && space(line[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && word(line[start - 1])) --start;
  return line.substr(start, end - start);
}

std::vector<syncItem> scanLinesSpec(std::string_view content, const std::string& absPath,
                                    const std::string& relPath, const std::string& lang,
                                    const langSpec& spec, bool requireMarker) {
  std::vector<syncItem> items;
  const int groups = spec.nameGroup + 1;
  std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups));
  recordMaker records(absPath, relPath, spec.lang);
  // The decoration block above a declaration, read upwards from the declaration's line.
  auto markedAbove = [&](std::size_t lineStart) {
    bool found = false;
    eachLineAbove(content, lineStart, [&](std::string_view above) {
      if (!isDecoration(above)) return true;
      found = isTestMarker(above);
      return found;
    });
    return found;
  };
  auto idAbove = [&](std::size_t lineStart) {
    std::string id;
    eachLineAbove(content, lineStart, [&](std::string_view above) {
      if (!isDecoration(above)) return true;
      id = extractVexaID(above);
      return !id.empty();
    });
    return id;
  };
  // Checks the line [start, end) of `content`, line number `lineNo`, and records its test.
  auto examine = [&](std::size_t start, std::size_t end, std::size_t lineNo) {
    std::string_view line = trimTrailingCR(content.substr(start, end - start));
    if (!spec.mayDeclare(line)) return;
    // A required marker is looked for first: it is cheaper than either search of the pattern
    // (the line above is rarely a decoration at all), and most methods of a test file that
    // are not tests lack it.
    if (requireMarker && !markedAbove(start)) return;
    re2::StringPiece sp(line.data(), line.size());
    // Without capture groups RE2 decides with its DFA alone; the slower submatch search then
    // runs only on the few lines that are declarations.
    if (!re2::RE2::PartialMatch(sp, *spec.testPattern)) return;
    std::string_view name;
    if (spec.nameBeforeParen) {
      name = nameBeforeParen(line);
    } else {
      if (!spec.testPattern->Match(sp, 0, sp.size(), re2::RE2::UNANCHORED, match.data(), groups)) {
        return;
      }
      const re2::StringPiece& g = match[static_cast<std::size_t>(spec.nameGroup)];
      name = std::string_view(g.data(), g.size());
    }
    if (lang == "php" && !startsWithLowerTest(name) && !markedAbove(start)) return;
    std::string id = extractVexaID(line);
    if (id.empty()) id = idAbove(start);
    items.push_back(records.make(std::move(id), name, static_cast<int>(lineNo)));
  };
  // Only the lines holding the anchor are examined.
  platform::LinesHolding lines(content, anchorFor(lang));
  platform::TextLine line;
  while (lines.next(&line)) examine(line.start, line.end, line.number);
  return items;
}

std::vector<syncItem> collectRegexGo(std::string_view content, const std::string& absPath,
                                     const std::string& relPath) {
  return scanLinesSpec(content, absPath, relPath, "go", tables().goSpec, false);
}

namespace {

std::vector<syncItem> collectGoContent(std::string_view content, const std::string& absPath,
                                       const std::string& relPath) {
  auto file = platform::parseGoSource(content);
  if (!file) return collectRegexGo(content, absPath, relPath);
  std::vector<syncItem> items;
  recordMaker records(absPath, relPath, tables().goSpec.lang);
  for (const auto& fn : file->funcs) {
    if (fn.hasReceiver || !fn.name.starts_with("Test")) continue;
    std::string id;
    for (const auto& comment : fn.doc) {
      id = extractVexaID(comment);
      if (!id.empty()) break;
    }
    items.push_back(records.make(std::move(id), fn.name, fn.line));
  }
  return items;
}

std::vector<syncItem> collectRegexContent(std::string_view content, const std::string& absPath,
                                          const std::string& relPath, const std::string& lang) {
  const auto& specs = langSpecs();
  auto spec =
      std::find_if(specs.begin(), specs.end(), [&](const langSpec& s) { return s.lang == lang; });
  if (spec == specs.end()) return {};
  bool requireMarker = lang == "java" || lang == "cs";
  return scanLinesSpec(content, absPath, relPath, lang, *spec, requireMarker);
}

}  // namespace

Result<std::vector<syncItem>> collectGo(const std::string& absPath, const std::string& relPath) {
  TRY_ASSIGN(auto content, platform::readFile(absPath));
  return collectGoContent(content, absPath, relPath);
}

Result<std::vector<syncItem>> collectRegex(const std::string& absPath, const std::string& relPath,
                                           const std::string& lang) {
  TRY_ASSIGN(auto content, platform::readFile(absPath));
  return collectRegexContent(content, absPath, relPath, lang);
}

std::vector<syncItem> collectFromContent(std::string_view content, const std::string& absPath,
                                         const std::string& relPath, const std::string& lang) {
  if (lang == "go") return collectGoContent(content, absPath, relPath);
  return collectRegexContent(content, absPath, relPath, lang);
}

Result<std::vector<syncItem>> collectFromFile(const std::string& absPath,
                                              const std::string& relPath, const std::string& lang) {
  if (lang == "go") return collectGo(absPath, relPath);
  return collectRegex(absPath, relPath, lang);
}

}  // namespace vexactl
