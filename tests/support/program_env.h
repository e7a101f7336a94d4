// The environment variables the program reads, in one list, so that a test can clear them
// all: a CI job running the tests must not leak its own pipeline, token or commit into them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vexactl::testing {

// Every variable the program itself reads (its own, the CI providers', the test-plan path).
extern const std::vector<std::string> kProgramVariables;

// True when `name` is one of `kProgramVariables`.
bool isProgramVariable(const std::string& name);

// Clears every program variable for its lifetime and puts the old values back afterwards.
class ClearedProgramEnv {
 public:
  ClearedProgramEnv();
  ~ClearedProgramEnv();
  ClearedProgramEnv(const ClearedProgramEnv&) = delete;
  ClearedProgramEnv& operator=(const ClearedProgramEnv&) = delete;

 private:
  std::map<std::string, std::string> saved_;
};

}  // namespace vexactl::testing
