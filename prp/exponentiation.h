// The exponentiation loop, the one of the program: steps of the left-to-right binary
// exponentiation on a plan, each one squaring, the normalisation with the scale
// s = 2/m, or 2s (which doubles) when the step's bit of the exponent is set, and the
// merge of the error figure. The test runs it over the bits of E = b^m with its hooks
// (progress, guard and checkpoint every 4096 steps, the stop flag every step); the
// benchmark, the limit search and the comparison programs run it over fixed patterns
// of bits, a count of steps, with no hook or with the one they need.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "engine/plan.h"

// The bits of an exponent as the steps read them: step k reads bit k.
class ExponentBits {
 public:
  // The bits of E, 32-bit limbs least significant first (BuildExponent); the limbs
  // must outlive the runs that read them and cover every step run.
  static ExponentBits OfLimbs(const uint32_t* limbs) { return ExponentBits(limbs, ~0u); }
  // No step doubles: squarings with the plain scale (the warm-ups).
  static ExponentBits None();
  // The run of count squarings the benchmark and the limit search time, steps
  // count ... 1: the k-th of them (k = 0 ... count-1) doubles when k is odd.
  static ExponentBits AlternatingFrom(uint32_t count);

  bool Bit(uint32_t step) const {
    return ((words_[(step >> 5) & wordMask_] >> (step & 31)) & 1) != 0;
  }

 private:
  ExponentBits(const uint32_t* words, uint32_t wordMask) : words_(words), wordMask_(wordMask) {}
  const uint32_t* words_;
  // ~0: the limbs in turn; 0: limb 0 again and again, a pattern of period 32.
  uint32_t wordMask_;
};

// What a run calls between its steps. The defaults call nothing and never stop.
struct StepHooks {
  // Called after every step k with (k & periodMask) == 0 (4095: every 4096th step;
  // 0: every step); false ends the run after that step. Unset: never called.
  uint32_t periodMask = ~0u;
  std::function<bool(uint32_t step)> periodic;
  // Read once after every step, after its periodic call; non-zero ends the run after
  // that step. nullptr: a flag never set.
  const std::atomic<int32_t>* stopFlag = nullptr;
  // The steps normalise into the plan's product figures (NormalizeProduct), not the
  // chain's: a side computation, such as the product check's, leaves the chain's
  // figures as they are. The periodic hook is not called then.
  bool productFigures = false;
  // What a step whose bit is set multiplies by, folded into the normalisation's scale
  // (2 ... 65536); 2, the test's base, keeps the scale exact.
  uint32_t base = 2;
};

enum class StepsEnd {
  Done,      // every step of the range was run
  Periodic,  // the periodic hook returned false
  Stopped,   // the stop flag was set
};

struct StepsRun {
  StepsEnd end = StepsEnd::Done;
  uint32_t step = 0;  // the last step run (when the run ended early)
};

// Runs steps from, from-1, ..., to on array, a number of plan in base b, reading the
// step's bit of bits (nothing when from < to). Steps are numbered from 1: step 0, the
// final squaring of a test, has no normalisation of its own (ToDigits performs it), so
// a to of 0 runs down to step 1.
StepsRun RunSteps(Plan& plan, double* array, int32_t b, const ExponentBits& bits,
                  uint32_t from, uint32_t to, const StepHooks& hooks = {});
