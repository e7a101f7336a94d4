// The worker pool. One mutex guards the queue, the ordered slots and the byte count; the
// workers wait on one condition, the owner on another, and each side wakes the other only
// when it is waiting and something it waits for has happened, so that thousands of small
// jobs cost few wake-ups.
#include "platform/concurrency/worker_pool.h"

#include "platform/concurrency/task.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace vexactl::platform {
namespace {

// `runGuarded` for a callable of any size: the wrapper holds only a reference, which
// std::function keeps in place, so guarding a job costs no allocation.
template <typename F>
Result<void> guarded(F& f) {
  return runGuarded("worker", [&f] { return f(); });
}

}  // namespace

WorkerPool::WorkerPool(const Context& parent, unsigned threads, std::uint64_t maxBytes)
    : maxBytes_(maxBytes) {
  auto [ctx, cancel] = Context::withCancel(parent);
  ctx_ = ctx;
  cancel_ = std::move(cancel);
  try {
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
  } catch (const std::exception&) {
    // Fewer threads still do the work; with none, it runs on the owner's thread.
  }
}

WorkerPool::~WorkerPool() {
  cancel_();
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queue_.clear();
  }
  workCv_.notify_all();
  for (auto& t : workers_) t.join();
}

Result<void> WorkerPool::submit(Job job) {
  auto body = [&]() -> Result<void> {
    std::unique_lock lock(mu_);
    if (err_) return fail(*err_);
    queuedJob q{std::move(job), nullptr, nullptr};
    if (workers_.empty()) {
      runJob(q, lock);
    } else {
      queue_.push_back(std::move(q));
      if (idle_ > 0) workCv_.notify_one();
    }
    if (err_) return fail(*err_);
    return {};
  };
  return guarded(body);
}

Result<void> WorkerPool::submitAhead(Job job) {
  auto body = [&]() -> Result<void> {
    std::unique_lock lock(mu_);
    if (err_) return fail(*err_);
    if (workers_.empty()) return fail(Error("the pool has no worker"));
    queue_.push_front(queuedJob{std::move(job), nullptr, nullptr});
    if (idle_ > 0) workCv_.notify_one();
    return {};
  };
  return guarded(body);
}

Result<void> WorkerPool::submitOrdered(std::uint64_t bytes, OrderedJob job, Deliver deliver) {
  auto body = [&]() -> Result<void> {
    std::unique_lock lock(mu_);
    deliverDone(lock);
    // Written so that no sum can overflow: the bytes in flight may exceed the bound when a
    // heavy job went alone or a result outweighs its job.
    auto full = [&] {
      return inFlight_ > 0 && (inFlight_ >= maxBytes_ || bytes > maxBytes_ - inFlight_);
    };
    while (!err_ && full()) {
      if (!ordered_.empty() && ordered_.front().done) {
        deliverDone(lock);
        continue;
      }
      // Some ordered job is queued or running, so a worker wakes us when the head is done,
      // or when jobs behind a slow head have made room for this one and some more.
      roomWanted_ = bytes;
      ownerWaiting_ = true;
      ownerCv_.wait(lock);
      ownerWaiting_ = false;
      roomWanted_.reset();
    }
    if (err_) return fail(*err_);
    orderedSlot& slot = ordered_.emplace_back(orderedSlot{bytes, false, std::move(deliver)});
    queuedJob q{nullptr, std::move(job), &slot};
    if (workers_.empty()) {
      inFlight_ += bytes;
      runJob(q, lock);
      deliverDone(lock);
    } else {
      try {
        queue_.push_back(std::move(q));
      } catch (...) {
        ordered_.pop_back();
        throw;
      }
      inFlight_ += bytes;
      if (idle_ > 0) workCv_.notify_one();
    }
    if (err_) return fail(*err_);
    return {};
  };
  return guarded(body);
}

Result<void> WorkerPool::wait() {
  std::unique_lock lock(mu_);
  while (true) {
    deliverDone(lock);
    if (err_ && running_ == 0) {
      // No job refers to a slot any more; what was never delivered is dropped.
      ordered_.clear();
      inFlight_ = 0;
      return fail(*err_);
    }
    if (!err_ && queue_.empty() && running_ == 0 && ordered_.empty()) return {};
    ownerWaiting_ = true;
    ownerCv_.wait(lock);
    ownerWaiting_ = false;
  }
}

void WorkerPool::cancel() { cancel_(); }

unsigned WorkerPool::threads() const { return static_cast<unsigned>(workers_.size()); }

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  while (true) {
    if (queue_.empty() && !stopping_) {
      ++idle_;
      workCv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
    }
    if (stopping_) return;
    queuedJob q = std::move(queue_.front());
    queue_.pop_front();
    runJob(q, lock);
  }
}

void WorkerPool::runJob(queuedJob& q, std::unique_lock<std::mutex>& lock) {
  ++running_;
  lock.unlock();
  std::uint64_t held = 0;
  auto body = [&]() -> Result<void> {
    // A job not started when the context ends never starts.
    if (auto e = ctx_.err()) return fail(*e);
    if (q.slot == nullptr) return q.plain(ctx_);
    TRY_ASSIGN(held, q.ordered(ctx_));
    return {};
  };
  Result<void> r = guarded(body);
  // What the job captured goes while the lock is free.
  q.plain = nullptr;
  q.ordered = nullptr;
  lock.lock();
  --running_;
  bool wake = false;
  if (!r) {
    failLocked(r.error());
  } else if (q.slot != nullptr) {
    inFlight_ = inFlight_ - q.slot->bytes + held;
    q.slot->bytes = held;
    q.slot->done = true;
    wake = q.slot == &ordered_.front() || roomForOwner();
  }
  if (queue_.empty() && running_ == 0) wake = true;
  if (wake && ownerWaiting_) ownerCv_.notify_one();
}

bool WorkerPool::roomForOwner() const {
  if (!roomWanted_) return false;
  std::uint64_t room = inFlight_ < maxBytes_ ? maxBytes_ - inFlight_ : 0;
  // The margin lets the owner submit a run of jobs per wake-up rather than one; without it,
  // the owner is still woken before the workers run out of jobs.
  return room >= *roomWanted_ && (room - *roomWanted_ >= maxBytes_ / 16 || queue_.empty());
}

void WorkerPool::failLocked(const Error& e) {
  if (!err_) err_ = e;
  queue_.clear();
  ownerCv_.notify_all();
}

void WorkerPool::deliverDone(std::unique_lock<std::mutex>& lock) {
  while (!err_ && !ordered_.empty() && ordered_.front().done) {
    Deliver deliver = std::move(ordered_.front().deliver);
    std::uint64_t bytes = ordered_.front().bytes;
    ordered_.pop_front();
    lock.unlock();
    Result<void> r = runGuarded("worker", deliver);
    deliver = nullptr;
    lock.lock();
    // The bytes count until the delivery has run: it is what frees them.
    inFlight_ -= bytes;
    if (!r) failLocked(r.error());
  }
}

}  // namespace vexactl::platform
