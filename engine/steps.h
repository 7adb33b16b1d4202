// The steps of a left-to-right binary exponentiation as a plan runs them: the bits the
// steps read, what the host does between steps (its hooks), and how a run ended. Each
// step is one squaring, the normalisation with the scale s = 2/m, or s times the base
// (which multiplies by it) when the step's bit is set, and the merge of the error
// figure. The test runs them over the bits of E = b^m with its hooks (progress, guard
// and checkpoint every 4096 steps, the stop flag every step); the benchmark, the limit
// search and the comparison programs over fixed patterns of bits, a count of steps.
// StepLoop is the one loop every back end runs them with.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>

// The bits of an exponent as the steps read them: step k reads bit k.
class ExponentBits {
 public:
  // The bits of E, 32-bit limbs least significant first; the limbs must outlive the
  // runs that read them and cover every step run.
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

// A flag nothing sets, read by the runs that gave none.
inline const std::atomic<int32_t> kNeverStop{0};

// Steps from, from-1, ..., to (down to step 1 for a to of 0; nothing when from < to) as
// Plan::Steps runs them, over a back end's operations on one number: Square(),
// Normalize(scale) and MergeNormErr() (the chain's figures), NormalizeProduct(scale)
// (the products', merged), and Failed(), read after each step: true ends the run as
// done, the back end's figures and finiteness then saying the state is lost. scale is
// 2/m; a step whose bit is set normalises by scale times hooks.base.
template <class Ops>
StepsRun StepLoop(Ops& ops, const ExponentBits& bits, uint32_t from, uint32_t to,
                  const StepHooks& hooks, double scale) {
  const double s = scale;
  const double s2 = s * static_cast<double>(hooks.base);
  // Locals, so that the calls of a step cannot make them be read again.
  const ExponentBits exponent = bits;
  const uint32_t periodMask = hooks.periodMask;
  const std::atomic<int32_t>& stopFlag = hooks.stopFlag != nullptr ? *hooks.stopFlag : kNeverStop;
  const uint32_t lowest = std::max<uint32_t>(to, 1);
  if (hooks.productFigures) {
    for (uint32_t step = from; step >= lowest; --step) {
      ops.Square();
      ops.NormalizeProduct(exponent.Bit(step) ? s2 : s);
      if (ops.Failed()) break;
      if (stopFlag != 0) return {StepsEnd::Stopped, step};
    }
    return {StepsEnd::Done, lowest};
  }
  for (uint32_t step = from; step >= lowest; --step) {
    ops.Square();
    ops.Normalize(exponent.Bit(step) ? s2 : s);
    ops.MergeNormErr();
    if (ops.Failed()) break;
    if ((step & periodMask) == 0 && hooks.periodic && !hooks.periodic(step)) {
      return {StepsEnd::Periodic, step};
    }
    if (stopFlag != 0) return {StepsEnd::Stopped, step};
  }
  return {StepsEnd::Done, lowest};
}
