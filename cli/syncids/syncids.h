// Test-id synchronisation: the record of a test collected from source code, the tables and
// recognisers that find tests and their Vexa ids in seven languages, the walk over a source
// tree, and the sync-ids exchange with its diff.
#pragma once

#include "cli/config/config.h"
#include "platform/base/error.h"
#include "platform/formats/json.h"
#include "platform/net/http.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vexactl {

using platform::Error;
using platform::Result;

// A file's path shared by the records of its tests: a tree of tens of thousands of tests holds
// each path once, and copying a record copies a pointer.
class sharedPath {
 public:
  sharedPath() = default;
  // Not explicit, so a record can be given a path directly; a scan makes one per file.
  sharedPath(std::string path) : p_(std::make_shared<const std::string>(std::move(path))) {}
  sharedPath(const char* path) : sharedPath(std::string(path)) {}

  // True when a path was given, even an empty one.
  explicit operator bool() const { return p_ != nullptr; }
  bool empty() const { return !p_ || p_->empty(); }
  const std::string& str() const { return p_ ? *p_ : emptyPath(); }
  operator const std::string&() const { return str(); }

  friend bool operator==(const sharedPath& a, std::string_view b) { return a.str() == b; }
  friend std::ostream& operator<<(std::ostream& os, const sharedPath& p);

 private:
  static const std::string& emptyPath();
  std::shared_ptr<const std::string> p_;
};

// One test found in a source file.
struct syncItem {
  std::string ExternalID;  // normalised Vexa id written next to the test; "" when none
  std::string Name;        // function or method name; the title for `test`/`it` calls
  sharedPath Rel;          // path relative to the scanned root, '/' between names; none for a
                           // record without a signature
  sharedPath File;         // absolute path of the file
  int Line = 0;            // 1-based line of the declaration
  std::string_view lang;   // language code, from the language table (which is never freed)

  // `Rel`, "::", `Name`; "" without `Rel`. Made when asked for: the request writes its pieces,
  // so a tree of tens of thousands of tests does not hold every signature as well.
  std::string signature() const;
  // The first non-empty of `ExternalID`, `signature()` and `Name`: the key of the service's
  // map.
  std::string key() const;
};

// A row of the language table.
struct langSpec {
  std::string lang;
  std::vector<std::string> extensions;  // lower case, with their dot
  const re2::RE2* testPattern = nullptr;
  int nameGroup = 1;
  // A cheap check every line that `testPattern` can match passes; lines failing it are never
  // given to the pattern.
  bool (*mayDeclare)(std::string_view line) = nullptr;
  // True when, in every line `testPattern` matches, the name group is the run of word
  // characters that ends just before the line's first '(' (spaces between them aside): the
  // pattern allows no '(' before the group and only spaces after it. The name is then read
  // off the matched line instead of by a search for the group.
  bool nameBeforeParen = false;
};
// The name group of `line`, which a pattern with `nameBeforeParen` matched.
std::string_view nameBeforeParen(std::string_view line);

// ---- tables (compiled once, on first use) ----

// The six language rows in table order: py, java, cs, php, ts, js.
const std::vector<langSpec>& langSpecs();
// The patterns that find a Vexa id in a line, in the order they are tried.
const std::vector<const re2::RE2*>& idPatterns();
// Tells that a decoration line marks a test (@Test, [Fact], #[Test], /** @test ...).
const re2::RE2& testMarkerPattern();
// True when `line` holds a test marker (matches `testMarkerPattern`), most lines being passed
// over without running the pattern.
bool isTestMarker(std::string_view line);
// "^VEXA-(\d+)$": the canonical numeric id.
const re2::RE2& numericIDPattern();

// ---- recognisers ----

// Records of the file `absPath` (shown as `relPath`) in language `lang`; fails when it
// cannot be read.
Result<std::vector<syncItem>> collectFromFile(const std::string& absPath,
                                              const std::string& relPath, const std::string& lang);
// Records of the source text `content` of the file `absPath` (shown as `relPath`) in language
// `lang`, as `collectFromFile` finds them once the file is read.
std::vector<syncItem> collectFromContent(std::string_view content, const std::string& absPath,
                                         const std::string& relPath, const std::string& lang);
// Top-level test functions of the Go file `absPath`; a file that does not parse goes to the
// line scanner without a warning.
Result<std::vector<syncItem>> collectGo(const std::string& absPath, const std::string& relPath);
// The line scanner for Go `content` (functions named Test plus at least one character).
std::vector<syncItem> collectRegexGo(std::string_view content, const std::string& absPath,
                                     const std::string& relPath);
// Reads `absPath` and runs the line scanner of language `lang` over it.
Result<std::vector<syncItem>> collectRegex(const std::string& absPath, const std::string& relPath,
                                           const std::string& lang);
