// The candidates the test takes (prp/candidate_rule.h).
#include "prp/candidate_rule.h"

#include <cstdio>

#include "engine/engine.h"

std::string CandidateRefusal(int32_t b, uint32_t m) {
  if ((b & 1) != 0) return "Cannot test.  b is odd, thus b^m+1 is odd.";
  // Zero is tested apart because 0 & (0 - 1) is 0 and would pass as a power of 2.
  if (m == 0 || (m & (m - 1)) != 0) return "Cannot test.  m is not a power of 2.";
  char line[160];
  // Turning away small b first keeps b - 1 in the next branch from overflowing at INT32_MIN, and
  // keeps 0 from being called a power of 2.
  if (b < 2) {
    std::snprintf(line, sizeof line, "Cannot test %d^%u+1.  b must be at least 2.", b, m);
  } else if ((b & (b - 1)) == 0) {
    std::snprintf(line, sizeof line,
                  "Cannot test %d^%u+1.  b is a power of 2: every such number passes this "
                  "base-2 test, prime or not.",
                  b, m);
  } else if (m < kMinExponent || m > kLargestExponent) {
    std::snprintf(line, sizeof line, "Cannot test %d^%u+1.  m must lie between %u and %u.", b,
                  m, kMinExponent, kLargestExponent);
  } else {
    return "";
  }
  return line;
}
