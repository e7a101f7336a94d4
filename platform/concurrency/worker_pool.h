// The worker pool: a fixed set of threads running jobs for one owner. Plain jobs run in any
// order; ordered jobs run in parallel and then hand their results over on the owner's thread
// in the order they were submitted, under a bound on the bytes they hold meanwhile. An
// exception escaping a job becomes an error value, the first error stops the pool, and the
// destructor joins every thread.
#pragma once

#include "platform/base/error.h"
#include "platform/concurrency/context.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vexactl::platform {

// The number of hardware threads this process may run on, at least 1: a process limited to
// some of the machine's processors (by affinity) counts only those, and a process under a
// cgroup CPU quota no more than the quota's CPUs, rounded up.
unsigned hardwareThreads();

class WorkerPool {
 public:
  // A plain job: runs on a worker under the pool's context.
  using Job = std::function<Result<void>(const Context&)>;
  // The parallel part of an ordered job: runs on a worker and gives the bytes its result
  // holds until it is delivered.
  using OrderedJob = std::function<Result<std::uint64_t>(const Context&)>;
  // The in-order part of an ordered job: runs on the owner's thread once its job is done.
  using Deliver = std::function<Result<void>()>;

  // No bound on the bytes of ordered jobs.
  static constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

  // Starts `threads` workers under a child of `parent`, holding at most `maxBytes` of ordered
  // jobs in flight; with no thread (0, or none could be started) jobs run within `submit*`.
  explicit WorkerPool(const Context& parent, unsigned threads = hardwareThreads(),
                      std::uint64_t maxBytes = kUnbounded);
  // Cancels the pool, drops the jobs not started, waits for the running ones and joins
  // every worker.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`; fails with the pool's first error (then `job` never runs).
  Result<void> submit(Job job);
  // Queues `job` ahead of every job waiting, the newest such job first: for work that others
  // wait on (listing a directory a walk is about to enter, say). Fails with the pool's first
  // error, or at once without workers, since such work is the caller's to do then.
  Result<void> submitAhead(Job job);
  // Queues `job`, weighing `bytes` until `deliver` has run; first delivers the ordered jobs
  // done, and blocks while the bytes in flight would pass the bound (a job always goes when
  // nothing is in flight). Fails with the pool's first error. Owner's thread only.
  Result<void> submitOrdered(std::uint64_t bytes, OrderedJob job, Deliver deliver);
  // Waits for every job, delivering the ordered ones in order; gives the first error of a
  // job, a delivery or the context (jobs not started then never run). Owner's thread only.
  Result<void> wait();
  // Ends the pool's context: running jobs see it, jobs not started never run. Any thread.
  void cancel();
  // The number of worker threads running (0 when jobs run on the owner's thread).
  unsigned threads() const;

 private:
  struct orderedSlot {
    std::uint64_t bytes = 0;
    bool done = false;
    Deliver deliver;
  };
  struct queuedJob {
    Job plain;
    OrderedJob ordered;
    orderedSlot* slot = nullptr;  // set for an ordered job
  };

  void work();
  // Runs `q` on the calling thread and records its outcome; `lock` is held on entry and exit.
  void runJob(queuedJob& q, std::unique_lock<std::mutex>& lock);
  // True when the owner waits for room and the bytes in flight leave it, with a margin.
  // Called with `mu_` held.
  bool roomForOwner() const;
  // Records `e` as the pool's error unless one is already there; drops the queued jobs.
  // Called with `mu_` held.
  void failLocked(const Error& e);
  // Runs, on the owner's thread, the deliveries of the finished jobs at the head of the
  // ordered ones; `lock` is held on entry and exit.
  void deliverDone(std::unique_lock<std::mutex>& lock);

  Context ctx_ = Context::background();
  std::function<void()> cancel_;
  const std::uint64_t maxBytes_;

  mutable std::mutex mu_;
  std::condition_variable workCv_;   // workers wait here for jobs
  std::condition_variable ownerCv_;  // the owner waits here for results
  std::deque<queuedJob> queue_;      // jobs not yet started
  std::deque<orderedSlot> ordered_;  // ordered jobs not yet delivered, in submission order
  std::uint64_t inFlight_ = 0;       // bytes of `ordered_`
  std::size_t running_ = 0;
  int idle_ = 0;
  bool ownerWaiting_ = false;
  std::optional<std::uint64_t> roomWanted_;  // what a blocked `submitOrdered` waits to fit
  bool stopping_ = false;
  std::optional<Error> err_;
  std::vector<std::thread> workers_;
};

}  // namespace vexactl::platform
