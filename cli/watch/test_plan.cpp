// The test plan: the service's answer for a pipeline, read with its ids kept as written, judged
// as a complete and addressable selection or refused with the reason, and fetched. A plan that
// cannot be applied faithfully is never written: the whole suite runs instead of a silently
// truncated set.
#include "cli/watch/test_plan.h"

#include "cli/service/service_client.h"
#include "platform/formats/json.h"
#include "platform/formats/raw_json.h"
#include "platform/net/url.h"
#include "platform/os/atomic_file.h"
#include "platform/os/env.h"
#include "platform/os/fs.h"
#include "platform/os/path.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <set>

namespace vexactl {

namespace {

std::string trimmed(std::string_view s) { return std::string(platform::trimSpace(s)); }

// Reads each element of the list member `key` with `read`; null elements stay empty records.
template <typename T, typename ReadFn>
Result<void> readRecords(const platform::rawMembers& members, std::string_view key,
                         std::vector<T>& out, ReadFn read) {
  auto m = platform::rawMember(members, key);
  // An absent list is no error and leaves `out` as it was.
  if (!m) return {};
  TRY_ASSIGN(auto items, platform::readRawList(*m, key));
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string label = fmt::format("{}[{}]", key, i);
    const platform::JsonKind kind = platform::rawJSONKind(items[i]);
    T record;
    if (kind != platform::JsonKind::Null) {
      if (kind != platform::JsonKind::Object) {
        return platform::fail(platform::jsonKindError(label, platform::JsonKind::Object, kind));
      }
      TRY(read(platform::rawObjectMembers(items[i]), label, record));
    }
    // A null element still takes its place, so the count stays that of the service's list. Having
    // no id, it later makes the selection refuse the plan instead of quietly shrinking it.
    out.push_back(std::move(record));
  }
  return {};
}

// The raw text of member `key`, "" when absent; any kind is kept.
std::string rawOf(const platform::rawMembers& members, std::string_view key) {
  auto m = platform::rawMember(members, key);
  return m ? std::string(*m) : std::string();
}

// An absent member leaves `out` untouched. An empty `label` means a top-level member, named by its
// key alone; otherwise an error names the full place, such as autotests[2].name.
Result<void> readString(const platform::rawMembers& members, std::string_view key,
                        std::string_view label, std::string& out) {
  auto m = platform::rawMember(members, key);
  if (!m) return {};
  return platform::readRawString(*m, label.empty() ? key : fmt::format("{}.{}", label, key), out);
}

// The id is stored as raw JSON text and not judged here, so a bad one does not fail the parse;
// `selectTestPlan` decides what it means for the plan.
Result<void> readPlanTest(const platform::rawMembers& m, const std::string&, planTest& t) {
  t.ID = rawOf(m, "id");
  return {};
}

// Both ids stay raw text of any kind, while the three text members are read as strings at once and
// fail the whole answer if that read fails.
Result<void> readPlanAutotest(const platform::rawMembers& m, const std::string& label,
                              planAutotest& a) {
  a.AutotestID = rawOf(m, "autotestId");
  a.AllureID = rawOf(m, "allureId");
  TRY(readString(m, "externalId", label, a.ExternalID));
  TRY(readString(m, "name", label, a.Name));
  TRY(readString(m, "selector", label, a.Selector));
  return {};
}

// Takes both kinds of separator on every platform and drops a drive prefix first, so
// `C:\tools\mvn`, `C:mvn` and `/usr/bin/mvn/` all give mvn. The result is a view into `program`
// and lasts only as long as its text.
std::string_view lastPathElement(std::string_view program) {
  if (program.size() >= 2 && program[1] == ':' &&
      ((program[0] >= 'A' && program[0] <= 'Z') || (program[0] >= 'a' && program[0] <= 'z'))) {
    program.remove_prefix(2);
  }
  while (!program.empty() && (program.back() == '/' || program.back() == '\\')) {
    program.remove_suffix(1);
  }
  std::size_t sep = program.find_last_of("/\\");
  return sep == std::string_view::npos ? program : program.substr(sep + 1);
}

}  // namespace

// A name for messages only: the first of name, external id and autotest id that is not blank after
// trimming.
std::string planAutotest::label() const {
  if (auto n = trimmed(Name); !n.empty()) return n;
  if (auto e = trimmed(ExternalID); !e.empty()) return e;
  if (auto id = idOrEmpty(AutotestID); !id.empty()) return id;
  return "<unnamed>";
}

