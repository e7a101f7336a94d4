// The sync-ids command: collects the tests of a source tree, sends them to the service in one
// request, and either prints the diff as a CI gate (exit status 3 on discrepancies) or pins
// the assigned ids into the sources.
#include "cli/commands.h"
#include "cli/config/config.h"
#include "cli/exit_error.h"
#include "cli/report_output/report_output.h"
#include "cli/service/service_client.h"
#include "cli/syncids/id_writer.h"
#include "cli/syncids/syncids.h"
#include "platform/base/scope.h"
#include "platform/formats/json.h"
#include "platform/formats/json_reader.h"
#include "platform/os/startup.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

namespace vexactl {
namespace {

using platform::Json;
using platform::JsonKind;
using platform::JsonWording;

constexpr const char* kSyncPath = "/api/autotests/sync-ids";

// The command's flag targets; the run works on a resolved copy of `conn`.
struct syncIDsOptions {
  connection conn;
  std::string dir = ".";
  std::string lang;
  bool updateIDs = false;
  bool create = false;
  outputFlags output;
};

// The decoder's name for `v`'s kind; a fractional number shows its value.
std::string decoderKindName(const Json& v) {
  if (v.is_number_float()) return fmt::format("number {}", v.dump());
  return std::string(platform::jsonKindName(platform::jsonKind(v), JsonWording::TypeName));
}

Error typeError(const Json& v, std::string_view field, std::string_view want) {
  return platform::errorf("json: cannot unmarshal {} into field {} of type {}", decoderKindName(v),
                          field, want);
}

// `typeError` for the scalar fields the typed reader fills: integers are 64-bit.
Error fieldTypeError(std::string_view field, const Json& found, JsonKind want) {
  return typeError(
      found, field,
      want == JsonKind::Number ? "int64" : platform::jsonKindName(want, JsonWording::TypeName));
}

Result<syncResult> decodeSyncValue(const Json& doc) {
  syncResult res;
  if (doc.is_null()) return res;
  if (!doc.is_object()) return platform::fail(typeError(doc, "(root)", "syncResponse"));
  if (const Json* m = platform::member(doc, "map"); m != nullptr && !m->is_null()) {
    if (!m->is_object()) return platform::fail(typeError(*m, "map", "map[string]syncMapEntry"));
    for (const auto& [key, v] : m->items()) {
      syncMapEntry e;
      if (!v.is_null()) {
        if (!v.is_object()) return platform::fail(typeError(v, "map", "syncMapEntry"));
        TRY(platform::readJSONInteger(v, "autotestId", "map.autotestId", e.AutotestID,
                                      fieldTypeError));
        TRY(platform::readJSONString(v, "assignedId", "map.assignedId", e.AssignedID,
                                     fieldTypeError));
        if (const Json* c = platform::member(v, "caseIds"); c != nullptr && !c->is_null()) {
          if (!c->is_array()) return platform::fail(typeError(*c, "map.caseIds", "[]int64"));
          for (const auto& id : *c) {
            if (!id.is_number_integer()) {
              return platform::fail(typeError(id, "map.caseIds", "int64"));
            }
            e.CaseIDs.push_back(id.get<long long>());
          }
        }
        TRY(platform::readJSONBool(v, "created", "map.created", e.Created, fieldTypeError));
      }
      res.map[key] = std::move(e);
    }
  }
  if (const Json* o = platform::member(doc, "orphans"); o != nullptr && !o->is_null()) {
    if (!o->is_array()) return platform::fail(typeError(*o, "orphans", "[]orphanEntry"));
    for (const auto& v : *o) {
      orphanEntry e;
      if (!v.is_null()) {
        if (!v.is_object()) return platform::fail(typeError(v, "orphans", "orphanEntry"));
        TRY(platform::readJSONInteger(v, "autotestId", "orphans.autotestId", e.AutotestID,
                                      fieldTypeError));
        TRY(platform::readJSONString(v, "externalId", "orphans.externalId", e.ExternalID,
                                     fieldTypeError));
        TRY(platform::readJSONString(v, "name", "orphans.name", e.Name, fieldTypeError));
      }
      res.orphans.push_back(std::move(e));
    }
  }
  return res;
}

// The lines of one section of the diff. A test's line is kept as its record (and the answer's
// entry), and its text is put together from their strings only as it is compared and written:
// a tree of tens of thousands of tests would otherwise hold its diff text, or the pieces of
// each line, a second time.
class diffLines {
 public:
  void reserve(std::size_t lines) { lines_.reserve(lines); }
  // The line of test `it`: "  NAME → ID" (and " (created)") with the answer's `entry`,
  // "  NAME [KEY]" without one. Both must outlive this object.
  void addTest(const syncItem& it, const syncMapEntry* entry) {
    withPrefix(lines_.emplace_back(line{&it, entry, {}}));
  }
  // A line of the text `text`, kept here.
  void addText(std::string text) {
    withPrefix(lines_.emplace_back(line{nullptr, nullptr, kept_.emplace_back(std::move(text))}));
  }
  bool empty() const { return lines_.empty(); }
  std::size_t size() const { return lines_.size(); }
  // Sorts the lines by their text and writes them to `out`, each followed by a line feed,
  // through `buf`, which is written out whenever it passes `chunk` bytes.
  void writeSorted(std::string& buf, std::size_t chunk, std::ostream& out) {
    std::sort(lines_.begin(), lines_.end(), less);
    for (const line& l : lines_) {
      pieces p = piecesOf(l);
      for (std::size_t i = 0; i < p.count; ++i) buf.append(p.parts[i]);
      buf += '\n';
      if (buf.size() >= chunk) {
        out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
        buf.clear();
      }
    }
  }

