// Self-registration of the stand-in's endpoints: each feature file declares
//   static vexalocal::EndpointRegistrar reg(&registerGateEndpoints);
// and every `Service` calls all registered functions when it is constructed.
#pragma once

#include "tools/local-service/service.h"

#include <vector>

namespace vexalocal {

// Adds a feature's endpoints (through `service.server()`) and initial state to `service`.
using EndpointRegisterFn = void (*)(Service& service);

// Registers `fn` at static-initialisation time; construct one per feature as a static.
class EndpointRegistrar {
 public:
  explicit EndpointRegistrar(EndpointRegisterFn fn);
};

// Every function registered so far, in registration order (order between files is unspecified,
// so features must not depend on each other's registration).
const std::vector<EndpointRegisterFn>& registeredEndpoints();

// Adds the unlogged control endpoints under "/_local/" to `service`.
void registerControlEndpoints(Service& service);

}  // namespace vexalocal
