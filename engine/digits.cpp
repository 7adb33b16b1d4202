// The digits of arrays and arrays from digits (digits.h). Each conversion forms the
// weight W_n = coarse k times fine j of element n = k*N1 + j from the weight table as the
// normalisation forms it, so that a digit put back by SetDigits, AddToDigit or
// ReweightDigits gets the bits a normalisation gives it.
#include "engine/digits.h"

#include <cmath>

namespace {

constexpr double kTwo52 = 4503599627370496.0;

// Nearest integer, ties to even: (v + t) - t with t = 2^52 of v's sign, chosen by a
// branch or copied.
inline double RoundBranch(double v) { return v >= 0.0 ? (v + kTwo52) - kTwo52 : (v - kTwo52) + kTwo52; }
inline double RoundSigned(double v) {
  double t = std::copysign(kTwo52, v);
  return (v + t) - t;
}

inline void RaiseError(double e, float* figure, float* maxErr) {
  float f = static_cast<float>(e);
  if (f > *figure) {
    *figure = f;
    *maxErr = f;
  }
}

struct Weight {
  double s, c;
};

// W = coarse k times fine j, formed as the normalisation forms it.
Weight WeightOf(const PlanView& view, uint32_t k, uint32_t j) {
  const uint32_t N1 = view.layout.rowLength;
  const double* w = view.weights;
  if (k == 0) return {w[2 * j], w[2 * j + 1]};
  const double sk = w[2 * (N1 + k)], ck = w[2 * (N1 + k) + 1];
  if (j == 0) return {sk, ck};
  const double sj = w[2 * j], cj = w[2 * j + 1];
  return {ck * sj + sk * cj, ck * cj - sk * sj};
}

// D * conj(W): the weighted element of the digits up (imaginary part) and low (real).
void Store(double* z, Weight w, double up, double low) {
  z[0] = w.c * up - w.s * low;
  z[1] = w.c * low + w.s * up;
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

void ArrayDigits(const PlanView& view, const double* array, int32_t* digits) {
  const double* w = view.weights;
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount;
  const uint32_t M = N1 * N2;
  for (uint32_t k = 0; k < N2; ++k) {
    const double* row = array + 2 * size_t{k} * (N1 + 4);
    const double sk = w[2 * (N1 + k)], ck = w[2 * (N1 + k) + 1];
    for (uint32_t j = 0; j < N1; ++j) {
      const double sj = w[2 * j], cj = w[2 * j + 1];
      // W_n = coarse k times fine j; the digits are Z * W.
      const double s = ck * sj + sk * cj, c = ck * cj - sk * sj;
      const double z1 = row[2 * j], z2 = row[2 * j + 1];
      const uint32_t n = k * N1 + j;
      digits[n] = static_cast<int32_t>(std::nearbyint(c * z2 - s * z1));
      digits[n + M] = static_cast<int32_t>(std::nearbyint(s * z2 + c * z1));
    }
  }
}

size_t DigitElementOffset(Layout layout, uint32_t n) {
  const uint32_t N1 = layout.rowLength, M = N1 * layout.rowCount;
  const uint32_t e = n >= M ? n - M : n;
  return 2 * (size_t{e / N1} * (N1 + 4) + e % N1);
}

void AddToDigitOfElement(const PlanView& view, double* z, uint32_t n, int32_t amount) {
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount;
  const uint32_t M = N1 * N2;
  const bool upper = n >= M;
  const uint32_t e = upper ? n - M : n;
  const Weight w = WeightOf(view, e / N1, e % N1);
  double up = std::nearbyint(w.s * z[1] + w.c * z[0]);
  double low = std::nearbyint(w.c * z[1] - w.s * z[0]);
  (upper ? up : low) += amount;
  Store(z, w, up, low);
}

void AddToDigit(const PlanView& view, double* array, uint32_t n, int32_t amount) {
  AddToDigitOfElement(view, array + DigitElementOffset(view.layout, n), n, amount);
}

void SetDigits(const PlanView& view, double* array, const int32_t* digits) {
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount;
  const uint32_t M = N1 * N2;
  for (uint32_t k = 0; k < N2; ++k) {
    double* row = array + 2 * size_t{k} * (N1 + 4);
    for (uint32_t j = 0; j < N1; ++j) {
      const uint32_t n = k * N1 + j;
      Store(row + 2 * j, WeightOf(view, k, j), digits[n + M], digits[n]);
    }
    for (uint32_t i = 0; i < 8; ++i) row[2 * N1 + i] = 0.0;
  }
}

void ReweightDigits(const PlanView& view, double* array) {
  const uint32_t rowLength = view.layout.rowLength, rowCount = view.layout.rowCount;
  for (uint32_t k = 0; k < rowCount; ++k) {
    double* row = array + 2 * static_cast<size_t>(k) * (rowLength + 4);
    for (uint32_t j = 0; j < rowLength; ++j) {
      const Weight wt = WeightOf(view, k, j);
      double* z = row + 2 * j;
      const double z1 = z[0], z2 = z[1];
      // Z * W takes the weight off; the digits a normalisation stored come back whole.
      Store(z, wt, RoundSigned(wt.s * z2 + wt.c * z1), RoundSigned(wt.c * z2 - wt.s * z1));
    }
  }
}