 private:
  struct line {
    const syncItem* item;
    const syncMapEntry* entry;
    std::string_view text;  // the whole line, for a line of text
    // The line's first 16 bytes as two big-endian numbers, zeros past its end: lines whose
    // prefixes differ compare as the numbers do (a zero byte is the least, as the end of a
    // shorter text is), so that most comparisons of a sort never look at the text.
    std::uint64_t prefix[2] = {0, 0};
  };
  struct pieces {
    std::array<std::string_view, 7> parts;
    std::size_t count = 0;
  };

  static pieces piecesOf(const line& l) {
    if (l.item == nullptr) return {{l.text}, 1};
    const syncItem& it = *l.item;
    if (l.entry != nullptr) {
      return {
          {"  ", it.Name, " \u2192 ", l.entry->AssignedID, l.entry->Created ? " (created)" : ""},
          5};
    }
    // The key: the id, else the signature, else the name.
    if (!it.ExternalID.empty()) return {{"  ", it.Name, " [", it.ExternalID, "]"}, 5};
    if (!it.Rel) return {{"  ", it.Name, " [", it.Name, "]"}, 5};
    return {{"  ", it.Name, " [", it.Rel.str(), "::", it.Name, "]"}, 7};
  }

  static void withPrefix(line& l) {
    pieces p = piecesOf(l);
    std::size_t at = 0;
    for (std::size_t i = 0; i < p.count && at < 16; ++i) {
      for (char c : p.parts[i].substr(0, 16 - at)) {
        l.prefix[at / 8] |= std::uint64_t{static_cast<unsigned char>(c)} << (56 - 8 * (at % 8));
        ++at;
      }
    }
  }

  static bool less(const line& a, const line& b) {
    if (a.prefix[0] != b.prefix[0]) return a.prefix[0] < b.prefix[0];
    if (a.prefix[1] != b.prefix[1]) return a.prefix[1] < b.prefix[1];
    // A test's line starts with two spaces and its name: names that differ within their common
    // length decide at once, as the texts would.
    if (a.item != nullptr && b.item != nullptr) {
      const std::string& x = a.item->Name;
      const std::string& y = b.item->Name;
      if (int c = std::memcmp(x.data(), y.data(), std::min(x.size(), y.size())); c != 0) {
        return c < 0;
      }
    }
    return compareText(piecesOf(a), piecesOf(b)) < 0;
  }

  // Compares the texts of `a` and `b` byte by byte as unsigned values, as comparing the joined
  // strings would, without joining them.
  static int compareText(const pieces& a, const pieces& b) {
    std::size_t ai = 0, bi = 0, ao = 0, bo = 0;
    while (true) {
      if (ai < a.count && ao == a.parts[ai].size()) {
        ++ai;
        ao = 0;
        continue;
      }
      if (bi < b.count && bo == b.parts[bi].size()) {
        ++bi;
        bo = 0;
        continue;
      }
      if (ai == a.count) return bi == b.count ? 0 : -1;
      if (bi == b.count) return 1;
      std::size_t n = std::min(a.parts[ai].size() - ao, b.parts[bi].size() - bo);
      if (int c = std::memcmp(a.parts[ai].data() + ao, b.parts[bi].data() + bo, n); c != 0) {
        return c;
      }
      ao += n;
      bo += n;
    }
  }

