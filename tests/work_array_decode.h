// An independent reading of a stored work array: the balanced digits it holds,
// unweighted here in extended precision with libm's sine and cosine, and the value as
// a GMP integer modulo b^m+1. Knows only the storage rule: element n = k*rowLength + j
// at row k (rows of rowLength + 4 elements, two doubles each), holding the digit pair
// (a_(n+M), a_n) turned by pi*n/m.
#pragma once

#include <gmp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct DecodedArray {
  bool finite = true;
  bool integral = true;      // every digit within 1/64 of an integer
  bool balanced = true;      // every digit within b/2 + 1
  double worstDistance = 0;  // largest distance of a digit from its integer
  std::vector<int64_t> digits;  // a_0 ... a_(m-1), rounded
};

inline void LayoutFor(uint32_t m, uint32_t* rowLength, uint32_t* rowCount) {
  const uint32_t n = m / 2;
  if (n <= 2048) {
    *rowLength = n;
    *rowCount = 1;
    return;
  }
  uint32_t k = 0;
  while ((1u << k) < n) ++k;
  const uint32_t h = (k - 1) / 2;
  *rowCount = 1u << h;
  *rowLength = 1u << (k - h);
}

inline DecodedArray DecodeWorkArray(const std::string& bytes, int64_t b, uint32_t m) {
  uint32_t rowLength = 0;
  uint32_t rowCount = 0;
  LayoutFor(m, &rowLength, &rowCount);
  const uint32_t M = m / 2;
  DecodedArray out;
  out.digits.assign(m, 0);
  const long double pi = 3.14159265358979323846264338327950288L;
  for (uint32_t n = 0; n < M; ++n) {
    const size_t at = 16 * (static_cast<size_t>(n / rowLength) * (rowLength + 4) + n % rowLength);
    double z[2];
    std::memcpy(z, bytes.data() + at, 16);
    if (!std::isfinite(z[0]) || !std::isfinite(z[1])) {
      out.finite = false;
      continue;
    }
    const long double t = pi * n / m;
    const long double s = sinl(t), c = cosl(t);
    const long double up = c * z[0] - s * z[1];
    const long double low = s * z[0] + c * z[1];
    const long double values[2] = {low, up};
    for (int lane = 0; lane < 2; ++lane) {
      const long double v = values[lane];
      if (!(fabsl(v) < 1e18L)) {
        out.balanced = false;
        out.integral = false;
        continue;
      }
      const long double r = nearbyintl(v);
      const double d = static_cast<double>(fabsl(v - r));
      if (d > out.worstDistance) out.worstDistance = d;
      if (d > 1.0 / 64) out.integral = false;
      if (fabsl(r) > static_cast<long double>(b) / 2 + 1) out.balanced = false;
      out.digits[n + (lane == 0 ? 0 : M)] = static_cast<int64_t>(r);
    }
  }
  return out;
}

// sum digits[i] * b^i modulo b^m+1, in 0 ... b^m.
inline void DigitsToMpz(mpz_t out, const std::vector<int64_t>& digits, uint32_t b) {
  mpz_t n;
  mpz_init(n);
  mpz_ui_pow_ui(n, b, static_cast<unsigned long>(digits.size()));
  mpz_add_ui(n, n, 1);
  mpz_set_ui(out, 0);
  for (size_t i = digits.size(); i-- > 0;) {
    mpz_mul_ui(out, out, b);
    if (digits[i] >= 0) {
      mpz_add_ui(out, out, static_cast<unsigned long>(digits[i]));
    } else {
      mpz_sub_ui(out, out, static_cast<unsigned long>(-digits[i]));
    }
  }
  mpz_mod(out, out, n);
  mpz_clear(n);
}
