// Plausibility of a stored work array: what a normalisation can have left behind,
// judged with weights of our own in extended precision, independent of the tables.
#include "engine/work_array_check.h"

#include <cmath>

#include "engine/tables.h"

namespace {

// A stored digit is an integer times a weight rounded to double: far closer to an
// integer than this once unweighted, for every base of 31 bits.
constexpr long double kIntegerTolerance = 1.0L / 64.0L;

}  // namespace

DigitBounds NormalizedDigitBounds(int32_t b, Layout layout) {
  const long double m = 2.0L * static_cast<long double>(layout.rowLength * layout.rowCount);
  // Balanced digits lie in [-b/2, b/2] (one more for rounding's sake). Element 2 takes
  // what is left of the wrapped carry whole: a carry of the main pass is at most
  // C = (V + b)/(b - 1), V = 2m(b/2 + 1)^2 bounding a doubled product's digit; elements
  // 0 and 1 divide it by b each, so element 2's digits may pass b/2 by about C/b^2,
  // many times b for small bases.
  const long double half = static_cast<long double>(b) / 2.0L;
  const long double V = 2.0L * m * (half + 1.0L) * (half + 1.0L);
  const long double carry = (V + b) / (b - 1);
  const long double carry1 = (half + carry + 0.5L) / b + 0.5L;
  const long double carry2 = (half + carry1 + 0.5L) / b + 0.5L;
  return DigitBounds{.digit = half + 1.0L, .wrap = half + carry2 + 1.0L};
}

WorkArrayFault CheckWorkArray(const double* array, int32_t b, Layout layout) {
  const uint32_t rowLength = layout.rowLength, rowCount = layout.rowCount;
  if (b < 2) return WorkArrayFault::DigitOutOfRange;
  const uint32_t M = rowLength * rowCount;
  const long double m = 2.0L * static_cast<long double>(M);
  const long double pi = PiExtended();
  const DigitBounds bounds = NormalizedDigitBounds(b, layout);
  const long double digitBound = bounds.digit;
  const long double wrapBound = bounds.wrap;
  // |z| <= |dUp| + |dLow| for any rotation of the pair.
  const double valueBound = static_cast<double>(2.0L * digitBound);
  const double wrapValueBound = static_cast<double>(2.0L * wrapBound);
  bool zero = true;
  for (uint32_t k = 0; k < rowCount; ++k) {
    const double* row = array + 2 * static_cast<size_t>(k) * (rowLength + 4);
    for (uint32_t j = 0; j < rowLength; ++j) {
      const double z0 = row[2 * j];
      const double z1 = row[2 * j + 1];
      if (!std::isfinite(z0) || !std::isfinite(z1)) return WorkArrayFault::NotFinite;
      // Element n = k*rowLength + j holds (a_(n+M), a_n) turned by pi*n/m.
      const uint32_t n = k * rowLength + j;
      const double elementBound = n == 2 ? wrapValueBound : valueBound;
      if (std::fabs(z0) > elementBound || std::fabs(z1) > elementBound) {
        return WorkArrayFault::TooLarge;
      }
      long double s = 0.0L;
      long double c = 1.0L;
      if (n != 0) SinCosExtended(pi * static_cast<long double>(n) / m, &s, &c);
      const long double up = c * z0 - s * z1;
      const long double low = s * z0 + c * z1;
      const long double upDigit = std::nearbyint(up);
      const long double lowDigit = std::nearbyint(low);
      if (std::fabs(up - upDigit) > kIntegerTolerance ||
          std::fabs(low - lowDigit) > kIntegerTolerance) {
        return WorkArrayFault::NotIntegral;
      }
      const long double bound = n == 2 ? wrapBound : digitBound;
      if (std::fabs(upDigit) > bound || std::fabs(lowDigit) > bound) {
        return WorkArrayFault::DigitOutOfRange;
      }
      if (upDigit != 0.0L || lowDigit != 0.0L) zero = false;
    }
  }
  return zero ? WorkArrayFault::Zero : WorkArrayFault::None;
}

void ClearSpareElements(double* array, Layout layout) {
  const uint32_t rowLength = layout.rowLength, rowCount = layout.rowCount;
  for (uint32_t k = 0; k < rowCount; ++k) {
    double* spare = array + 2 * (static_cast<size_t>(k) * (rowLength + 4) + rowLength);
    for (int i = 0; i < 8; ++i) spare[i] = 0.0;
  }
}

bool WorkArrayIsFinite(const double* array, Layout layout) {
  const uint32_t rowLength = layout.rowLength, rowCount = layout.rowCount;
  for (uint32_t k = 0; k < rowCount; ++k) {
    const double* row = array + 2 * static_cast<size_t>(k) * (rowLength + 4);
    for (uint32_t j = 0; j < 2 * rowLength; ++j) {
      if (!std::isfinite(row[j])) return false;
    }
  }
  return true;
}
