// The contexts that interrupt and termination requests cancel, the same on every system: the
// first one handed out switches the system's handling on, stopping the last one switches it
// off again, and a request cancels every one still handed out.
#include "platform/concurrency/context.h"
#include "platform/concurrency/signal_handling.h"

#include <atomic>
#include <map>
#include <mutex>

namespace vexactl::platform {

namespace {

struct Registry {
  // Serialises switching handling on and off, which waits for the system's side to end while
  // that may be cancelling under `mu`; `mu` guards only the set of contexts.
  std::mutex lifecycle;
  std::mutex mu;
  std::map<unsigned long, std::function<void()>> cancels;
  unsigned long nextID = 0;
};

std::atomic<SignalRequest> gLastRequest{SignalRequest::None};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: a request may come during exit
  return *r;
}

}  // namespace

SignalRequest lastSignalRequest() { return gLastRequest.load(); }

void cancelSignalContexts(SignalRequest request) {
  gLastRequest.store(request);
  Registry& r = registry();
  std::map<unsigned long, std::function<void()>> copy;
  {
    std::lock_guard g(r.mu);
    copy = r.cancels;
  }
  for (auto& [id, cancel] : copy) cancel();
}

std::pair<Context, std::function<void()>> signalContext() {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  Registry& r = registry();
  std::lock_guard life(r.lifecycle);
  // The set changes only under `lifecycle`, so it may be read here without `mu`.
  if (r.cancels.empty() && !startSignalHandling()) {
    // Without handling the context never ends by a request, which keeps its usual effect.
    return {ctx, [] {}};
  }
  unsigned long id = 0;
  {
    std::lock_guard g(r.mu);
    id = r.nextID++;
    r.cancels.emplace(id, cancel);
  }
  auto stop = [id] {
    Registry& rr = registry();
    std::lock_guard serial(rr.lifecycle);
    {
      std::lock_guard g(rr.mu);
      if (rr.cancels.erase(id) != 1 || !rr.cancels.empty()) return;
    }
    stopSignalHandling();
  };
  return {ctx, stop};
}

}  // namespace vexactl::platform
