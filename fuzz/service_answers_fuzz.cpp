// Fuzzes the readers of the service's answers: the quality-gate verdict (and its text form),
// the upload answer's run id and the sync-ids map. A run id read from an upload answer is
// canonical decimal; a verdict that reads is one the renderer can print.
#include "cli/gate/gate.h"
#include "cli/syncids/syncids.h"
#include "cli/upload/upload.h"
#include "fuzz/fuzz_check.h"
#include "platform/text/text.h"

#include <sstream>
#include <string>

using namespace vexactl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::asText(data, size);

  if (auto verdict = parseGateVerdict(body)) (void)renderGate(*verdict);

  if (auto runID = parseUploadResponse(body)) {
    const auto n = platform::parseInt64(*runID);
    fuzz::check(n.has_value(), "run id is a 64-bit decimal", *runID, body);
    fuzz::checkEqual(std::to_string(*n), *runID, "run id is canonical");
  }

  if (auto sync = decodeSyncResponse(body)) {
    std::ostringstream out;
    (void)printSyncDiff({}, sync->map, sync->orphans, out);
  }
  return 0;
}
