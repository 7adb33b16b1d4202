// Column transforms of the two-pass layout: length-N2 transforms down four adjacent
// columns at a time, the kernel e^(-2*pi*i/N2) in both directions. ColumnForward is
// radix-4 decimation in frequency (natural rows in, bit-reversed rows out),
// ColumnInverse radix-4 decimation in time (bit-reversed in, natural out); the
// inverse works because the rows hand it conjugated data. A radix-2 stage covers odd
// log2(N2). Each row of a group is one aligned 64-byte block of four elements; the
// columns never mix. Every product is rounded before it is added.
#include <xmmintrin.h>

#include "engine/complex.h"
#include "engine/engine.h"

namespace {

// ---- Scalar reference: one element at a time, the lane formulas written out ----

inline Cx ScaleCx(Cx h, double r) { return {r * h.im, r * h.re}; }
// (1 - i)*h and (1 + i)*h
inline Cx OneMinusICx(Cx h) { return {h.im - h.re, h.re + h.im}; }
inline Cx OnePlusICx(Cx h) { return {h.im + h.re, h.re - h.im}; }

// Rows r0 ... r3 (element pointers of column 0 of the group); w = group of three
// factors W1, W2, W3, or nullptr for none.
void ForwardButterflyScalar(double* r0, double* r1, double* r2, double* r3, const double* w) {
  for (int t = 0; t < 8; t += 2) {
    Cx a0 = LoadCx(r0 + t), a1 = LoadCx(r1 + t), a2 = LoadCx(r2 + t), a3 = LoadCx(r3 + t);
    Cx t0 = AddCx(a0, a2), t1 = SubCx(a0, a2), t2 = AddCx(a1, a3), t3 = SubCx(a1, a3);
    Cx y0 = AddCx(t0, t2), y1 = SubCx(t0, t2), y2 = SubICx(t1, t3), y3 = AddICx(t1, t3);
    if (w != nullptr) {
      y1 = MulConjCx(y1, w + 2);
      y2 = MulConjCx(y2, w);
      y3 = MulConjCx(y3, w + 4);
    }
    StoreCx(r0 + t, y0);
    StoreCx(r1 + t, y1);
    StoreCx(r2 + t, y2);
    StoreCx(r3 + t, y3);
  }
}

void InverseButterflyScalar(double* r0, double* r1, double* r2, double* r3, const double* w) {
  for (int t = 0; t < 8; t += 2) {
    Cx p0 = LoadCx(r0 + t), q1 = LoadCx(r1 + t), q2 = LoadCx(r2 + t), q3 = LoadCx(r3 + t);
    if (w != nullptr) {
      q1 = MulConjCx(q1, w + 2);
      q2 = MulConjCx(q2, w);
      q3 = MulConjCx(q3, w + 4);
    }
    Cx s01 = AddCx(p0, q1), d01 = SubCx(p0, q1), s23 = AddCx(q2, q3), d23 = SubCx(q2, q3);
    StoreCx(r0 + t, AddCx(s01, s23));
    StoreCx(r2 + t, SubCx(s01, s23));
    StoreCx(r1 + t, SubICx(d01, d23));
    StoreCx(r3 + t, AddICx(d01, d23));
  }
}

// Rows b ... b+7 from row pointer r (rowStep doubles apart): (u - v) * e^(-2*pi*i*j/8).
void ForwardRadix2Scalar(double* r, size_t rowStep, double sqrtHalf) {
  for (int t = 0; t < 8; t += 2) {
    for (int j = 0; j < 4; ++j) {
      double* pu = r + j * rowStep + t;
      double* pv = r + (j + 4) * rowStep + t;
      Cx u = LoadCx(pu), v = LoadCx(pv);
      Cx hi;
      switch (j) {
        case 0: hi = SubCx(u, v); break;
        case 1: hi = OneMinusICx(ScaleCx(SubCx(u, v), sqrtHalf)); break;
        case 2: hi = {v.re - u.re, u.im - v.im}; break;
        default: hi = OnePlusICx(ScaleCx(SubCx(v, u), sqrtHalf)); break;
      }
      StoreCx(pu, AddCx(u, v));
      StoreCx(pv, hi);
    }
  }
}

// Rows b ... b+7: u +- v * e^(-2*pi*i*j/8).
void InverseRadix2Scalar(double* r, size_t rowStep, double sqrtHalf) {
  for (int t = 0; t < 8; t += 2) {
    for (int j = 0; j < 4; ++j) {
      double* pu = r + j * rowStep + t;
      double* pv = r + (j + 4) * rowStep + t;
      Cx u = LoadCx(pu), v = LoadCx(pv);
      Cx lo, hi;
      switch (j) {
        case 0: lo = AddCx(u, v); hi = SubCx(u, v); break;
        case 1: {
          Cx h = ScaleCx(OneMinusICx(v), sqrtHalf);
          lo = AddCx(u, h);
          hi = SubCx(u, h);
          break;
        }
        case 2: lo = SubICx(u, v); hi = AddICx(u, v); break;
        default: {
          Cx h = ScaleCx(OnePlusICx(v), sqrtHalf);
          lo = SubCx(u, h);
          hi = AddCx(u, h);
          break;
        }
      }
      StoreCx(pu, lo);
      StoreCx(pv, hi);
    }
  }
}

// ---- Vector form: the same operations on both parts at once ----

// p * conj(w), with (sin, sin) and (cos, cos) of w
inline V2 MulConj(V2 p, V2 sin2, V2 cos2) { return AddSub(Mul(p, cos2), Mul(Swap(p), sin2)); }
inline V2 OneMinusI(V2 h) { return AddSub(h, Swap(h)); }
inline V2 OnePlusI(V2 h) { return Add(h, Xor(Swap(h), SignSecond())); }
// -i*(u - v) as (v.re - u.re, u.im - v.im): each part one subtraction, as the scalar form
inline V2 MinusIOfDifference(V2 u, V2 v) {
  return Sub(Cross(v, u), Cross(u, v));
}

struct Factors {
  V2 s1, c1, s2, c2, s3, c3;
};

inline Factors LoadFactors(const double* w) {
  V2 w1 = Load(w), w2 = Load(w + 2), w3 = Load(w + 4);
  return {DupLow(w1), DupHigh(w1), DupLow(w2), DupHigh(w2), DupLow(w3), DupHigh(w3)};
}

template <bool kTwiddle>
inline void ForwardButterfly(double* r0, double* r1, double* r2, double* r3, const Factors& f) {
  for (int t = 0; t < 8; t += 2) {
    V2 a0 = Load(r0 + t), a1 = Load(r1 + t), a2 = Load(r2 + t), a3 = Load(r3 + t);
    V2 t0 = Add(a0, a2), t1 = Sub(a0, a2), t2 = Add(a1, a3), t3 = Sub(a1, a3);
    V2 y0 = Add(t0, t2), y1 = Sub(t0, t2), y2 = SubI(t1, t3), y3 = AddI(t1, t3);
    if (kTwiddle) {
      y1 = MulConj(y1, f.s2, f.c2);
      y2 = MulConj(y2, f.s1, f.c1);
      y3 = MulConj(y3, f.s3, f.c3);
    }
    Store(r0 + t, y0);
    Store(r1 + t, y1);
    Store(r2 + t, y2);
    Store(r3 + t, y3);
  }
}

template <bool kTwiddle>
inline void InverseButterfly(double* r0, double* r1, double* r2, double* r3, const Factors& f) {
  for (int t = 0; t < 8; t += 2) {
    V2 p0 = Load(r0 + t), q1 = Load(r1 + t), q2 = Load(r2 + t), q3 = Load(r3 + t);
    if (kTwiddle) {
      q1 = MulConj(q1, f.s2, f.c2);
      q2 = MulConj(q2, f.s1, f.c1);
      q3 = MulConj(q3, f.s3, f.c3);
    }
    V2 s01 = Add(p0, q1), d01 = Sub(p0, q1), s23 = Add(q2, q3), d23 = Sub(q2, q3);
    Store(r0 + t, Add(s01, s23));
    Store(r2 + t, Sub(s01, s23));
    Store(r1 + t, SubI(d01, d23));
    Store(r3 + t, AddI(d01, d23));
  }
}

inline void ForwardRadix2(double* r, size_t rowStep, V2 sqrtHalf) {
  double* r4 = r + 4 * rowStep;
  for (int t = 0; t < 8; t += 2) {
    V2 u0 = Load(r + t), v0 = Load(r4 + t);
    V2 u1 = Load(r + rowStep + t), v1 = Load(r4 + rowStep + t);
    V2 u2 = Load(r + 2 * rowStep + t), v2 = Load(r4 + 2 * rowStep + t);
    V2 u3 = Load(r + 3 * rowStep + t), v3 = Load(r4 + 3 * rowStep + t);
    Store(r + t, Add(u0, v0));
    Store(r4 + t, Sub(u0, v0));
    Store(r + rowStep + t, Add(u1, v1));
    Store(r4 + rowStep + t, OneMinusI(Mul(sqrtHalf, Sub(u1, v1))));
    Store(r + 2 * rowStep + t, Add(u2, v2));
    Store(r4 + 2 * rowStep + t, MinusIOfDifference(u2, v2));
    Store(r + 3 * rowStep + t, Add(u3, v3));
    Store(r4 + 3 * rowStep + t, OnePlusI(Mul(sqrtHalf, Sub(v3, u3))));
  }
}

inline void InverseRadix2(double* r, size_t rowStep, V2 sqrtHalf) {
  double* r4 = r + 4 * rowStep;
  for (int t = 0; t < 8; t += 2) {
    V2 u0 = Load(r + t), v0 = Load(r4 + t);
    V2 u1 = Load(r + rowStep + t), v1 = Load(r4 + rowStep + t);
    V2 u2 = Load(r + 2 * rowStep + t), v2 = Load(r4 + 2 * rowStep + t);
    V2 u3 = Load(r + 3 * rowStep + t), v3 = Load(r4 + 3 * rowStep + t);
    V2 h1 = Mul(sqrtHalf, OneMinusI(v1));
    V2 h3 = Mul(sqrtHalf, OnePlusI(v3));
    Store(r + t, Add(u0, v0));
    Store(r4 + t, Sub(u0, v0));
    Store(r + rowStep + t, Add(u1, h1));
    Store(r4 + rowStep + t, Sub(u1, h1));
    Store(r + 2 * rowStep + t, SubI(u2, v2));
    Store(r4 + 2 * rowStep + t, AddI(u2, v2));
    Store(r + 3 * rowStep + t, Sub(u3, h3));
    Store(r4 + 3 * rowStep + t, Add(u3, h3));
  }
}

inline void Prefetch(const double* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }

}  // namespace

