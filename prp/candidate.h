// What a test can take: the candidate b^m+1 and the rules it must meet, with the
// reason a refused one is given, and the limits every part of a test shares.
#pragma once

#include <cstdint>
#include <string>

// The round-off error a squaring may show and still be trusted (the guard, the
// product check's products).
inline constexpr double kErrorLimit = 0.45;
// Progress, guard and saves come at the steps that are multiples of this.
inline constexpr uint32_t kPeriodSteps = 4096;

inline bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }
// The number of bits of v (0 for 0).
inline uint32_t BitLength(uint32_t v) {
  uint32_t n = 0;
  for (; v != 0; v >>= 1) ++n;
  return n;
}

// Why a candidate cannot be tested, in the order the rules are applied.
enum class Refusal {
  None,
  OddBase,                // b^m+1 is odd then
  ExponentNotPowerOfTwo,
  BaseTooLarge,           // above 2^31 - 1, which a test's b cannot hold
  BaseBelowTwo,           // the engine squares in base b >= 2 only
  BaseIsPowerOfTwo,       // (2^k)^m+1 = 2^(km)+1 passes the base-2 test, prime or not
  ExponentOutOfRange,     // outside the engine's layouts, kMinExponent ... kLargestExponent
};

Refusal CheckCandidate(int64_t b, uint32_t m);
// The refusal's line as the program prints it, b written as bText.
std::string RefusalMessage(Refusal reason, const std::string& bText, uint32_t m);
// The line TestGfn refuses b^m+1 with, without its line end; empty when it takes it. A
// search, which starts the test as a process of its own, tells a refusal by it rather
// than by the test's message.
std::string CandidateRefusal(int32_t b, uint32_t m);

// The base the benchmark squares at size m (-b, bench/fftw_compare), near the largest
// the engine handles there: 30000000 / m^0.3 truncated, lowest bit cleared.
int32_t BenchBase(uint32_t m);