// An explicit "selective" decides alone, even against the new-run flags. Without it, a run marked
// new under either spelling has no plan to apply.
bool testPlanResponse::hasMaterializedPlan() const {
  if (Selective) return *Selective;
  return !(IsNewRun || IsNewRunCamel);
}

// An entry with both a selector and an id counts in both numbers, so they can add up to more than
// the entries: two entries, one with both and one with only an id, give "selector (1) and allureId
// (2)".
std::string planSelection::addressing() const {
  if (selectors > 0 && allureIDs > 0) {
    return fmt::format("selector ({}) and allureId ({})", selectors, allureIDs);
  }
  return selectors > 0 ? "selector" : "allureId";
}

Result<testPlanResponse> parseTestPlanResponse(std::string_view body) {
  // The whole body is checked first, so the raw readers below work on valid JSON and an answer
  // that is not JSON gets an error of its own.
  if (auto doc = platform::parseJSON(body); !doc) {
    return platform::fail(unreadableAnswer(body, doc.error()));
  }
  testPlanResponse r;
  const platform::JsonKind kind = platform::rawJSONKind(body);
  if (kind == platform::JsonKind::Null) return r;
  if (kind != platform::JsonKind::Object) {
    return platform::fail(platform::jsonKindError("test plan", platform::JsonKind::Object, kind));
  }
  platform::rawMembers members = platform::rawObjectMembers(body);
  TRY(readRecords(members, "tests", r.Tests, readPlanTest));
  TRY(readRecords(members, "autotests", r.Autotests, readPlanAutotest));
  const std::pair<const char*, bool*> flags[] = {
      {"incomplete", &r.Incomplete}, {"is_new_run", &r.IsNewRun}, {"isNewRun", &r.IsNewRunCamel}};
  // The new-run flag is accepted in two spellings, each kept in its own field; readers have to
  // combine them with "or".
  for (const auto& [key, target] : flags) {
    if (auto m = platform::rawMember(members, key)) TRY(platform::readRawBool(*m, key, *target));
  }
  // An explicit null counts as absent, which leaves `Selective` unset and lets
  // `hasMaterializedPlan` fall back to the new-run flags.
  if (auto m = platform::rawMember(members, "selective");
      m && platform::rawJSONKind(*m) != platform::JsonKind::Null) {
    bool v = false;
    TRY(platform::readRawBool(*m, "selective", v));
    r.Selective = v;
  }
  // Kept raw like the other ids; `fetchTestPlan` turns it into text and fails if it is no scalar
  // id.
  r.RunID = rawOf(members, "runId");
  TRY(readString(members, "version", "", r.Version));
  return r;
}

// All or nothing: one autotest with neither selector nor id makes the whole selection unusable,
// because running the rest would silently leave it out.
planSelection selectFromAutotests(const std::vector<planAutotest>& autotests) {
  planSelection sel;
  std::set<std::pair<std::string, std::string>> present;
  std::vector<std::string> unaddressable;
  for (const auto& a : autotests) {
    testPlanEntry e{idOrEmpty(a.AllureID), trimmed(a.Selector)};
    if (e.ID.empty() && e.Selector.empty()) {
      unaddressable.push_back(a.label());
      continue;
    }
    // Duplicates are judged by the pair, after trimming: id 12 with selector a given twice is one
    // entry, but 12 alone and 12 with a stay two. The counts below therefore cover distinct
    // entries only.
    if (!present.insert({e.ID, e.Selector}).second) continue;
    if (!e.Selector.empty()) ++sel.selectors;
    if (!e.ID.empty()) ++sel.allureIDs;
    sel.entries.push_back(std::move(e));
  }
  // The entries and counts gathered so far stay in the refused selection, so callers must check
  // `unusable` before they use them.
  if (!unaddressable.empty()) {
    sel.unusable = true;
    sel.reason = fmt::format("{} of {} autotests have neither selector nor Allure ID ({})",
                             unaddressable.size(), autotests.size(), joinSample(unaddressable, 3));
    return sel;
  }
  sel.source = "autotests[]";
  return sel;
}