// Four columns from base, N2 rows (a power of two >= 4), row stride S elements:
// row r <- X[bitrev(r)], X[k] = sum_n x[n] e^(-2*pi*i*n*k/N2). table: the sine table
// for N2, sqrt(1/2) included.
void ColumnForward(const double* table, double* base, uint32_t N2, uint32_t S) {
  const V2 sqrtHalf = Splat(table[1]);
  const size_t rowStep = 2 * size_t{S};
  const Factors none{};
  uint32_t Q = N2 / 4, s = 1;
  for (; Q > 2; Q /= 4, s *= 4) {
    const size_t quarter = Q * rowStep;
    for (uint32_t b = 0; b < N2; b += 4 * Q) {
      for (uint32_t j = 0; j < Q; ++j) {
        double* r0 = base + (b + j) * rowStep;
        if (j + 1 < Q) {
          Prefetch(r0 + rowStep);
          Prefetch(r0 + quarter + rowStep);
          Prefetch(r0 + 2 * quarter + rowStep);
          Prefetch(r0 + 3 * quarter + rowStep);
        }
        if (j == 0) {
          ForwardButterfly<false>(r0, r0 + quarter, r0 + 2 * quarter, r0 + 3 * quarter, none);
        } else {
          Factors f = LoadFactors(table + 6 * size_t{j} * s);
          ForwardButterfly<true>(r0, r0 + quarter, r0 + 2 * quarter, r0 + 3 * quarter, f);
        }
      }
    }
  }
  if (Q == 2) {
    for (uint32_t b = 0; b < N2; b += 8) ForwardRadix2(base + b * rowStep, rowStep, sqrtHalf);
  }
  for (uint32_t b = 0; b < N2; b += 4) {
    double* r0 = base + b * rowStep;
    ForwardButterfly<false>(r0, r0 + rowStep, r0 + 2 * rowStep, r0 + 3 * rowStep, none);
  }
}