  std::vector<line> lines_;
  std::deque<std::string> kept_;
};

Result<void> runSyncIDs(platform::httpDoer& client, Command& cmd, const syncIDsOptions& o,
                        const outputSettings& settings, commandReport& report) {
  auto conn = resolveConnection(o.conn);
  if (!conn) return platform::fail(commandError(2, "sync-ids failed: {}", conn.error()));
  report.secret = conn->token;
  if (auto ok = conn->requireCredentials(true); !ok) {
    return platform::fail(commandError(2, "sync-ids failed: {}", ok.error()));
  }
  // Setting up the HTTP library costs about as much as scanning a small tree, so it is done
  // while the tree is scanned.
  auto preparing = prepareInBackground(client);
  auto rendered = std::make_shared<syncBodyItems>();
  auto items = collectTests(o.dir, o.lang, &cmd.err(), rendered.get());
  if (!items) return platform::fail(commandError(2, "sync-ids failed: {}", items.error()));
  // The records and the answer are freed with the process, which ends after this command:
  // freeing tens of thousands of them one by one costs more than the rest of the diff.
  DEFER(platform::keepUntilExit(std::move(*items)));
  if (items->empty())
    return platform::fail(commandError(4, "sync-ids: no tests found in {}", o.dir));
  report.fields["collected"] = items->size();
  std::ostream& out = humanOutput(cmd, settings);
  out << fmt::format("Collected {} test(s) from {}\n", items->size(), o.dir);
  // The request may take a while; a CI log shows how far the run got meanwhile.
  out.flush();

  auto res = postSyncIDs(client, *items, o.create, *conn, std::move(rendered));
  if (!res) {
    Error failed = newExitError(2, platform::wrap("sync-ids failed", res.error()));
    if (softenServiceFailure(settings, failed, report.secret, cmd.err())) {
      report.softFailure = failed.message();
      return {};
    }
    return platform::fail(failed);
  }
  DEFER(platform::keepUntilExit(std::move(*res)));
  // The lists of every test as JSON cost more than the diff itself; they are made only for
  // the document that shows them.
  if (writesDocument(settings)) syncOutputFields(*items, res->map, res->orphans, report.fields);

  if (!o.updateIDs) {
    if (printSyncDiff(*items, res->map, res->orphans, out)) {
      return platform::fail(
          newExitError(3, Error("local tests and Vexa ids are out of sync"), true));
    }
    return {};
  }
  auto pinned = pinAssignedIDs(*items, res->map, res->orphans);
  if (!pinned) return platform::fail(commandError(2, "sync-ids writer failed: {}", pinned.error()));
  report.fields["pinned"] = *pinned;
  out << fmt::format("Pinned @VexaId into {} test(s).\n", *pinned);
  return {};
}

}  // namespace

Result<syncResult> decodeSyncResponse(std::string_view body) {
  auto parsed = platform::parseJSON(body);
  Result<syncResult> res =
      parsed ? decodeSyncValue(*parsed) : platform::fail(unreadableAnswer(body, parsed.error()));
  if (!res) {
    return platform::fail(Error(
        fmt::format("cannot parse response: {} (body: {})", res.error(), platform::trimSpace(body)),
        res.error()));
  }
  return res;
}

std::size_t syncResponseLimit(std::size_t itemCount) {
  return std::max<std::size_t>(kMaxResponseBytes, kSyncResponseBytesPerItem * itemCount);
}

Result<syncResult> postSyncIDs(platform::httpDoer& client, const std::vector<syncItem>& items,
                               bool create, const connection& conn,
                               std::shared_ptr<const syncBodyItems> rendered) {
  TRY_ASSIGN(auto url, apiEndpoint(conn.base, kSyncPath));
  serviceRequest req;
  req.method = "POST";
  req.url = url;
  req.bodySource = rendered ? syncRequestBody(conn, create, std::move(rendered))
                            : syncRequestBody(conn, create, items);
  req.contentType = "application/json";
  req.secret = conn.token;
  req.retryTransport = true;
  // The answer maps every test sent (about 130 bytes each), so its bound grows with the
  // request: a fixed 2 MiB would refuse any project past some 16,000 known tests.
  req.maxResponseBytes = syncResponseLimit(items.size());
  // Ctrl-C or a termination request cancels the request instead of ending the process, and
  // only while it is in flight.
  auto [ctx, release] = platform::signalContext();
  DEFER(release());
  req.context = ctx;
  TRY_ASSIGN(auto resp, doJSONRequest(client, req));
  return decodeSyncResponse(resp);
}

bool printSyncDiff(const std::vector<syncItem>& items,
                   const std::map<std::string, syncMapEntry>& map,
                   const std::vector<orphanEntry>& orphans, std::ostream& out) {
  // Sized up front: most runs print every test in one section.
  diffLines assigned;
  diffLines missing;
  missing.reserve(items.size());
  for (const auto& it : items) {
    // A first sync has an empty map: no key needs making then.
    auto e = map.empty() ? map.end() : map.find(it.key());
    if (e != map.end() && !e->second.AssignedID.empty()) {
      if (assigned.empty()) assigned.reserve(items.size());
      assigned.addTest(it, &e->second);
    } else {
      missing.addTest(it, nullptr);
    }
  }
  diffLines orphaned;
  for (const auto& o : orphans) {
    if (!o.ExternalID.empty()) {
      orphaned.addText(fmt::format("  {} [{}]", o.Name, o.ExternalID));
    } else if (o.AutotestID != 0) {
      orphaned.addText(fmt::format("  {} (#{})", o.Name, o.AutotestID));
    } else {
      orphaned.addText("  " + o.Name);
    }
  }
  // The diff goes out in a few large writes rather than one per line, without a second copy
  // of the whole text.
  constexpr std::size_t kChunk = 256u << 10;
  std::string buf;
  buf.reserve(kChunk + 4096);
  auto section = [&](diffLines& lines, std::string_view heading) {
    if (lines.empty()) return;
    fmt::format_to(std::back_inserter(buf), fmt::runtime(heading), lines.size());
    lines.writeSorted(buf, kChunk, out);
  };
  section(assigned, "Assigned ids ({}):\n");
  section(missing, "Tests without id ({}) \u2014 run with --update-ids --create to pin them:\n");
  section(orphaned, "Orphaned ids in Vexa ({}) \u2014 present in Vexa, no local test:\n");
  out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
  return !missing.empty() || !orphaned.empty();
}

std::unique_ptr<Command> newSyncIDsCommand(platform::httpDoer& client) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "sync-ids";
  cmd->shortHelp = "Resolve Vexa ids for local tests; optionally pin @VexaId back into sources";
  cmd->longHelp =
      "Statically collects tests from --dir, resolves Vexa ids via\n"
      "POST {base}/api/autotests/sync-ids, and prints a diff.\n"
      "\n"
      "Modes:\n"
      "  (default)      read-only: prints which tests have or lack ids and which ids are "
      "orphaned;\n"
      "                 exits with 3 on discrepancies (CI gate).\n"
      "  --update-ids   pins assignedId back into the sources as @VexaId (idempotent writer);\n"
      "                 Go sources are read as a syntax tree, other languages with regular "
      "expressions.\n"
      "  --create       the resolver creates missing autotests and returns fresh ids.";
  cmd->args = protocolArgs(platform::noArgs());
  auto o = std::make_shared<syncIDsOptions>();
  bindCredentialFlags(*cmd, &o->conn, "space");
  auto& f = cmd->flags();
  f.stringVar(&o->dir, "dir", "", ".", "Directory to scan for tests");
  f.stringVar(&o->lang, "lang", "", "",
              "Restrict to a language: py|go|java|ts|js|php|cs (default: all)");
  f.boolVar(&o->updateIDs, "update-ids", "", false,
            "Write assignedId back into the sources as @VexaId");
  f.boolVar(&o->create, "create", "", false, "Let the backend create missing autotests");
  bindOutputFlags(*cmd, &o->output, false, true);
  cmd->run = [&client, o](Command& c, const std::vector<std::string>&) -> Result<void> {
    TRY_ASSIGN(auto settings, resolveOutput(c, o->output));
    commandReport report;
    report.command = "sync-ids";
    report.fields["dir"] = o->dir;
    report.fields["updateIds"] = o->updateIDs;
    report.fields["collected"] = 0;
    for (const char* k : {"assigned", "withoutId", "orphans", "pinned"}) {
      report.fields[k] = nullptr;
    }
    auto outcome = runSyncIDs(client, c, *o, settings, report);
    return finishReport(c, settings, report, std::move(outcome));
  };
  return cmd;
}

}  // namespace vexactl
