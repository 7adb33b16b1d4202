// Reduced digits and equality of a plan's numbers.
#include "prp/numbers.h"

#include <cstring>

#include "prp/prp.h"

bool ReducedDigits(const Plan& plan, const Number& x, int32_t b, int32_t* digits) {
  plan.Digits(x, digits);
  return ReduceDigits(digits, plan.m(), b);
}

bool SameNumber(const Plan& plan, const Number& x, const Number& y, int32_t b,
                int32_t* scratch) {
  const uint32_t m = plan.m();
  const bool xFits = ReducedDigits(plan, x, b, scratch);
  const bool yFits = ReducedDigits(plan, y, b, scratch + m);
  return xFits == yFits && std::memcmp(scratch, scratch + m, size_t{m} * sizeof(int32_t)) == 0;
}

void BalanceDigits(int32_t* digits, uint32_t m, int32_t b) {
  int32_t carry = 0;
  for (uint32_t i = 0; i < m; ++i) {
    int32_t d = digits[i] + carry;
    carry = d > b / 2 ? 1 : 0;
    digits[i] = d - carry * b;
  }
  // The carry out of the top has weight b^m = -1.
  digits[0] -= carry;
}