// "autotests[]" wins whenever it has elements: if it is refused, "tests[]" is not tried in its
// place. The older list is used only when the first is empty, and it addresses tests by id alone.
planSelection selectTestPlan(const testPlanResponse& resp) {
  if (!resp.Autotests.empty()) return selectFromAutotests(resp.Autotests);
  planSelection sel;
  // Builds a fresh selection, so a refusal halfway through the loop carries none of the entries
  // already collected.
  auto refuse = [&](std::string reason) {
    planSelection no;
    no.unusable = true;
    no.reason = std::move(reason);
    return no;
  };
  if (resp.Tests.empty()) return refuse("the plan carries no tests");
  if (resp.Incomplete) {
    return refuse("legacy tests[] does not cover the whole pipeline set (incomplete=true)");
  }
  std::set<std::string> present;
  for (const auto& t : resp.Tests) {
    std::string id = idOrEmpty(t.ID);
    if (id.empty()) return refuse("legacy tests[] contains an entry without an id");
    // Ids are compared as text once unquoted, so 7 and "7" are the same test and give one entry.
    if (!present.insert(id).second) continue;
    sel.entries.push_back({std::move(id), ""});
    ++sel.allureIDs;
  }
  sel.source = "tests[]";
  return sel;
}

std::string joinSample(const std::vector<std::string>& items, std::size_t limit) {
  auto join = [&](std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out += ", ";
      out += items[i];
    }
    return out;
  };
  if (items.size() <= limit) return join(items.size());
  return fmt::format("{}, \u2026 +{}", join(limit), items.size() - limit);
}

// Laid out by hand to fix the member order and the two-space indent; the values themselves go
// through the JSON writer for quoting. Ids are written as strings even if the service sent
// numbers, so 42 becomes "42".
std::string testPlanJSON(const std::vector<testPlanEntry>& entries, std::string_view version) {
  auto str = [](std::string_view s) { return platform::toJSON(platform::Json(std::string(s))); };
  std::string out = "{\n  \"tests\": ";
  if (entries.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      if (e.ID.empty() && e.Selector.empty()) {
        out += "    {}";
      } else {
        out += "    {\n";
        if (!e.ID.empty()) {
          // The comma depends on whether a selector follows, since either member may be missing.
          out += "      \"id\": " + str(e.ID) + (e.Selector.empty() ? "\n" : ",\n");
        }
        if (!e.Selector.empty()) out += "      \"selector\": " + str(e.Selector) + "\n";
        out += "    }";
      }
      out += i + 1 < entries.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  // A version that is empty or only blanks becomes "1.0"; any other is written as given,
  // untrimmed.
  bool blank = platform::trimSpace(version).empty();
  out += ",\n  \"version\": " + str(blank ? std::string_view("1.0") : version) + "\n}";
  return out;
}

Result<void> writeTestPlan(const std::vector<testPlanEntry>& entries, const std::string& path,
                           std::string_view version) {
  // Written beside the target and renamed over it: a test framework that reads a cut-off plan
  // would run a fraction of the suite without saying so.
  if (auto r = platform::atomicWriteFile(path, testPlanJSON(entries, version)); !r) {
    return platform::fail(platform::wrap(fmt::format("write {}", path), r.error()));
  }
  return {};
}

// The two properties go straight after the program, ahead of the user's own arguments: `mvn test`
// becomes `mvn`, the two properties, `test`. The name must match exactly; any other command, or an
// empty `planPath`, returns the arguments unchanged.
std::vector<std::string> injectMavenTestPlanArgs(const std::vector<std::string>& args,
                                                 const std::string& planPath) {
  if (planPath.empty() || args.empty()) return args;
  std::string_view program = lastPathElement(args[0]);
  if (program != "mvn" && program != "mvnw") return args;
  std::vector<std::string> out;
  out.reserve(args.size() + 2);
  out.push_back(args[0]);
  out.push_back("-Dallure.testplan.path=" + planPath);
  out.push_back("-Dallure.filter.testplan=true");
  out.insert(out.end(), args.begin() + 1, args.end());
  return out;
}

// Absent and null both give "", a string gives its content without quotes, and a number its
// digits. Booleans, lists, objects and text that is not JSON are errors.
Result<std::string> parseScalarID(std::string_view raw) {
  if (raw.empty()) return std::string();
  auto v = platform::parseJSON(raw);
  if (v && v->is_string()) return v->get<std::string>();
  if (v && v->is_null()) return std::string();
  // A number keeps the digits it was written with; converting it would turn 1.50 into 1.5.
  if (v && v->is_number()) return trimmed(raw);
  return platform::fail(platform::errorf("unsupported id format: {}", raw));
}

// An id of an unsupported kind ends up the same as a missing one, so in a selection it counts as
// no address. Use `parseScalarID` where the two must be told apart, as for the run id.
std::string idOrEmpty(std::string_view raw) {
  auto id = parseScalarID(raw);
  return id ? trimmed(*id) : std::string();
}

// Parameters are added in the order of their names, and optional ones are left out when empty;
// pipelineId, spaceId and token are sent even if empty. The list holds views into `opts`, which
// lasts for the whole call.
std::string testPlanQuery(const watchOptions& opts) {
  const connection& c = opts.conn;
  std::vector<std::pair<std::string_view, std::string_view>> params;
  if (!c.ciProjectID.empty()) params.emplace_back("ciProjectId", c.ciProjectID);
  if (!c.commit.empty()) params.emplace_back("commit", c.commit);
  if (!opts.correlation.empty()) params.emplace_back("correlation_id", opts.correlation);
  // Sent only along with a commit.
  if (!c.commit.empty()) params.emplace_back("impact", "1");
  params.emplace_back("pipelineId", c.pipelineID);
  if (!opts.sourceKey.empty()) params.emplace_back("source_key", opts.sourceKey);
  params.emplace_back("spaceId", c.spaceID);
  params.emplace_back("token", c.token);
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += platform::queryEscape(name) + "=" + platform::queryEscape(value);
  }
  return out;
}

