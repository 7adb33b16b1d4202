// The exponentiation loop: per step one squaring, one bit test, one normalisation,
// one merge of the error figure, one test of the periodic mask and one read of the
// stop flag, as the test's own loop did.
#include "prp/exponentiation.h"

#include <algorithm>

namespace {

// A flag nothing sets, read by the runs that gave none.
const std::atomic<int32_t> kNeverStop{0};

// Patterns of period 32 (ExponentBits::None, AlternatingFrom).
constexpr uint32_t kNoBits[1] = {0u};
// bit k = k & 1, and its complement.
constexpr uint32_t kOddBits[1] = {0xAAAAAAAAu};
constexpr uint32_t kEvenBits[1] = {0x55555555u};

}  // namespace

ExponentBits ExponentBits::None() { return ExponentBits(kNoBits, 0); }

ExponentBits ExponentBits::AlternatingFrom(uint32_t count) {
  // Step k is the (count - k)-th squaring, which doubles when count - k is odd: when k
  // is odd for an even count, when k is even for an odd one.
  return ExponentBits((count & 1) == 0 ? kOddBits : kEvenBits, 0);
}

StepsRun RunSteps(Plan& plan, double* array, int32_t b, const ExponentBits& bits,
                  uint32_t from, uint32_t to, const StepHooks& hooks) {
  const double s = 2.0 / static_cast<double>(plan.m());
  const double s2 = s * static_cast<double>(hooks.base);
  // Locals, so that the calls of a step cannot make them be read again.
  const ExponentBits exponent = bits;
  const uint32_t periodMask = hooks.periodMask;
  const std::atomic<int32_t>& stopFlag = hooks.stopFlag != nullptr ? *hooks.stopFlag : kNeverStop;
  const uint32_t lowest = std::max<uint32_t>(to, 1);
  if (hooks.productFigures) {
    for (uint32_t step = from; step >= lowest; --step) {
      plan.Square(array);
      plan.NormalizeProduct(array, b, exponent.Bit(step) ? s2 : s);
      if (stopFlag != 0) return {StepsEnd::Stopped, step};
    }
    return {StepsEnd::Done, lowest};
  }
  for (uint32_t step = from; step >= lowest; --step) {
    plan.Square(array);
    plan.Normalize(array, b, exponent.Bit(step) ? s2 : s);
    plan.MergeNormErr();
    if ((step & periodMask) == 0 && hooks.periodic && !hooks.periodic(step)) {
      return {StepsEnd::Periodic, step};
    }
    if (stopFlag != 0) return {StepsEnd::Stopped, step};
  }
  return {StepsEnd::Done, lowest};
}
