// Column passes on four-lane vectors: one row of a group of four columns is two
// vectors (columns 0-1 and 2-3). Each element gets the operations of the two-lane
// form in the same order, with the same factors for the four columns.
#include <xmmintrin.h>

#include "engine/engine.h"
#include "engine/v4.h"

namespace {

// p * conj(w), with sin and cos of w in every lane
inline V4 MulConj(V4 p, V4 sin4, V4 cos4) { return AddSub(Mul(p, cos4), Mul(Swap(p), sin4)); }
inline V4 OneMinusI(V4 h) { return AddSub(h, Swap(h)); }
inline V4 OnePlusI(V4 h) { return Add(h, Xor(Swap(h), SignSecond4())); }
// -i*(u - v) as (v.re - u.re, u.im - v.im): each part one subtraction
inline V4 MinusIOfDifference(V4 u, V4 v) { return Sub(Cross(v, u), Cross(u, v)); }

struct Factors {
  V4 s1, c1, s2, c2, s3, c3;
};

inline Factors LoadFactors(const double* w) {
  return {SplatAt(w), SplatAt(w + 1), SplatAt(w + 2), SplatAt(w + 3), SplatAt(w + 4), SplatAt(w + 5)};
}

template <bool kTwiddle>
inline void ForwardButterfly(double* r0, double* r1, double* r2, double* r3, const Factors& f) {
  for (int t = 0; t < 8; t += 4) {
    V4 a0 = Load4(r0 + t), a1 = Load4(r1 + t), a2 = Load4(r2 + t), a3 = Load4(r3 + t);
    V4 t0 = Add(a0, a2), t1 = Sub(a0, a2), t2 = Add(a1, a3), t3 = Sub(a1, a3);
    V4 y0 = Add(t0, t2), y1 = Sub(t0, t2), y2 = SubI(t1, t3), y3 = AddI(t1, t3);
    if (kTwiddle) {
      y1 = MulConj(y1, f.s2, f.c2);
      y2 = MulConj(y2, f.s1, f.c1);
      y3 = MulConj(y3, f.s3, f.c3);
    }
    Store4(r0 + t, y0);
    Store4(r1 + t, y1);
    Store4(r2 + t, y2);
    Store4(r3 + t, y3);
  }
}

template <bool kTwiddle>
inline void InverseButterfly(double* r0, double* r1, double* r2, double* r3, const Factors& f) {
  for (int t = 0; t < 8; t += 4) {
    V4 p0 = Load4(r0 + t), q1 = Load4(r1 + t), q2 = Load4(r2 + t), q3 = Load4(r3 + t);
    if (kTwiddle) {
      q1 = MulConj(q1, f.s2, f.c2);
      q2 = MulConj(q2, f.s1, f.c1);
      q3 = MulConj(q3, f.s3, f.c3);
    }
    V4 s01 = Add(p0, q1), d01 = Sub(p0, q1), s23 = Add(q2, q3), d23 = Sub(q2, q3);
    Store4(r0 + t, Add(s01, s23));
    Store4(r2 + t, Sub(s01, s23));
    Store4(r1 + t, SubI(d01, d23));
    Store4(r3 + t, AddI(d01, d23));
  }
}

inline void ForwardRadix2(double* r, size_t rowStep, V4 sqrtHalf) {
  double* r4 = r + 4 * rowStep;
  for (int t = 0; t < 8; t += 4) {
    V4 u0 = Load4(r + t), v0 = Load4(r4 + t);
    V4 u1 = Load4(r + rowStep + t), v1 = Load4(r4 + rowStep + t);
    V4 u2 = Load4(r + 2 * rowStep + t), v2 = Load4(r4 + 2 * rowStep + t);
    V4 u3 = Load4(r + 3 * rowStep + t), v3 = Load4(r4 + 3 * rowStep + t);
    Store4(r + t, Add(u0, v0));
    Store4(r4 + t, Sub(u0, v0));
    Store4(r + rowStep + t, Add(u1, v1));
    Store4(r4 + rowStep + t, OneMinusI(Mul(sqrtHalf, Sub(u1, v1))));
    Store4(r + 2 * rowStep + t, Add(u2, v2));
    Store4(r4 + 2 * rowStep + t, MinusIOfDifference(u2, v2));
    Store4(r + 3 * rowStep + t, Add(u3, v3));
    Store4(r4 + 3 * rowStep + t, OnePlusI(Mul(sqrtHalf, Sub(v3, u3))));
  }
}

inline void InverseRadix2(double* r, size_t rowStep, V4 sqrtHalf) {
  double* r4 = r + 4 * rowStep;
  for (int t = 0; t < 8; t += 4) {
    V4 u0 = Load4(r + t), v0 = Load4(r4 + t);
    V4 u1 = Load4(r + rowStep + t), v1 = Load4(r4 + rowStep + t);
    V4 u2 = Load4(r + 2 * rowStep + t), v2 = Load4(r4 + 2 * rowStep + t);
    V4 u3 = Load4(r + 3 * rowStep + t), v3 = Load4(r4 + 3 * rowStep + t);
    V4 h1 = Mul(sqrtHalf, OneMinusI(v1));
    V4 h3 = Mul(sqrtHalf, OnePlusI(v3));
    Store4(r + t, Add(u0, v0));
    Store4(r4 + t, Sub(u0, v0));
    Store4(r + rowStep + t, Add(u1, h1));
    Store4(r4 + rowStep + t, Sub(u1, h1));
    Store4(r + 2 * rowStep + t, SubI(u2, v2));
    Store4(r4 + 2 * rowStep + t, AddI(u2, v2));
    Store4(r + 3 * rowStep + t, Sub(u3, h3));
    Store4(r4 + 3 * rowStep + t, Add(u3, h3));
  }
}

// Prefetches reach the next butterfly's rows in the radix-4 stages of ColumnForward,
// and the next group's rows (the next 64 bytes of each row; past the last group, the
// spare elements) during each pass's last stage, so that the next call finds them in
// cache. They change nothing but timing.
constexpr size_t kNextGroup = 8;
inline void Prefetch(const double* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }

}  // namespace

void ColumnForwardAvx2(const double* table, double* base, uint32_t N2, uint32_t S) {
  const V4 sqrtHalf = Splat4(table[1]);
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
    Prefetch(r0 + kNextGroup);
    Prefetch(r0 + rowStep + kNextGroup);
    Prefetch(r0 + 2 * rowStep + kNextGroup);
    Prefetch(r0 + 3 * rowStep + kNextGroup);
    ForwardButterfly<false>(r0, r0 + rowStep, r0 + 2 * rowStep, r0 + 3 * rowStep, none);
  }
}

void ColumnInverseAvx2(const double* table, double* base, uint32_t N2, uint32_t S) {
  const V4 sqrtHalf = Splat4(table[1]);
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
        if (4 * Q == N2) {
          Prefetch(r0 + kNextGroup);
          Prefetch(r0 + quarter + kNextGroup);
          Prefetch(r0 + 2 * quarter + kNextGroup);
          Prefetch(r0 + 3 * quarter + kNextGroup);
        }
        Factors f = LoadFactors(table + 6 * size_t{j} * s);
        InverseButterfly<true>(r0, r0 + quarter, r0 + 2 * quarter, r0 + 3 * quarter, f);
      }
    }
  }
}