void ColumnForwardScalar(const double* table, double* base, uint32_t N2, uint32_t S) {
  const double sqrtHalf = table[1];
  const size_t rowStep = 2 * size_t{S};
  uint32_t Q = N2 / 4, s = 1;
  for (; Q > 2; Q /= 4, s *= 4) {
    const size_t quarter = Q * rowStep;
    for (uint32_t b = 0; b < N2; b += 4 * Q) {
      for (uint32_t j = 0; j < Q; ++j) {
        double* r0 = base + (b + j) * rowStep;
        const double* w = j == 0 ? nullptr : table + 6 * size_t{j} * s;
        ForwardButterflyScalar(r0, r0 + quarter, r0 + 2 * quarter, r0 + 3 * quarter, w);
      }
    }
  }
  if (Q == 2) {
    for (uint32_t b = 0; b < N2; b += 8) ForwardRadix2Scalar(base + b * rowStep, rowStep, sqrtHalf);
  }
  for (uint32_t b = 0; b < N2; b += 4) {
    double* r0 = base + b * rowStep;
    ForwardButterflyScalar(r0, r0 + rowStep, r0 + 2 * rowStep, r0 + 3 * rowStep, nullptr);
  }
}

// Four columns from base: row n <- sum_k Y[k] e^(-2*pi*i*n*k/N2), Y[k] the entry value
// of row bitrev(k). Same tables and preconditions as ColumnForward.
void ColumnInverse(const double* table, double* base, uint32_t N2, uint32_t S) {
  const V2 sqrtHalf = Splat(table[1]);
  const size_t rowStep = 2 * size_t{S};
  const Factors none{};
  for (uint32_t b = 0; b < N2; b += 4) {
    double* r0 = base + b * rowStep;
    InverseButterfly<false>(r0, r0 + rowStep, r0 + 2 * rowStep, r0 + 3 * rowStep, none);
  }
  uint32_t Q = 4;
  if (IntLog2(N2) % 2 == 1) {
    for (uint32_t b = 0; b < N2; b += 8) InverseRadix2(base + b * rowStep, rowStep, sqrtHalf);
    Q = 8;
  }
  for (uint32_t s = N2 / (4 * Q); Q <= N2 / 4; Q *= 4, s /= 4) {
    const size_t quarter = Q * rowStep;
    for (uint32_t b = 0; b < N2; b += 4 * Q) {
      double* r0 = base + b * rowStep;
      InverseButterfly<false>(r0, r0 + quarter, r0 + 2 * quarter, r0 + 3 * quarter, none);
      for (uint32_t j = 1; j < Q; ++j) {
        r0 += rowStep;
        Factors f = LoadFactors(table + 6 * size_t{j} * s);
        InverseButterfly<true>(r0, r0 + quarter, r0 + 2 * quarter, r0 + 3 * quarter, f);
      }
    }
  }
}

