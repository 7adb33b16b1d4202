// Conversion of the last squaring into plain signed digits, with the run's error figure.
#include <cmath>

#include "engine/engine.h"

namespace {

constexpr double kTwo52 = 4503599627370496.0;

inline double RoundBranch(double v) { return v >= 0.0 ? (v + kTwo52) - kTwo52 : (v - kTwo52) + kTwo52; }

inline void RaiseError(double e, float* figure, float* maxErr) {
  float f = static_cast<float>(e);
  if (f > *figure) {
    *figure = f;
    *maxErr = f;
  }
}

}  // namespace

// digits[n] = a_n from the real parts, digits[n+M] = a_(n+M) from the imaginary parts,
// balanced except entries 9 and M+9, which absorb the last wrap-around carries.
void ToDigits(const PlanView& view, ErrorFigures* errors, const double* array, int32_t b,
              int32_t* digits, float* err) {
  const double* w = view.weights;
  const uint32_t rowLength = view.layout.rowLength, rowCount = view.layout.rowCount;
  const uint32_t M = rowLength * rowCount;
  const double invM = 1.0 / static_cast<double>(M);
  const double bd = static_cast<double>(b);
  const double invB = 1.0 / bd;
  float e = errors->maxErr;
  double h = 0.0, g = 0.0;
  uint32_t n = 0;
  for (uint32_t k = 0; k < rowCount; ++k) {
    const double* row = array + 2 * static_cast<size_t>(k) * (rowLength + 4);
    const double sk = w[2 * (rowLength + k)], ck = w[2 * (rowLength + k) + 1];
    for (uint32_t j = 0; j < rowLength; ++j, ++n) {
      const double sj = w[2 * j], cj = w[2 * j + 1];
      const double s = sj * ck + sk * cj;
      const double c = ck * cj - sj * sk;
      const double z1 = row[2 * j], z2 = row[2 * j + 1];
      const double low = (z1 * s + z2 * c) * invM + h;
      const double up = (z2 * s - z1 * c) * invM + g;
      const double A = RoundBranch(low), B = RoundBranch(up);
      RaiseError(std::fabs(low - A), &e, &errors->maxErr);
      RaiseError(std::fabs(up - B), &e, &errors->maxErr);
      h = RoundBranch(A * invB);
      g = RoundBranch(B * invB);
      digits[n] = static_cast<int32_t>(RoundBranch(A - bd * h));
      digits[n + M] = static_cast<int32_t>(RoundBranch(B - bd * g));
    }
  }
  // The carry out of a_(m-1) re-enters at a_0 negated (b^m = -1); the one out of
  // a_(M-1) enters a_M.
  double cl = -g, cu = h;
  for (uint32_t i = 0; i < 9; ++i) {
    const double x1 = static_cast<double>(digits[i]) + cl;
    const double x2 = static_cast<double>(digits[M + i]) + cu;
    cl = RoundBranch(x1 * invB);
    cu = RoundBranch(x2 * invB);
    digits[i] = static_cast<int32_t>(x1 - bd * cl);
    digits[M + i] = static_cast<int32_t>(x2 - bd * cu);
  }
  digits[9] = static_cast<int32_t>(static_cast<double>(digits[9]) + cl);
  digits[M + 9] = static_cast<int32_t>(static_cast<double>(digits[M + 9]) + cu);
  *err = e;
}
