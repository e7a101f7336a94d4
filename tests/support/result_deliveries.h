// Test support: what the stand-in holds of the results streamed into its runs.
#pragma once

#include "tools/local-service/service.h"

#include <map>
#include <mutex>
#include <string>

namespace vexactl {

// How many times the stand-in `service` took each result, by uuid, over every run.
inline std::map<std::string, int> resultDeliveries(vexalocal::Service& service) {
  std::map<std::string, int> n;
  std::lock_guard lock(service.mutex());
  for (const auto& [run, rec] : service.state("streaming")["runs"].items()) {
    for (const auto& r : rec["results"]) ++n[r["uuid"].get<std::string>()];
  }
  return n;
}

}  // namespace vexactl
