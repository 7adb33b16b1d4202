// Reduced digits and equality of numbers held in a plan's arrays.
#include "prp/numbers.h"

#include <cstring>
#include <memory>
#include <new>

#include "prp/prp.h"

// Extracts an array's digits into the caller's buffer of m entries and reduces them there in
// place; the comparison does this for both arrays, in two halves of one allocation.
bool ReducedDigits(const Plan& plan, const double* array, int32_t b, int32_t* digits) {
  ArrayDigits(plan.view(), array, digits);
  return ReduceDigits(digits, plan.m(), b);
}

// Equal digits alone don't prove equality: -1 leaves b-1 everywhere, as b^m-1 does. With b = 10, m
// = 4, both 10000 and 9999 give 9999, and only the returned flags differ.
Comparison CompareNumbers(const Plan& plan, const double* x, const double* y, int32_t b) {
  const uint32_t m = plan.m();
  std::unique_ptr<int32_t[]> digits(new (std::nothrow) int32_t[2 * size_t{m}]);
  if (digits == nullptr) return Comparison::NoMemory;
  const bool xFits = ReducedDigits(plan, x, b, digits.get());
  const bool yFits = ReducedDigits(plan, y, b, digits.get() + m);
  const bool same = xFits == yFits && std::memcmp(digits.get(), digits.get() + m, m * 4) == 0;
  return same ? Comparison::Same : Comparison::Different;
}
