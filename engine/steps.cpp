// The fixed patterns of bits the steps read where no exponent is given.
#include "engine/steps.h"

namespace {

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
