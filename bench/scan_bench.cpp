// One scan of the result streamer over a directory whose result files were all delivered
// already: what every poll costs while a large suite runs, in CPU time of the process. The
// directory comes from VEXACTL_BENCH_SCAN_DIR (bench/stream.sh fills it); the deliveries go to a
// stand-in client that accepts everything, so only the scan itself is measured.
#include "cli/watch/watch.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sstream>

namespace {

using namespace vexactl;

class acceptAll final : public platform::httpDoer {
 public:
  platform::Result<platform::HttpResponse> Do(const platform::HttpRequest&) override {
    platform::HttpResponse r;
    r.status = 200;
    return r;
  }
};

void ScanDelivered(benchmark::State& state) {
  const char* dir = std::getenv("VEXACTL_BENCH_SCAN_DIR");
  if (dir == nullptr) {
    state.SkipWithError("VEXACTL_BENCH_SCAN_DIR is not set");
    return;
  }
  acceptAll client;
  std::ostringstream out;
  watchOptions opts;
  opts.conn.base = "http://127.0.0.1:9";
  opts.conn.token = "bench-token-0000";
  opts.resultsPath = dir;
  opts.fixtureWait = 0;
  watchRun run;
  run.runID = "bench";
  auto s = newResultStreamer(client, run, out, opts);
  if (!s) {
    state.SkipWithError(s.error().message().c_str());
    return;
  }
  auto ctx = platform::Context::background();
  (*s)->pass(ctx, true);  // first sight
  int delivered = (*s)->pass(ctx, true).delivered;
  if (delivered == 0) {
    state.SkipWithError("nothing was delivered");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize((*s)->pass(ctx, true));
  state.counters["files"] = delivered;
}
BENCHMARK(ScanDelivered)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
