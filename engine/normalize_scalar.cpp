// The scalar reference of the normalisation (reference.h): one element at a time, the
// upper lane (first double, upper digits) and the lower lane (second double) of each
// element side by side, in element order.
#include <cmath>

#include "engine/reference.h"

namespace {

constexpr double kTwo52 = 4503599627370496.0;

// Nearest integer, ties to even: (v + t) - t with t = 2^52 carrying v's sign.
inline double RoundScalar(double v) {
  double t = std::copysign(kTwo52, v);
  return (v + t) - t;
}

struct Weight {
  double s, c;
};

inline Weight WeightScalar(const double* w, uint32_t rowLength, uint32_t k, uint32_t j) {
  if (k == 0) return {w[2 * j], w[2 * j + 1]};
  const double sk = w[2 * (rowLength + k)], ck = w[2 * (rowLength + k) + 1];
  if (j == 0) return {sk, ck};
  const double sj = w[2 * j], cj = w[2 * j + 1];
  return {ck * sj + sk * cj, ck * cj - sk * sj};
}

struct Lane {
  double carry;
  double maxErr;
};

// v = x*scale + carry, rounded; the digit r - b*q keeps the lane balanced.
inline double CarryDigitScalar(double v, Lane* lane, double b, double invB) {
  double r = RoundScalar(v);
  double e = std::fabs(v - r);
  if (e > lane->maxErr) lane->maxErr = e;
  double q = RoundScalar(r * invB);
  lane->carry = q;
  return r - b * q;
}

inline void StoreWeighted(double* z, Weight w, double dUp, double dLow) {
  z[0] = w.c * dUp - w.s * dLow;
  z[1] = w.c * dLow + w.s * dUp;
}

}  // namespace

void NormalizeScalar(const PlanView& view, ErrorFigures* errors, double* array, int32_t b,
                     const double& scale) {
  const double* w = view.weights;
  const uint32_t rowLength = view.layout.rowLength, rowCount = view.layout.rowCount;
  const double bd = static_cast<double>(b);
  const double invB = 1.0 / bd;
  const double sc = scale;
  Lane up = {0.0, errors->normErr[0]};
  Lane low = {0.0, errors->normErr[1]};
  for (uint32_t k = 0; k < rowCount; ++k) {
    double* row = array + 2 * static_cast<size_t>(k) * (rowLength + 4);
    for (uint32_t j = 0; j < rowLength; ++j) {
      Weight wt = WeightScalar(w, rowLength, k, j);
      double* z = row + 2 * j;
      double z1 = z[0], z2 = z[1];
      double vUp = (wt.s * z2 - wt.c * z1) * sc + up.carry;
      double vLow = (wt.c * z2 + wt.s * z1) * sc + low.carry;
      double dUp = CarryDigitScalar(vUp, &up, bd, invB);
      double dLow = CarryDigitScalar(vLow, &low, bd, invB);
      StoreWeighted(z, wt, dUp, dLow);
    }
  }
  // The lower lane's carry leaves a_(M-1) for a_M; the upper lane's leaves a_(m-1)
  // and re-enters at a_0 negated, since b^m = -1.
  double nextUp = low.carry;
  double nextLow = -up.carry;
  up.carry = nextUp;
  low.carry = nextLow;
  // Absorb the wrapped carries in elements 0 and 1; element 2 takes the rest whole.
  for (uint32_t j = 0; j < 3; ++j) {
    Weight wt = {w[2 * j], w[2 * j + 1]};
    double* z = array + 2 * j;
    double z1 = z[0], z2 = z[1];
    double xUp = wt.s * z2 + wt.c * z1;
    double xLow = wt.c * z2 - wt.s * z1;
    double dUp, dLow;
    if (j < 2) {
      dUp = CarryDigitScalar(xUp + up.carry, &up, bd, invB);
      dLow = CarryDigitScalar(xLow + low.carry, &low, bd, invB);
    } else {
      double rUp = RoundScalar(xUp), rLow = RoundScalar(xLow);
      double eUp = std::fabs(xUp - rUp), eLow = std::fabs(xLow - rLow);
      if (eUp > up.maxErr) up.maxErr = eUp;
      if (eLow > low.maxErr) low.maxErr = eLow;
      dUp = rUp + up.carry;
      dLow = rLow + low.carry;
    }
    StoreWeighted(z, wt, dUp, dLow);
  }
  errors->normErr[0] = up.maxErr;
  errors->normErr[1] = low.maxErr;
}
