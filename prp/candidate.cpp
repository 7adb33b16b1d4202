/*
 * Judges whether b^m+1 can be tested and words the refusal. CheckCandidate returns the first rule
 * broken, RefusalMessage turns that reason into a printable line, and CandidateRefusal joins the
 * two for callers that want the line without its newline. BenchBase is separate and computes a
 * base from m alone.
 */
#include "prp/candidate.h"

#include <cmath>
#include <cstdio>

#include "engine/layout.h"

Refusal CheckCandidate(int64_t b, uint32_t m) {
  if ((b & 1) != 0) return Refusal::OddBase;
  if (!IsPowerOfTwo(m)) return Refusal::ExponentNotPowerOfTwo;
  if (b > INT32_MAX) return Refusal::BaseTooLarge;
  // This must come before the unsigned cast below: INT64_MIN would turn into 2^63 and be called a
  // power of 2.
  if (b < 2) return Refusal::BaseBelowTwo;
  if (IsPowerOfTwo(static_cast<uint64_t>(b))) return Refusal::BaseIsPowerOfTwo;
  if (m < kMinExponent || m > kLargestExponent) return Refusal::ExponentOutOfRange;
  return Refusal::None;
}

std::string RefusalMessage(Refusal reason, const std::string& bText, uint32_t m) {
  char line[256];
  const char* b = bText.c_str();
  switch (reason) {
    case Refusal::None:
      return "";
    case Refusal::OddBase:
      return "Cannot test.  b is odd, thus b^m+1 is odd.\n";
    case Refusal::ExponentNotPowerOfTwo:
      return "Cannot test.  m is not a power of 2.\n";
    case Refusal::BaseTooLarge:
      std::snprintf(line, sizeof line, "Cannot test %s^%u+1.  b must lie between 2 and %d.\n", b,
                    m, INT32_MAX);
      break;
    case Refusal::BaseBelowTwo:
      std::snprintf(line, sizeof line, "Cannot test %s^%u+1.  b must be at least 2.\n", b, m);
      break;
    case Refusal::BaseIsPowerOfTwo:
      std::snprintf(line, sizeof line,
                    "Cannot test %s^%u+1.  b is a power of 2: every such number passes this "
                    "base-2 test, prime or not.\n",
                    b, m);
      break;
    case Refusal::ExponentOutOfRange:
      std::snprintf(line, sizeof line, "Cannot test %s^%u+1.  m must lie between %u and %u.\n", b,
                    m, kMinExponent, kLargestExponent);
      break;
  }
  return line;
}

std::string CandidateRefusal(int32_t b, uint32_t m) {
  std::string line = RefusalMessage(CheckCandidate(b, m), std::to_string(b), m);
  // A 32-bit b takes at most 11 characters, so the line fits its buffer whole and the character
  // removed is the newline.
  if (!line.empty()) line.pop_back();
  return line;
}

int32_t BenchBase(uint32_t m) {
  // For m = 2^20, m^0.3 is about 64 and the base 468750. Clearing the lowest bit keeps the base
  // even, as CheckCandidate demands.
  const double b = 30000000.0 / std::pow(static_cast<double>(m), 0.3);
  return static_cast<int32_t>(b) & ~1;
}
