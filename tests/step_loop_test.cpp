// The one step loop of every back end (engine/steps.h StepLoop), over a back end that
// writes down what it is asked: the order of a step's operations and its scale, the
// periodic hook and the stop flag where they are read, the product figures' steps, and
// a back end's failure ending the run at once, as done.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/steps.h"

namespace {

// Writes "S" for a square, "N<scale>" for a normalisation, "M" for a merge, "P<scale>"
// for a product's normalisation; fails from the failAt-th operation on (0: never).
struct Recorder {
  std::vector<std::string> calls;
  int failAt = 0;
  int done = 0;
  void Note(std::string what) {
    calls.push_back(std::move(what));
    ++done;
  }
  void Square() { Note("S"); }
  void Normalize(double scale) { Note("N" + std::to_string(static_cast<int>(scale * 64))); }
  void MergeNormErr() { Note("M"); }
  void NormalizeProduct(double scale) { Note("P" + std::to_string(static_cast<int>(scale * 64))); }
  bool Failed() const { return failAt != 0 && done >= failAt; }
};

// m = 64: the plain scale 2/64 is "N2", doubled by base 2 "N4", by base 3 "N6".
constexpr double kScale = 2.0 / 64;

TEST(StepLoop, StepsInOrderWithTheirBitsScale) {
  const uint32_t limbs[] = {0x0000000Au};  // bits 1 and 3
  Recorder r;
  StepHooks hooks;
  hooks.base = 3;
  const StepsRun run = StepLoop(r, ExponentBits::OfLimbs(limbs), 4, 0, hooks, kScale);
  EXPECT_EQ(run.end, StepsEnd::Done);
  EXPECT_EQ(run.step, 1u);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"S", "N2", "M", "S", "N6", "M", "S", "N2", "M",
                                               "S", "N6", "M"}));
  // A range from below to runs nothing.
  Recorder none;
  EXPECT_EQ(StepLoop(none, ExponentBits::None(), 2, 3, hooks, kScale).end, StepsEnd::Done);
  EXPECT_TRUE(none.calls.empty());
}

TEST(StepLoop, PeriodicHookAndStopFlagAfterTheirStep) {
  std::vector<uint32_t> periodic;
  std::atomic<int32_t> stop{0};
  StepHooks hooks;
  hooks.periodMask = 3;
  hooks.stopFlag = &stop;
  hooks.periodic = [&](uint32_t step) {
    periodic.push_back(step);
    if (step == 4) stop = 1;
    return step != 8;
  };
  Recorder r;
  StepsRun run = StepLoop(r, ExponentBits::None(), 10, 1, hooks, kScale);
  EXPECT_EQ(run.end, StepsEnd::Periodic);
  EXPECT_EQ(run.step, 8u);
  EXPECT_EQ(r.calls.size(), 3u * 3);
  run = StepLoop(r, ExponentBits::None(), 7, 1, hooks, kScale);
  EXPECT_EQ(run.end, StepsEnd::Stopped);
  EXPECT_EQ(run.step, 4u);
  EXPECT_EQ(r.calls.size(), 3u * 7);
  EXPECT_EQ(periodic, (std::vector<uint32_t>{8, 4}));
}

TEST(StepLoop, ProductFiguresStepsCallNoHookButReadTheStop) {
  std::atomic<int32_t> stop{0};
  StepHooks hooks;
  hooks.productFigures = true;
  hooks.periodMask = 0;
  hooks.periodic = [](uint32_t) {
    ADD_FAILURE() << "the periodic hook of a side computation";
    return true;
  };
  Recorder r;
  EXPECT_EQ(StepLoop(r, ExponentBits::AlternatingFrom(2), 2, 1, hooks, kScale).end,
            StepsEnd::Done);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"S", "P2", "S", "P4"}));
  stop = 1;
  hooks.stopFlag = &stop;
  const StepsRun run = StepLoop(r, ExponentBits::None(), 5, 1, hooks, kScale);
  EXPECT_EQ(run.end, StepsEnd::Stopped);
  EXPECT_EQ(run.step, 5u);
  EXPECT_EQ(r.calls.size(), 6u);
}

// A back end that fails within a step ends the run there, as done: no hook, no step
// more; one already failed runs no step's hook either.
TEST(StepLoop, FailureEndsTheRunAsDone) {
  for (const bool product : {false, true}) {
    SCOPED_TRACE(product ? "product figures" : "chain");
    std::vector<uint32_t> periodic;
    StepHooks hooks;
    hooks.productFigures = product;
    hooks.periodMask = 0;
    hooks.periodic = [&](uint32_t step) {
      periodic.push_back(step);
      return true;
    };
    Recorder r;
    const int perStep = product ? 2 : 3;
    r.failAt = perStep * 2 + 1;  // within the third step
    const StepsRun run = StepLoop(r, ExponentBits::None(), 10, 1, hooks, kScale);
    EXPECT_EQ(run.end, StepsEnd::Done);
    EXPECT_EQ(run.step, 1u);
    EXPECT_EQ(r.calls.size(), static_cast<size_t>(perStep * 3));
    EXPECT_EQ(periodic, product ? std::vector<uint32_t>{} : (std::vector<uint32_t>{10, 9}));
  }
}

}  // namespace