void ColumnInverseScalar(const double* table, double* base, uint32_t N2, uint32_t S) {
  const double sqrtHalf = table[1];
  const size_t rowStep = 2 * size_t{S};
  for (uint32_t b = 0; b < N2; b += 4) {
    double* r0 = base + b * rowStep;
    InverseButterflyScalar(r0, r0 + rowStep, r0 + 2 * rowStep, r0 + 3 * rowStep, nullptr);
  }
  uint32_t Q = 4;
  if (IntLog2(N2) % 2 == 1) {
    for (uint32_t b = 0; b < N2; b += 8) InverseRadix2Scalar(base + b * rowStep, rowStep, sqrtHalf);
    Q = 8;
  }
  for (uint32_t s = N2 / (4 * Q); Q <= N2 / 4; Q *= 4, s /= 4) {
    const size_t quarter = Q * rowStep;
    for (uint32_t b = 0; b < N2; b += 4 * Q) {
      for (uint32_t j = 0; j < Q; ++j) {
        double* r0 = base + (b + j) * rowStep;
        const double* w = j == 0 ? nullptr : table + 6 * size_t{j} * s;
        InverseButterflyScalar(r0, r0 + quarter, r0 + 2 * quarter, r0 + 3 * quarter, w);
      }
    }
  }
}
