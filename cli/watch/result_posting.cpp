// Delivery of one Allure result into the run: the fixtures that wrap it (from the cached
// container files), the attachment files it and its fixtures name, and the request itself,
// as JSON or as a multipart form, with the switch to JSON when the service refuses files.
// What reads or changes the streamer's state runs under its mutex: inside a scan, or in the
// operations here that take it themselves.
#include "cli/service/service_client.h"
#include "cli/watch/allure_files.h"
#include "cli/watch/result_streamer.h"
#include "platform/formats/json.h"
#include "platform/formats/multipart.h"
#include "platform/formats/raw_json.h"
#include "platform/os/fs.h"
#include "platform/os/regular_file.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <ostream>
#include <set>

namespace vexactl {

using platform::Json;

namespace {

constexpr std::int64_t kNoStart = std::numeric_limits<std::int64_t>::max();

// A JSON string as the program writes strings (<, > and & escaped).
std::string jsonString(std::string_view s) { return platform::toJSON(Json(std::string(s))); }

// Appends the attachment sources of the valid JSON `node` to `out`, depth first (its own
// attachments, then its steps'), trimmed, empty ones left out. Decodes the way a strict record
// decoder does: null is an empty node, anything but an object (or a member of the wrong type)
// fails, and then `out` holds a part of the node's sources.
bool appendSources(std::string_view node, std::vector<std::string>& out) {
  const platform::JsonKind kind = platform::rawJSONKind(node);
  if (kind == platform::JsonKind::Null) return true;
  if (kind != platform::JsonKind::Object) return false;
  if (auto atts = platform::rawParsedMember(node, "attachments");
      atts && platform::rawJSONKind(*atts) != platform::JsonKind::Null) {
    if (platform::rawJSONKind(*atts) != platform::JsonKind::Array) return false;
    for (std::string_view a : platform::rawArrayElements(*atts)) {
      const platform::JsonKind ak = platform::rawJSONKind(a);
      if (ak == platform::JsonKind::Null) continue;
      if (ak != platform::JsonKind::Object) return false;
      auto src = platform::rawParsedMember(a, "source");
      if (!src || platform::rawJSONKind(*src) == platform::JsonKind::Null) continue;
      auto text = platform::rawStringValue(*src);
      if (!text) return false;
      std::string_view trimmed = platform::trimSpace(*text);
      if (!trimmed.empty()) out.emplace_back(trimmed);
    }
  }
  if (auto steps = platform::rawParsedMember(node, "steps");
      steps && platform::rawJSONKind(*steps) != platform::JsonKind::Null) {
    if (platform::rawJSONKind(*steps) != platform::JsonKind::Array) return false;
    for (std::string_view st : platform::rawArrayElements(*steps)) {
      if (!appendSources(st, out)) return false;
    }
  }
  return true;
}

// The sources of the valid JSON `result` and then of the `fixtures` (each skipped when it is
// not valid JSON or does not decode), each once; none at all when `result` does not decode.
std::vector<std::string> sourcesOf(std::string_view result,
                                   const std::vector<std::string>& fixtures) {
  std::vector<std::string> all;
  if (!appendSources(result, all)) return {};
  for (const auto& raw : fixtures) {
    std::size_t kept = all.size();
    if (!platform::validJSON(raw) || !appendSources(raw, all)) all.resize(kept);
  }
  std::vector<std::string> out;
  std::set<std::string_view> taken;
  for (const auto& src : all) {
    if (taken.insert(src).second) out.push_back(src);
  }
  return out;
}

// The "uuid" string of the valid JSON `result`; "" when there is none.
std::string uuidOf(std::string_view result) {
  auto u = platform::rawParsedMember(result, "uuid");
  if (!u) return "";
  return platform::rawStringValue(*u).value_or("");
}

// The file name a source refers to: what follows its last slash or backslash, drive prefix
// dropped. Only this name is ever looked up, in the result's own directory.
std::string sourceFileName(std::string_view source) {
  if (auto cut = source.find_last_of("/\\"); cut != std::string_view::npos) {
    source.remove_prefix(cut + 1);
  }
  if (source.size() >= 2 && source[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(source[0]))) {
    source.remove_prefix(2);
  }
  return std::string(source);
}

std::string baseName(const std::string& path) {
  auto cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string dirName(const std::string& path) {
  auto cut = path.find_last_of('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

// The file's modification time as the streamer records it.
fileTime fileTimeOf(const platform::FileInfo& info) {
  return fileTime(std::chrono::duration_cast<fileTime::duration>(
      std::chrono::seconds(info.mtimeSec) + std::chrono::nanoseconds(info.mtimeNsec)));
}

std::string resultBody(const streamerSetup& s, std::string_view content,
                       const std::vector<allureContainer>& containers) {
  // Keys in sorted order, as a map is written.
  std::string body = "{";
  if (!containers.empty()) {
    body += "\"containers\":[";
    for (std::size_t i = 0; i < containers.size(); ++i) {
      if (i > 0) body += ",";
      body += allureContainerJSON(containers[i]);
    }
    body += "],";
  }
  body += "\"data\":" + platform::compactRawJSON(content);
  body += fmt::format(",\"isNewRun\":{}", s.isNewRun ? "true" : "false");
  body += ",\"pipelineId\":" + jsonString(s.pipelineID);
  body += ",\"runId\":" + jsonString(s.runID);
  body += ",\"schemaVersion\":2";
  body += ",\"system\":" + jsonString(s.system);
  body += ",\"token\":" + jsonString(s.token);
  body += "}";
  return body;
}

std::optional<std::int64_t> wholeStart(const Json& fixture) {
  const Json* st = platform::member(fixture, "start");
  if (st == nullptr) return std::nullopt;
  if (st->is_number_integer() && !st->is_number_unsigned()) return st->get<std::int64_t>();
  if (st->is_number_unsigned() &&
      st->get<std::uint64_t>() <= static_cast<std::uint64_t>(kNoStart)) {
    return static_cast<std::int64_t>(st->get<std::uint64_t>());
  }
  return std::nullopt;
}

bool hasFixtures(const allureContainer& c) { return !c.Befores.empty() || !c.Afters.empty(); }

bool listsChild(const containerFile& c, std::uint64_t key) {
  return std::find(c.children.begin(), c.children.end(), key) != c.children.end();
}

// A container with fixtures that names a result already delivered (`streamed`) came too late
// for it, unless its earlier version (`before`, when cached) already carried fixtures for
// that result (and went along); such a container's `path` goes into `late`.
void noteLateFixtures(uuidKeySet& streamed, std::set<std::string>& late, const std::string& path,
                      const containerFile* before, const containerFile& now) {
  if (!now.fixtures || streamed.empty()) return;
  for (std::uint64_t child : now.children) {
    if (!streamed.contains(child)) continue;
    if (before != nullptr && before->parsed && before->fixtures && listsChild(*before, child)) {
      continue;
    }
    late.insert(path);
    return;
  }
}

// A listing of the container files alone.
bool noResults(std::string_view) { return false; }

}  // namespace

const Error& errContainersBeingWritten() {
  static const Error err("a fixture container file of the result is being written");
  return err;
}

std::uint64_t uuidKey(std::string_view uuid) { return std::hash<std::string_view>{}(uuid); }

std::int64_t fixturesStart(const allureContainer& c) {
  std::int64_t earliest = kNoStart;
  for (const auto& raw : fixtureNodes({c})) {
    auto parsed = platform::parseJSON(raw);
    if (!parsed || !(parsed->is_object() || parsed->is_null())) continue;
    if (auto st = wholeStart(*parsed)) earliest = std::min(earliest, *st);
  }
  return earliest;
}

std::vector<std::string> fixtureNodes(const std::vector<allureContainer>& containers) {
  std::vector<std::string> out;
  for (const auto& c : containers) {
    out.insert(out.end(), c.Befores.begin(), c.Befores.end());
    out.insert(out.end(), c.Afters.begin(), c.Afters.end());
  }
  return out;
}

std::string allureResultUUID(std::string_view content) {
  return platform::validJSON(content) ? uuidOf(content) : std::string();
}

std::vector<std::string> attachmentSources(std::string_view content,
                                           const std::vector<std::string>& fixtures) {
  if (!platform::validJSON(content)) return {};
  return sourcesOf(content, fixtures);
}

void resultStreamer::indexContainers(const heldLock&) {
  containersByChild.clear();
  for (const auto& [path, file] : containers) {
    if (!file.parsed || !file.fixtures) continue;
    for (std::uint64_t child : file.children) containersByChild.emplace_back(child, &path);
  }
  // A container that lists a result twice goes with it once.
  std::sort(containersByChild.begin(), containersByChild.end());
  containersByChild.erase(std::unique(containersByChild.begin(), containersByChild.end()),
                          containersByChild.end());
  containersByChild.shrink_to_fit();
}

bool resultStreamer::cacheContainer(const heldLock&, const std::string& path,
                                    const platform::FileInfo& info,
                                    const Result<allureContainer>& parsed) {
  containerFile entry;
  entry.size = static_cast<std::int64_t>(info.size);
  entry.mtime = fileTimeOf(info);
  if (parsed) {
    entry.parsed = true;
    entry.fixtures = hasFixtures(*parsed);
    entry.start = fixturesStart(*parsed);
    entry.children.reserve(parsed->Children.size());
    for (const auto& child : parsed->Children) {
      // An empty uuid names no result: a result without one goes without containers.
      if (!child.empty()) entry.children.push_back(uuidKey(child));
    }
  }
  auto it = containers.find(path);
  if (parsed) {
    noteLateFixtures(streamedUUIDs, lateContainers, path,
                     it == containers.end() ? nullptr : &it->second, entry);
  }
  if (it == containers.end()) {
    containers.emplace(path, std::move(entry));
  } else {
    it->second = std::move(entry);
  }
  return static_cast<bool>(parsed);
}

bool resultStreamer::refreshContainers() {
  heldLock lock(mutex);
  return refreshContainers(lock, listAllureFiles(fixed.dirs, noResults).containers);
}

bool resultStreamer::refreshContainers(const heldLock& held,
                                       const std::vector<std::string>& paths) {
  bool pending = false;
  bool changed = false;
  for (const auto& path : paths) {
    auto info = platform::statPath(path);
    if (!info) continue;
    auto it = containers.find(path);
    if (it != containers.end() && it->second.size == static_cast<std::int64_t>(info->size) &&
        it->second.mtime == fileTimeOf(*info)) {
      continue;
    }
    auto data = platform::readFile(path);
    Result<allureContainer> parsed = platform::fail(Error("unreadable"));
    if (data) parsed = parseAllureContainer(*data);
    if (!cacheContainer(held, path, *info, parsed)) pending = true;
    changed = true;
  }
  if (changed) indexContainers(held);
  return pending;
}

int resultStreamer::lateFixtureContainers() {
  heldLock lock(mutex);
  // A container written after the last scan would otherwise go unnoticed.
  (void)refreshContainers(lock, listAllureFiles(fixed.dirs, noResults).containers);
  return static_cast<int>(lateContainers.size());
}

std::optional<std::vector<allureContainer>> resultStreamer::fixtureContainers(
    const heldLock& held, std::string_view uuid) {
  if (uuid.empty()) return std::vector<allureContainer>{};
  auto range =
      std::equal_range(containersByChild.begin(), containersByChild.end(),
                       std::pair<std::uint64_t, const std::string*>(uuidKey(uuid), nullptr),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
  // The paths are the cache's own keys, which stay where they are while entries change.
  std::vector<const std::string*> paths;
  for (auto it = range.first; it != range.second; ++it) paths.push_back(it->second);

  struct wrapping {
    std::int64_t start;
    const std::string* path;
    allureContainer container;
  };
  std::vector<wrapping> found;
  bool reindex = false;
  bool pending = false;
  for (const std::string* path : paths) {
    auto cached = containers.find(*path);
    if (cached == containers.end()) continue;
    // Gone since it was parsed: its fixtures can no longer be read, so they stay behind.
    auto file = platform::RegularFile::open(*path);
    if (!file) continue;
    std::string data;
    auto whole = file->readAll(&data, std::numeric_limits<std::size_t>::max() / 2);
    Result<allureContainer> parsed = platform::fail(Error("unreadable"));
    if (whole && *whole) parsed = parseAllureContainer(data);
    const bool unchanged = cached->second.size == static_cast<std::int64_t>(file->info().size) &&
                           cached->second.mtime == fileTimeOf(file->info());
    // A file that changed since it was parsed is a changed file, as the next scan would find
    // it: parsed anew, it may wrap the result with other fixtures and another start, or no
    // longer wrap it; one that no longer parses is being written, and the result waits for it
    // as a scan holds results then. Cached as failed, it holds nothing after that.
    if (!unchanged || !parsed) {
      reindex = true;
      if (!cacheContainer(held, *path, file->info(), parsed)) {
        pending = true;
        continue;
      }
    }
    if (!cached->second.fixtures || std::find(parsed->Children.begin(), parsed->Children.end(),
                                              uuid) == parsed->Children.end()) {
      continue;
    }
    parsed->Children = {std::string(uuid)};
    found.push_back({cached->second.start, path, std::move(*parsed)});
  }
  if (reindex) indexContainers(held);
  if (pending) return std::nullopt;
  std::sort(found.begin(), found.end(), [](const wrapping& a, const wrapping& b) {
    return a.start != b.start ? a.start < b.start : *a.path < *b.path;
  });
  std::vector<allureContainer> out;
  out.reserve(found.size());
  for (auto& w : found) out.push_back(std::move(w.container));
  return out;
}

Result<resultForm> buildResultForm(const std::string& body, const std::string& dir,
                                   const std::vector<std::string>& sources, std::int64_t budget) {
  resultForm form;
  platform::StringWriter sink(&form.body);
  platform::MultipartWriter mw(sink);
  TRY(mw.writeField("payload", body));
  for (const auto& source : sources) {
    std::string name = sourceFileName(source);
    if (name.empty() || name == "." || name == "..") {
      form.notFound.push_back(source);
      continue;
    }
    // A link is not followed: whatever it points at lies outside the results directory.
    auto file = platform::RegularFile::open(dir + "/" + name, /*followLinks=*/false);
    if (!file) {
      form.notFound.push_back(source);
      continue;
    }
    auto size = static_cast<std::int64_t>(file->info().size);
    if (size > budget) {
      form.overBudget.push_back(source);
      continue;
    }
    std::string bytes;
    auto whole = file->readAll(&bytes, static_cast<std::size_t>(budget));
    if (!whole) {
      form.notFound.push_back(source);
      continue;
    }
    if (!*whole) {  // grew past the budget since it was opened
      form.overBudget.push_back(source);
      continue;
    }
    TRY(mw.createFormFile("attachments", name));
    TRY(mw.write(bytes));
    budget -= static_cast<std::int64_t>(bytes.size());
  }
  TRY(mw.close());
  form.contentType = mw.formDataContentType();
  return form;
}

Result<void> resultStreamer::send(const platform::Context& ctx,
                                  std::shared_ptr<const std::string> body,
                                  std::string_view contentType) const {
  serviceRequest req;
  req.method = "POST";
  req.url = fixed.endpoint;
  req.body = std::move(body);
  req.contentType = contentType.empty() ? "application/json" : std::string(contentType);
  req.secret = fixed.token;
  req.retryTransport = true;
  req.context = ctx;
  req.time = fixed.time;
  TRY(doJSONRequest(*fixed.client, req));
  return {};
}

Result<void> resultStreamer::deliver(const heldLock& held, const platform::Context& ctx,
                                     const std::string& path, const std::string& content,
                                     const std::string& uuid) {
  auto fixtures = fixtureContainers(held, uuid);
  if (!fixtures) return platform::fail(errContainersBeingWritten());
  std::vector<allureContainer> wrapping = std::move(*fixtures);
  auto json = requestBody(resultBody(fixed, content, wrapping));
  std::vector<std::string> sources = sourcesOf(content, fixtureNodes(wrapping));
  if (sources.empty() || attachmentsUnsupported) {
    TRY(send(ctx, json, ""));
    containersSent += static_cast<int>(wrapping.size());
    return {};
  }

  TRY_ASSIGN(resultForm form, buildResultForm(*json, dirName(path), sources, kAttachmentBudget));
  std::string name = baseName(path);
  std::ostream& out = *fixed.output;
  for (const auto& src : form.notFound) {
    out << fmt::format(
        "vexactl: {}: attachment {} not found \u2014 Vexa will mark it as not received\n", name,
        src);
  }
  for (const auto& src : form.overBudget) {
    out << fmt::format(
        "vexactl: {}: attachment {} does not fit the {} MB attachment limit of one result "
        "\u2014 Vexa will mark it as not received\n",
        name, src, kAttachmentBudget / (1024 * 1024));
  }
  out.flush();

  auto formSent = send(ctx, requestBody(std::move(form.body)), form.contentType);
  if (formSent) {
    containersSent += static_cast<int>(wrapping.size());
    attachmentsSent +=
        static_cast<int>(sources.size() - form.notFound.size() - form.overBudget.size());
    return {};
  }
  const auto* status = formSent.error().find<httpStatusError>();
  if (status == nullptr || status->status != 422) return formSent;
  TRY(send(ctx, json, ""));
  containersSent += static_cast<int>(wrapping.size());
  if (!attachmentsUnsupported) {
    attachmentsUnsupported = true;
    out << "vexactl: Vexa does not accept attachment files yet \u2014 streaming results without "
           "attachments\n";
    out.flush();
  }
  return {};
}

Result<void> resultStreamer::post(const platform::Context& ctx, const std::string& path,
                                  const std::string& content) {
  heldLock lock(mutex);
  return post(lock, ctx, path, content, /*checked=*/false);
}

Result<void> resultStreamer::post(const heldLock& held, const platform::Context& ctx,
                                  const std::string& path, const std::string& content,
                                  bool checked) {
  if (!checked && !platform::validJSON(content)) {
    auto doc = platform::parseJSON(content);
    return platform::fail(
        platform::wrap("parse result", doc ? Error("invalid JSON") : doc.error()));
  }
  std::string uuid = uuidOf(content);
  TRY(deliver(held, ctx, path, content, uuid));
  auto status = platform::rawParsedMember(content, "status");
  ++deliveredByStatus[status ? platform::rawStringValue(*status).value_or("") : ""];
  outcomes.noteTestOutcome(content);
  if (!uuid.empty()) streamedUUIDs.insert(uuidKey(uuid));
  return {};
}

bool resultStreamer::attachmentsSwitchedOff() {
  heldLock lock(mutex);
  return attachmentsUnsupported;
}

}  // namespace vexactl