// Records of the declarations in `content` that `spec` recognises, language `lang`; with
// `requireMarker` a declaration counts only below a test marker.
std::vector<syncItem> scanLinesSpec(std::string_view content, const std::string& absPath,
                                    const std::string& relPath, const std::string& lang,
                                    const langSpec& spec, bool requireMarker);

// True when `line` belongs to the block of annotations and comments above a declaration.
bool isDecoration(std::string_view line);
// True when a line of the decoration block above `lines[i]` matches `pattern`.
bool annotatedAbove(std::span<const std::string_view> lines, std::size_t i,
                    const re2::RE2& pattern);
// The id nearest to `lines[i]` in its decoration block, or "".
std::string scanAboveForID(std::span<const std::string_view> lines, std::size_t i);
// The normalised id the first matching id pattern finds in `text`, or "".
std::string extractVexaID(std::string_view text);
// `id` trimmed; all digits become "VEXA-" followed by them.
std::string normalizeID(std::string_view id);

// ---- source scanning ----

// Directory names that are never entered (exact, case-sensitive).
const std::set<std::string, std::less<>>& skippedDirs();
// The language code of `path`, or "" for a file that is not scanned.
std::string langForFile(std::string_view path);
// The items of a sync-ids request body as JSON objects, in the pieces they were rendered in
// (a scan renders each batch of files on the worker that scanned it): joined by commas, in
// order, they are the body's "items" array.
struct syncBodyItems {
  std::vector<std::string> pieces;  // none empty
  std::uint64_t bytes = 0;          // the pieces' total length
  // Adds `piece` (made by `appendSyncItemsJSON`) unless it is empty.
  void add(std::string piece);
};
// Appends the JSON objects of `items` to `out`, a comma before each unless `out` is empty.
void appendSyncItemsJSON(std::string& out, std::span<const syncItem> items);

// The tests below `root` (made absolute), restricted to language `lang` unless it is empty,
// in walk order. Unreadable files are reported as warnings on `warnings` (none when null);
// a walk error ends the collection. With `body`, the records are also rendered into it, as
// the request body gives them, while the tree is scanned.
Result<std::vector<syncItem>> collectTests(const std::string& root, const std::string& lang,
                                           std::ostream* warnings, syncBodyItems* body = nullptr);

// ---- the exchange ----

// One entry of the service's map.
struct syncMapEntry {
  long long AutotestID = 0;
  std::string AssignedID;
  std::vector<long long> CaseIDs;
  bool Created = false;
};

// An autotest of the space that no collected test refers to.
struct orphanEntry {
  long long AutotestID = 0;
  std::string ExternalID;  // absent, null and "" alike
  std::string Name;
};

// The service's answer: map keyed by `syncItem::key` and the orphans.
struct syncResult {
  std::map<std::string, syncMapEntry> map;
  std::vector<orphanEntry> orphans;
};

// The request body: token, space id, the create flag `create` and every item of `items`,
// as one compact JSON object.
std::string encodeSyncRequest(const connection& conn, bool create,
                              const std::vector<syncItem>& items);
// The same body as a source for the request.
std::shared_ptr<const platform::HttpBodySource> syncRequestBody(const connection& conn, bool create,
                                                                const std::vector<syncItem>& items);
// The body whose items `items` holds, rendered already.
std::shared_ptr<const platform::HttpBodySource> syncRequestBody(
    const connection& conn, bool create, std::shared_ptr<const syncBodyItems> items);
// Reads the response body `body`; fails with "cannot parse response: %w (body: %s)".
Result<syncResult> decodeSyncResponse(std::string_view body);
// Bytes of answer accepted per test sent to sync-ids; the bound is never below 2 MiB.
inline constexpr std::size_t kSyncResponseBytesPerItem = 512;
// The largest sync-ids answer accepted for `itemCount` tests sent.
std::size_t syncResponseLimit(std::size_t itemCount);
// Sends `items` with `create` to POST /api/autotests/sync-ids of `conn` through `client`,
// interruptible by Ctrl-C; returns the map and the orphans. `rendered`, when given, holds
// `items` rendered by `collectTests`.
Result<syncResult> postSyncIDs(platform::httpDoer& client, const std::vector<syncItem>& items,
                               bool create, const connection& conn,
                               std::shared_ptr<const syncBodyItems> rendered = nullptr);
// Prints the assigned tests, the tests without id and the orphans of `items`, `map` and
// `orphans` to `out`; true when a test lacks an id or an orphan exists.
bool printSyncDiff(const std::vector<syncItem>& items,
                   const std::map<std::string, syncMapEntry>& map,
                   const std::vector<orphanEntry>& orphans, std::ostream& out);

// Sets the "assigned", "withoutId" and "orphans" members of `fields` from `items`, `map` and
// `orphans`, each list in collection (or answer) order.
void syncOutputFields(const std::vector<syncItem>& items,
                      const std::map<std::string, syncMapEntry>& map,
                      const std::vector<orphanEntry>& orphans, platform::OrderedJson& fields);

}  // namespace vexactl
