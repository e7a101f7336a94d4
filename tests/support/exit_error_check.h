// Test support: checking that an outcome is an error carrying the exit status a command
// chooses, as the entry point prints it.
#pragma once

#include "cli/exit_error.h"

#include <gtest/gtest.h>

#include <string>

namespace vexactl {

// Success when `r` failed with the message `message` and a non-silent exit status `code`;
// otherwise a failure saying what differs. Use as `EXPECT_TRUE(failedWithExitError(r, ...))`.
template <typename T>
::testing::AssertionResult failedWithExitError(const Result<T>& r, int code,
                                               const std::string& message) {
  if (r) return ::testing::AssertionFailure() << "succeeded; want exit status " << code;
  const Error& err = r.error();
  auto failure = ::testing::AssertionFailure();
  bool differs = false;
  if (err.message() != message) {
    failure << "message \"" << err.message() << "\", want \"" << message << "\"; ";
    differs = true;
  }
  const exitError* e = err.find<exitError>();
  if (e == nullptr) return failure << "no exit status";
  if (e->code != code) {
    failure << "exit status " << e->code << ", want " << code << "; ";
    differs = true;
  }
  if (e->silent) {
    failure << "silent";
    differs = true;
  }
  return differs ? failure : ::testing::AssertionSuccess();
}

}  // namespace vexactl
