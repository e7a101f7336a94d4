// The result streamer's loops: one scan (`pass`) that moves each result file from first sight
// to delivery, the follower (`follow`) that scans on a ticker while tests run or when attached
// to a run in progress, the final collection (`collect`) that accounts for every result, and
// what the streamer tells of its state, each under its mutex.
#include "cli/service/service_client.h"
#include "cli/watch/result_streamer.h"
#include "cli/watch/test_plan.h"
#include "platform/base/text_arena.h"
#include "platform/formats/json.h"
#include "platform/os/fs.h"
#include "platform/text/text.h"

#include <fmt/format.h>

#include <ostream>

namespace vexactl {

using platform::Clock;

namespace {

// Three retryable failures in a row end a scan: the service is likely down, and the files
// after them would only fail the same way.
constexpr int kMaxConsecutiveFailures = 3;

std::string baseName(const std::string& path) {
  auto cut = path.find_last_of('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

fileTime fileTimeOf(const platform::FileInfo& info) {
  return fileTime(std::chrono::duration_cast<fileTime::duration>(
      std::chrono::seconds(info.mtimeSec) + std::chrono::nanoseconds(info.mtimeNsec)));
}

// A ticker as a schedule: ticks fall at whole multiples of `interval` after the start, and
// ticks missed while a scan ran collapse into one that is due at once.
class ticker {
 public:
  ticker(platform::TimeSource& time, Clock::duration interval)
      : time_(time), interval_(interval), next_(time.now() + interval) {}
  // Waits for the next tick; false when `ctx` ended first.
  bool wait(const platform::Context& ctx) {
    if (ctx.done()) return false;
    auto now = time_.now();
    if (next_ > now && !time_.sleepFor(ctx, next_ - now)) return false;
    now = time_.now();
    while (next_ <= now) next_ += interval_;
    return true;
  }

 private:
  platform::TimeSource& time_;
  Clock::duration interval_;
  Clock::time_point next_;
};

}  // namespace

bool isPermanentRejection(const Error& err) {
  const auto* st = err.find<httpStatusError>();
  if (st == nullptr || st->status < 400 || st->status > 499) return false;
  return st->status != 403 && st->status != 408 && st->status != 425 && st->status != 429;
}

scanOutcome resultStreamer::pass(const platform::Context& ctx, bool final,
                                 const platform::Context* stop) {
  heldLock lock(mutex);
  // Finished files are never looked at again, not even their status: they cost the walk its
  // directory entry and one look-up here.
  // The paths of the results to look at, in walk order; their texts last as long as the scan,
  // in one arena.
  platform::TextArena resultPaths;
  std::vector<std::string_view> results;
  std::vector<std::string> containerPaths;
  visitAllureFiles(
      fixed.dirs,
      [this](std::string_view path) {
        auto it = seen.find(keyOfText(path));
        return it == seen.end() || !(it->second.posted || it->second.rejected);
      },
      [&](const std::string& path) { results.push_back(resultPaths.keep(path)); },
      [&](const std::string& path) { containerPaths.push_back(path); });
  // With every result finished, nothing in this scan could wait for a container or go out
  // with one, so the containers are looked at only once a result is left to deliver: a result
  // found now is not delivered before the next scan, which looks at them first. (What a
  // container that changed meanwhile tells is the same then: holding matters only to a
  // delivery, and the last look at a container is what a delivery sends.)
  bool containersPending = !results.empty() && refreshContainers(lock, containerPaths);
  scanOutcome outcome;
  int failures = 0;
  std::ostream& out = *fixed.output;
  std::string path;
  for (std::string_view listed : results) {
    if (failures >= kMaxConsecutiveFailures) break;
    path.assign(listed);
    const textKey key = keyOfText(listed);
    auto it = seen.find(key);
    auto info = platform::statPath(path);
    if (!info) continue;  // vanished; its entry, if any, stays as it was
    auto size = static_cast<std::int64_t>(info->size);
    fileTime mtime = fileTimeOf(*info);
    auto now = fixed.time->now();
    if (it == seen.end()) {
      // Never delivered on first sight: a second look must find it unchanged.
      seen.emplace(key, fileState{size, mtime, now, false, false, false, false});
      continue;
    }
    fileState& st = it->second;
    if (st.size != size || st.mtime != mtime) {
      st.size = size;
      st.mtime = mtime;
      st.unreadable = false;
      continue;
    }
    auto content = platform::readFile(path);
    st.unreadable = !content || !platform::validJSON(*content);
    if (st.unreadable) continue;
    // A container that failed to parse right after it changed is most likely being written:
    // the fixtures it holds may belong to any result, so every result waits one scan.
    if (containersPending) continue;
    if (!final && fixed.fixtureWait.count() > 0 && now - st.seenAt < fixed.fixtureWait) continue;
    if (stop != nullptr && stop->done()) break;

    auto delivered = post(lock, ctx, path, *content, /*checked=*/true);
    if (!delivered && delivered.error().is(errContainersBeingWritten())) {
      // Found only now, at delivery: it holds this result and the rest of the scan.
      containersPending = true;
      continue;
    }
    std::string name = baseName(path);
    if (delivered) {
      st.posted = true;
      ++sent;
      if (!fixed.plan.empty() && inTestPlan(*content, fixed.plan) == false) ++outsidePlan;
      out << fmt::format("vexactl: streamed {}\n", name);
      out.flush();
      failures = 0;
      ++outcome.delivered;
      continue;
    }
    Error err = platform::wrap(fmt::format("allure-report-item {}", name), delivered.error());
    outcome.err = err;
    // An abandoned delivery says nothing about the result: leave it for a later scan.
    if (ctx.done()) return outcome;
    lastErr = err;
    if (isPermanentRejection(err)) {
      st.rejected = true;
      out << fmt::format("vexactl: {} rejected by Vexa: {}\n", name, err);
    } else {
      if (!st.failed) out << fmt::format("vexactl: {} not delivered, will retry: {}\n", name, err);
      st.failed = true;
      ++failures;
    }
    out.flush();
  }
  return outcome;
}

streamProgress resultStreamer::progress() {
  heldLock lock(mutex);
  return progress(lock);
}

streamProgress resultStreamer::progress(const heldLock&) const {
  streamProgress p;
  p.delivered = sent;
  for (const auto& [key, st] : seen) {
    if (st.posted) continue;
    if (st.rejected) {
      ++p.refused;
    } else if (!st.unreadable) {
      ++p.pending;
    }
  }
  return p;
}

int resultStreamer::total() {
  heldLock lock(mutex);
  return sent;
}

Result<void> resultStreamer::follow(const platform::Context& ctx, Clock::duration interval,
                                    Clock::duration idle, bool keepGoing,
                                    const platform::Context* stop) {
  const platform::Context& loop = stop != nullptr ? *stop : ctx;
  if (interval <= Clock::duration::zero()) interval = std::chrono::seconds(2);
  bool idleLimit = idle > Clock::duration::zero();
  platform::TimeSource& time = *fixed.time;
  ticker tick(time, interval);
  auto lastDelivery = time.now();
  while (true) {
    bool final = idleLimit && time.now() - lastDelivery >= idle;
    scanOutcome scan = pass(ctx, final, stop);
    // A delivery cut short by Ctrl-C is no delivery error: the user asked to stop.
    if (ctx.done() || loop.done()) return {};
    if (scan.err && !keepGoing) return platform::fail(*scan.err);
    if (scan.delivered > 0) lastDelivery = time.now();
    if (idleLimit && total() > 0 && time.now() - lastDelivery >= idle) {
      *fixed.output << fmt::format("vexactl: idle for {} \u2014 stopping after {} result(s)\n",
                                   platform::formatDuration(idle), total());
      fixed.output->flush();
      return {};
    }
    if (!tick.wait(loop)) return {};
  }
}

Result<void> resultStreamer::collect(const platform::Context& ctx, Clock::duration limit,
                                     collectTimings timings, std::ostream* diag) {
  platform::TimeSource& time = *fixed.time;
  auto deadline = time.now() + limit;
  ticker tick(time, timings.tick);
  auto lastDelivery = time.now();
  // A wait longer than the quiet span with nothing else to print is announced once, with its
  // limit and the flag that sets it: minutes of silence look like a hang.
  bool announced = diag == nullptr || limit <= timings.quiet;
  auto announce = [&](const std::string& what) {
    // Once interrupted, nothing is waited for.
    if (announced || ctx.done()) return;
    announced = true;
    *diag << fmt::format("vexactl: {}; waiting up to {} (--wait-results sets how long)\n", what,
                         platform::formatDuration(limit));
    diag->flush();
  };
  while (true) {
    if (pass(ctx, true).delivered > 0) lastDelivery = time.now();
    streamProgress p = progress();
    auto now = time.now();
    if (!p.found()) {
      if (now >= deadline) return platform::fail(errNoResultsFound());
      announce("no Allure result yet after the tests ended");
    } else if (p.pending == 0) {
      if (now - lastDelivery >= timings.quiet) return finish(p, ctx.done());
    } else if (now - lastDelivery >= limit) {
      return finish(p, ctx.done());
    } else if (now - lastDelivery >= timings.quiet) {
      announce(fmt::format("{} result(s) not delivered yet", p.pending));
    }
    if (!tick.wait(ctx)) {
      streamProgress fresh = progress();
      if (!fresh.found()) return platform::fail(errNoResultsFound());
      return finish(fresh, /*interrupted=*/true);
    }
  }
}

int resultStreamer::unrecordedResults(const heldLock&) const {
  // Files that appeared behind a scan cut short by failures, or after the last scan, were
  // never recorded; they were not delivered all the same.
  return static_cast<int>(listAllureFiles(fixed.dirs, [this](std::string_view path) {
                            return !seen.contains(keyOfText(path));
                          }).results.size());
}

streamProgress resultStreamer::accounting() {
  heldLock lock(mutex);
  return accounting(lock);
}

streamProgress resultStreamer::accounting(const heldLock& held) const {
  if (accounted) return *accounted;
  streamProgress p = progress(held);
  p.pending += unrecordedResults(held);
  return p;
}

streamedCounts resultStreamer::counts() {
  heldLock lock(mutex);
  streamedCounts c;
  c.accounted = accounting(lock);
  c.byStatus = deliveredByStatus;
  c.attachments = attachmentsSent;
  c.containers = containersSent;
  c.tests = outcomes.tally();
  return c;
}

Result<void> resultStreamer::finish(const streamProgress& p, bool interrupted) {
  std::optional<Error> last;
  streamProgress counted = p;
  {
    heldLock lock(mutex);
    last = lastErr;
    counted.pending += unrecordedResults(lock);
    // What the error line or the summary line says is what the JSON and the job summary say.
    accounted = counted;
  }
  int missing = counted.refused + counted.pending;
  if (missing > 0) {
    Error cause = interrupted ? Error("interrupted before they were delivered")
                  : last      ? *last
                              : Error("result files are still being written");
    return platform::fail(
        platform::wrap(fmt::format("{} of {} Allure result(s) were not delivered to run {}",
                                   missing, counted.delivered + missing, fixed.runID),
                       cause));
  }
  *fixed.output << fmt::format("vexactl: streamed {} Allure result(s) to run {}\n",
                               counted.delivered, fixed.runID);
  fixed.output->flush();
  return {};
}

std::optional<fileState> resultStreamer::fileStateOf(const std::string& path) {
  heldLock lock(mutex);
  auto it = seen.find(keyOfText(path));
  if (it == seen.end()) return std::nullopt;
  return it->second;
}

std::optional<Error> resultStreamer::lastError() {
  heldLock lock(mutex);
  return lastErr;
}

int resultStreamer::resultsOutsidePlan() {
  heldLock lock(mutex);
  return outsidePlan;
}

}  // namespace vexactl
