// Included by a test program whose tests use the engine: SaveE02 runs once before any
// test, as at program start; and the test of b^m+1 run on the engine in this process
// to a given step.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/plan.h"
#include "platform/platform.h"
#include "tests/support/gmp.h"

class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(SaveE02(), 0); }
};
inline ::testing::Environment* const kEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

// The test of b^m+1 on a plan of m (PlanConfig{}) from the seed 2, its loop written out
// here with GMP's bits of E = b^m rather than the program's: step s squares, normalises
// with the scale 2/m, doubled when bit s of E is set, and merges the error figure; the
// steps run from bitlength(E) - 2 down to 1, and the last squaring (step 0) ends in the
// digits.
class EngineChain {
 public:
  EngineChain(uint32_t b, uint32_t m);
  EngineChain(const EngineChain&) = delete;
  EngineChain& operator=(const EngineChain&) = delete;

  // The step the next run starts at; 0 once step 1 is done.
  uint32_t NextStep() const { return next_; }
  // Runs the steps down to lastStep (none below 1).
  void RunDownTo(uint32_t lastStep);
  // Runs count steps, fewer where step 1 comes first.
  void RunFor(uint32_t count);
  // The last squaring and its m digits, not yet reduced; *err receives the figure of
  // the whole chain. Only once step 1 is done.
  std::vector<int32_t> FinalDigits(float* err);

  // The number's array in the CPU layout (Plan::Download).
  std::string Bytes() const;
  std::vector<double> Doubles() const;
  Layout layout() const { return plan_->layout(); }
  float maxErr() const { return plan_->errors().maxErr; }

 private:
  uint32_t b_;
  uint32_t m_;
  Mpz e_;
  std::unique_ptr<Plan> plan_;
  Number number_;
  bool made_ = false;
  uint32_t next_ = 0;
};

// The work array's bytes once the steps from the initial one down to lastStep are done;
// *maxErr, when asked, receives the error figure of those steps.
std::string EngineStateAfter(uint32_t b, uint32_t m, uint32_t lastStep,
                             float* maxErr = nullptr);
