// File patterns matched element by element against a walk of the pattern's fixed start.
#include "platform/os/glob.h"

#include "platform/os/fs.h"

#include <algorithm>

namespace vexactl::platform {
namespace {

// Empty pieces are dropped, so "/a//b/" gives "a" and "b" and a leading or trailing "/" leaves no
// trace. The views point into the text behind `s`, which must outlive them.
std::vector<std::string_view> elements(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('/', start);
    if (end == std::string_view::npos) end = s.size();
    if (end > start) out.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Matches one "[...]" class at `p` (just past "[") against `c`; advances `p` past "]". A class
// without its closing "]" matches the character "[" only, as a plain character.
bool matchClass(std::string_view pat, std::size_t& p, char c, bool& ok) {
  // Scans with a copy, so `p` stays just past "[" when no closing "]" turns up and the caller then
  // steps over the "[" alone.
  std::size_t i = p;
  bool negate = i < pat.size() && (pat[i] == '!' || pat[i] == '^');
  if (negate) ++i;
  bool found = false;
  bool first = true;
  // A "]" in first place is a member, not the end: "[]a]" matches "]" or "a".
  while (i < pat.size() && (pat[i] != ']' || first)) {
    first = false;
    char lo = pat[i];
    char hi = lo;
    // "-" makes a range only between two members; in "[a-]" it stands for itself. A reversed range
    // such as "[c-a]" matches nothing.
    if (i + 2 < pat.size() && pat[i + 1] == '-' && pat[i + 2] != ']') {
      hi = pat[i + 2];
      i += 2;
    }
    if (lo <= c && c <= hi) found = true;
    ++i;
  }
  if (i >= pat.size()) {
    ok = false;
    return c == '[';
  }
  p = i + 1;
  ok = true;
  return found != negate;
}

// One element `name` against one pattern element `pat` (no "/" in either).
bool matchElement(std::string_view pat, std::string_view name) {
  // The pattern must spell out a leading "." as its own first character; "[.]x" does not match
  // ".x".
  if (!name.empty() && name[0] == '.' && (pat.empty() || pat[0] != '.')) return false;
  // `starP` and `starN` remember the last "*" and where its match ends. On a mismatch that "*"
  // takes one more character and matching resumes after it: "*ab" against "aab" fails at the
  // second "a", then succeeds with "*" holding the first. Earlier stars need no retry, since the
  // last one can absorb any extra characters.
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      starP = ++p;
      starN = n;
      continue;
    }
    if (p < pat.size()) {
      bool matched = false;
      std::size_t next = p + 1;
      if (pat[p] == '?') {
        matched = true;
      } else if (pat[p] == '[') {
        bool wellFormed = false;
        std::size_t q = p + 1;
        matched = matchClass(pat, q, name[n], wellFormed);
        if (wellFormed) next = q;
      } else {
        matched = pat[p] == name[n];
      }
      if (matched) {
        p = next;
        ++n;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    p = starP;
    n = ++starN;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// Compares `pat` from `i` on with `name` from `j` on; both must run out together.
bool matchElements(const std::vector<std::string_view>& pat, std::size_t i,
                   const std::vector<std::string_view>& name, std::size_t j) {
  if (i == pat.size()) return j == name.size();
  if (pat[i] == "**") {
    for (std::size_t k = j; k <= name.size(); ++k) {
      // "**" never enters hidden directories.
      if (k > j && !name[k - 1].empty() && name[k - 1][0] == '.') return false;
      if (matchElements(pat, i + 1, name, k)) return true;
    }
    return false;
  }
  if (j == name.size() || !matchElement(pat[i], name[j])) return false;
  return matchElements(pat, i + 1, name, j + 1);
}

}  // namespace

bool isPattern(std::string_view path) {
  return path.find_first_of("*?[") != std::string_view::npos;
}

bool matchPattern(std::string_view pattern, std::string_view name) {
  return matchElements(elements(pattern), 0, elements(name), 0);
}

Result<std::vector<std::string>> expandPattern(std::string_view pattern) {
  std::string pat(pattern);
  // From here on a backslash separates elements, so it cannot escape a wildcard.
  std::replace(pat.begin(), pat.end(), '\\', '/');
  // The fixed start: every element before the first one with a wildcard.
  std::size_t wild = pat.find_first_of("*?[");
  if (wild == std::string::npos) {
    // This status follows links, so a link named outright is listed if its target exists, unlike
    // links met in the walk below.
    if (statPath(pat)) return std::vector<std::string>{pat};
    return std::vector<std::string>{};
  }
  std::size_t cut = pat.rfind('/', wild);
  std::string root(".");
  if (cut == 0) {
    root.assign(1, '/');
  } else if (cut != std::string::npos) {
    root.assign(pat, 0, cut);
  }
  std::string rest = cut == std::string::npos ? pat : pat.substr(cut + 1);
  auto restElements = elements(rest);
  const bool deep = std::find(restElements.begin(), restElements.end(), "**") != restElements.end();

  std::vector<std::string> out;
  auto walked = walk(root, [&](const std::string& p, const FileInfo& fi, const Error* err) {
    // The start is never a result itself. If it cannot be listed, that second call is passed over
    // here too, and the list stays empty.
    if (p == root) return WalkAction::Continue;
    std::string_view rel(p);
    rel.remove_prefix(std::min(rel.size(), root == "/" ? 1 : root.size() + 1));
    // Links are left out, as a directory's walk leaves them out of an archive.
    if (err != nullptr || fi.type == FileType::Symlink) return WalkAction::Continue;
    if (matchPattern(rest, rel)) {
      out.push_back(root == "." && !pattern.starts_with("./") ? std::string(rel) : p);
      return fi.type == FileType::Directory ? WalkAction::SkipDir : WalkAction::Continue;
    }
    if (fi.type == FileType::Directory && !deep && elements(rel).size() >= restElements.size()) {
      return WalkAction::SkipDir;
    }
    return WalkAction::Continue;
  });
  if (!walked && !isNotExist(walked.error())) return fail(walked.error());
  return out;
}

}  // namespace vexactl::platform