// A failed request, an unreadable answer or a bad run id is an error. An answer without a usable
// plan is not: the run comes back with its id but an empty `planPath` and no entries, and the
// whole suite runs.
Result<watchRun> fetchTestPlan(httpDoer& client, std::ostream& diag, watchOptions opts) {
  TRY_ASSIGN(std::string endpoint, apiEndpoint(opts.conn.base, "/api/integrations/ci/test-plan"));
  TRY_ASSIGN(platform::Url url, platform::Url::parse(endpoint));
  url.setRawQuery(testPlanQuery(opts));

  serviceRequest req;
  req.method = "GET";
  req.url = url.str();
  req.secret = opts.conn.token;
  req.retryTransport = true;
  auto body = doJSONRequest(client, req);
  if (!body) return platform::fail(platform::wrap("fetch test plan", body.error()));

  auto resp = parseTestPlanResponse(*body);
  if (!resp) return platform::fail(platform::wrap("parse test plan response", resp.error()));
  auto runID = parseScalarID(resp->RunID);
  if (!runID) return platform::fail(platform::wrap("parse runId", runID.error()));

  // Built before any plan is looked at, so the early returns below still carry the run id and the
  // new-run flag.
  watchRun run{*runID, resp->IsNewRun || resp->IsNewRunCamel, "", {}, {}};
  if (!resp->hasMaterializedPlan()) return run;

  planSelection sel = selectTestPlan(*resp);
  if (sel.unusable) {
    diag << fmt::format(
        "vexactl: test plan not written: {}; running the whole suite instead of a silently "
        "truncated set\n",
        sel.reason);
    return run;
  }

  std::string path = platform::getEnv("ALLURE_TESTPLAN_PATH");
  if (path.empty()) path = "testplan.json";
  // A file already there is the user's: `watch` puts it back when it ends.
  if (auto info = platform::statPath(path); info && info->type == platform::FileType::Regular) {
    // Read before the write below replaces the file. If it cannot be read, the call fails and
    // leaves the file alone, as its content could not be put back afterwards.
    auto previous = platform::readFile(path);
    if (!previous) {
      return platform::fail(platform::wrap(fmt::format("read {}", path), previous.error()));
    }
    run.previousPlan = std::move(*previous);
  }
  TRY(writeTestPlan(sel.entries, path, resp->Version));
  // Made absolute so that it still holds for a process started in another directory; if that
  // fails, the path is kept as given.
  auto absolute = platform::absolutePath(path);
  run.planPath = absolute ? *absolute : path;
  // Set only once the file is written, so entries in the run mean that a plan is in force.
  run.planEntries = sel.entries;
  diag << fmt::format("vexactl: test plan: {} test(s) from {}, addressed by {} -> {}\n",
                      sel.entries.size(), sel.source, sel.addressing(), run.planPath);
  return run;
}

}  // namespace vexactl
