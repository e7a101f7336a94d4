// The id pinning writer. Files are edited bottom-up so that an insertion never moves a line
// that a later write refers to, and each file is replaced in one atomic step.
#include "cli/syncids/id_writer.h"

#include "platform/os/fs.h"

#include <re2/re2.h>

#include <algorithm>

namespace vexactl {
namespace {

// Ids are written into source code, so only ids the recognisers read back unchanged are
// written: letters, digits, "_", ":" and "-". Anything else coming from the service (quotes,
// line breaks, brackets) could turn the annotation into code.
bool writableID(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '-';
  });
}

// Keeps empty pieces, so the result always has at least one element: "a\n\nb" gives "a", "", "b",
// and a text that ends in `sep` gives a last empty piece, which `applyVexaIDWrites` relies on.
std::vector<std::string> splitAt(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, p - start));
    start = p + 1;
  }
}

// Drops a '\r' only when '\n' follows it; a lone '\r' stays part of its line.
std::string replaceCRLF(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::string vexaAnnotation(std::string_view lang, std::string_view id, std::string_view indent) {
  std::string digits;
  // `digits` is filled only on a match: "VEXA-42" gives 42, so Java gets @VexaId(42) and Go
  // //vexa:42, while an id such as "abc" is quoted, or written bare for Go. Python takes the full
  // id in either case.
  bool numeric =
      re2::RE2::FullMatch(re2::StringPiece(id.data(), id.size()), numericIDPattern(), &digits);
  std::string shortForm = numeric ? digits : "\"" + std::string(id) + "\"";
  std::string out(indent);
  if (lang == "py") {
    out += "@vexa.id(\"" + std::string(id) + "\")";
  } else if (lang == "java") {
    out += "@VexaId(" + shortForm + ")";
  } else if (lang == "cs") {
    out += "[VexaId(" + shortForm + ")]";
  } else if (lang == "php") {
    out += "#[VexaId(" + shortForm + ")]";
  } else if (lang == "go") {
    out += "//vexa:" + (numeric ? digits : std::string(id));
  } else {
    out += "// @VexaId(" + shortForm + ")";
  }
  return out;
}

// `index` must be below `lines.size()`. The walk upwards ends at the first line that is not
// decoration, so an id belonging to an earlier test is not taken for this one.
bool vexaIDAlreadyAbove(std::span<const std::string> lines, std::size_t index) {
  if (!extractVexaID(lines[index]).empty()) return true;
  for (std::size_t j = index; j-- > 0;) {
    if (!isDecoration(lines[j])) return false;
    if (!extractVexaID(lines[j]).empty()) return true;
  }
  return false;
}

Result<int> applyVexaIDWrites(const std::string& path, std::vector<idWrite> writes) {
  TRY_ASSIGN(auto content, platform::readFile(path));
  // One CRLF anywhere makes the whole file be written back with CRLF, so mixed endings come out
  // uniform.
  const bool crlf = content.find("\r\n") != std::string::npos;
  const bool finalEOL = !content.empty() && content.back() == '\n';

  std::vector<std::string> lines = splitAt(replaceCRLF(content), '\n');
  // The final line feed left an empty last piece; kept, it would become an extra blank line once
  // the ending is added again below.
  if (finalEOL) lines.pop_back();

  // Two writes for the same line keep their given order: the first is inserted at that index, and
  // the second then finds that annotation there and is skipped.
  std::stable_sort(writes.begin(), writes.end(),
                   [](const idWrite& a, const idWrite& b) { return a.line > b.line; });
  int count = 0;
  for (const auto& w : writes) {
    long long index = static_cast<long long>(w.line) - 1;
    if (index < 0 || index >= static_cast<long long>(lines.size())) continue;
    auto at = static_cast<std::size_t>(index);
    if (!writableID(w.id) || vexaIDAlreadyAbove(lines, at)) continue;
    const std::string& decl = lines[at];
    // Copied out before the insertion below, which invalidates `decl`.
    std::string indent = decl.substr(0, decl.find_first_not_of(" \t"));
    std::vector<std::string> added = splitAt(vexaAnnotation(w.lang, w.id, indent), '\n');
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
    ++count;
  }

  const std::string_view eol = crlf ? "\r\n" : "\n";
  std::string out;
  out.reserve(content.size() + static_cast<std::size_t>(count) * 32);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += eol;
    out += lines[i];
  }
  if (finalEOL) out += eol;
  TRY(atomicWriteFile(path, out));
  return count;
}

Result<int> pinAssignedIDs(const std::vector<syncItem>& items,
                           const std::map<std::string, syncMapEntry>& map,
                           const std::vector<orphanEntry>& /*orphans*/) {
  // Grouped so that each file is edited in one pass: line numbers refer to the file as scanned,
  // and a second pass would meet lines already shifted by the first. Files are handled in path
  // order.
  std::map<std::string, std::vector<idWrite>> byFile;
  for (const auto& it : items) {
    if (!it.ExternalID.empty()) continue;
    auto entry = map.find(it.key());
    if (entry == map.end() || entry->second.AssignedID.empty()) continue;
    byFile[it.File].push_back(idWrite{it.Line, entry->second.AssignedID, std::string(it.lang)});
  }
  int total = 0;
  for (auto& [file, writes] : byFile) {
    auto n = applyVexaIDWrites(file, std::move(writes));
    if (!n) return platform::fail(platform::wrap(file, n.error()));
    total += *n;
  }
  return total;
}

}  // namespace vexactl
