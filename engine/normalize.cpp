// Normalisation after each squaring: remove the weights and the squaring's
// conjugation, scale, round to integers, carry in base b modulo b^m+1 (optionally
// doubling through the scale), record the rounding error and weight again.
//
// Element n = k*N1 + j holds (a_n + i*a_(n+M)) * conj(W_n), W_n = e^(-i*pi*n/m) =
// coarse entry k times fine entry j. Lane "up" is the first double (upper digits),
// lane "low" the second (lower digits).
#include <cmath>

#include "engine/engine.h"
#include "engine/v2.h"

namespace {

constexpr double kTwo52 = 4503599627370496.0;

// ---- Scalar reference -------------------------------------------------------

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

// ---- Two-lane vector form ---------------------------------------------------

inline V2 RoundNearest(V2 v) {
  V2 t = Or(And(v, SignBoth()), Splat(kTwo52));
  return Sub(Add(v, t), t);
}

// (ck sj + sk cj, ck cj - sk sj)
inline V2 WeightProduct(V2 coarse, V2 fine) {
  V2 a = Mul(DupHigh(coarse), fine);
  V2 b = Mul(DupLow(coarse), Swap(fine));
  return AddSub(a, Xor(b, SignBoth()));
}

// conj(Z) * W: (s z2 - c z1, c z2 + s z1)
inline V2 Unweight(V2 z, V2 w) { return AddSub(Mul(DupHigh(z), w), Mul(DupLow(z), Swap(w))); }
// Z * W, the inverse of Reweight: (s z2 + c z1, c z2 - s z1)
inline V2 UnweightPlain(V2 z, V2 w) {
  return AddSub(Mul(DupHigh(z), w), Xor(Mul(DupLow(z), Swap(w)), SignBoth()));
}
// D * conj(W): (c d_up - s d_low, c d_low + s d_up)
inline V2 Reweight(V2 d, V2 w) { return AddSub(Mul(d, DupHigh(w)), Mul(Swap(d), DupLow(w))); }

}  // namespace

void NormalizeScalar(double* array, int32_t b, const double& scale, uint32_t rowCount,
                     uint32_t rowLength) {
  const double* w = engineState.weightTable;
  const double bd = static_cast<double>(b);
  const double invB = 1.0 / bd;
  const double sc = scale;
  Lane up = {0.0, engineState.normErr[0]};
  Lane low = {0.0, engineState.normErr[1]};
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
  engineState.normErr[0] = up.maxErr;
  engineState.normErr[1] = low.maxErr;
}

void Normalize(double* array, int32_t b, const double& scale, uint32_t rowCount,
               uint32_t rowLength) {
  const double* w = engineState.weightTable;
  const double bd = static_cast<double>(b);
  const V2 vb = Splat(bd), invB = Splat(1.0 / bd), sc = Splat(scale);
  V2 maxErr = Load(engineState.normErr);
  V2 carry = Splat(0.0);
  for (uint32_t k = 0; k < rowCount; ++k) {
    double* row = array + 2 * static_cast<size_t>(k) * (rowLength + 4);
    const V2 coarse = Load(w + 2 * (rowLength + k));
    for (uint32_t j = 0; j < rowLength; ++j) {
      V2 wt = k == 0 ? Load(w + 2 * j) : j == 0 ? coarse : WeightProduct(coarse, Load(w + 2 * j));
      V2 v = Add(Mul(Unweight(Load(row + 2 * j), wt), sc), carry);
      V2 r = RoundNearest(v);
      maxErr = Max(Abs(Sub(v, r)), maxErr);
      carry = RoundNearest(Mul(r, invB));
      Store(row + 2 * j, Reweight(Sub(r, Mul(vb, carry)), wt));
    }
  }
  carry = Xor(Swap(carry), SignSecond());
  for (uint32_t j = 0; j < 3; ++j) {
    V2 wt = Load(w + 2 * j);
    V2 x = UnweightPlain(Load(array + 2 * j), wt);
    V2 d;
    if (j < 2) {
      V2 v = Add(x, carry);
      V2 r = RoundNearest(v);
      maxErr = Max(Abs(Sub(v, r)), maxErr);
      carry = RoundNearest(Mul(r, invB));
      d = Sub(r, Mul(vb, carry));
    } else {
      V2 r = RoundNearest(x);
      maxErr = Max(Abs(Sub(x, r)), maxErr);
      d = Add(r, carry);
    }
    Store(array + 2 * j, Reweight(d, wt));
  }
  Store(engineState.normErr, maxErr);
}

