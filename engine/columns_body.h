// The column passes of the two-pass layout, written once over a lane type V (V2: one
// element to a vector, V4: two) and compiled per instruction set by columns_sse3.cpp
// and columns_avx2.cpp, each under its own flags; columns_scalar.cpp holds the scalar
// reference. One row of a group of four columns is 8 doubles, 8 / kDoubles vectors;
// every element gets the operations of the scalar form in the same order, with the
// same factors for the four columns. Include after the vocabulary of V (complex.h for
// V2, v4.h for V4); everything here has internal linkage, so no instance compiled for
// one instruction set can stand in for another's.
#pragma once

#include <xmmintrin.h>

#include <cstddef>
#include <cstdint>

#include "engine/layout.h"

namespace {
namespace columns {

// p * conj(w), with sin and cos of w in every lane
template <class V>
inline V MulConj(V p, V sinW, V cosW) { return AddSub(Mul(p, cosW), Mul(Swap(p), sinW)); }
template <class V>
inline V OneMinusI(V h) { return AddSub(h, Swap(h)); }
template <class V>
inline V OnePlusI(V h) { return Add(h, Xor(Swap(h), SignSecond<V>())); }
// -i*(u - v) as (v.re - u.re, u.im - v.im): each part one subtraction, as the scalar form
template <class V>
inline V MinusIOfDifference(V u, V v) { return Sub(Cross(v, u), Cross(u, v)); }

template <class V>
struct Factors {
  V s1, c1, s2, c2, s3, c3;
};

template <class V>
inline Factors<V> LoadFactors(const double* w) {
  return {SplatAt<V>(w),     SplatAt<V>(w + 1), SplatAt<V>(w + 2),
          SplatAt<V>(w + 3), SplatAt<V>(w + 4), SplatAt<V>(w + 5)};
}

template <class V>
constexpr int kDoubles = sizeof(V) / sizeof(double);

template <class V, bool kTwiddle>
inline void ForwardButterfly(double* r0, double* r1, double* r2, double* r3, const Factors<V>& f) {
  for (int t = 0; t < 8; t += kDoubles<V>) {
    V a0 = Load<V>(r0 + t), a1 = Load<V>(r1 + t), a2 = Load<V>(r2 + t), a3 = Load<V>(r3 + t);
    V t0 = Add(a0, a2), t1 = Sub(a0, a2), t2 = Add(a1, a3), t3 = Sub(a1, a3);
    V y0 = Add(t0, t2), y1 = Sub(t0, t2), y2 = SubI(t1, t3), y3 = AddI(t1, t3);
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

template <class V, bool kTwiddle>
inline void InverseButterfly(double* r0, double* r1, double* r2, double* r3, const Factors<V>& f) {
  for (int t = 0; t < 8; t += kDoubles<V>) {
    V p0 = Load<V>(r0 + t), q1 = Load<V>(r1 + t), q2 = Load<V>(r2 + t), q3 = Load<V>(r3 + t);
    if (kTwiddle) {
      q1 = MulConj(q1, f.s2, f.c2);
      q2 = MulConj(q2, f.s1, f.c1);
      q3 = MulConj(q3, f.s3, f.c3);
    }
    V s01 = Add(p0, q1), d01 = Sub(p0, q1), s23 = Add(q2, q3), d23 = Sub(q2, q3);
    Store(r0 + t, Add(s01, s23));
    Store(r2 + t, Sub(s01, s23));
    Store(r1 + t, SubI(d01, d23));
    Store(r3 + t, AddI(d01, d23));
  }
}

// Rows b ... b+7 from row pointer r (rowStep doubles apart): (u - v) * e^(-2*pi*i*j/8).
template <class V>
inline void ForwardRadix2(double* r, size_t rowStep, V sqrtHalf) {
  double* r4 = r + 4 * rowStep;
  for (int t = 0; t < 8; t += kDoubles<V>) {
    V u0 = Load<V>(r + t), v0 = Load<V>(r4 + t);
    V u1 = Load<V>(r + rowStep + t), v1 = Load<V>(r4 + rowStep + t);
    V u2 = Load<V>(r + 2 * rowStep + t), v2 = Load<V>(r4 + 2 * rowStep + t);
    V u3 = Load<V>(r + 3 * rowStep + t), v3 = Load<V>(r4 + 3 * rowStep + t);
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

// Rows b ... b+7: u +- v * e^(-2*pi*i*j/8).
template <class V>
inline void InverseRadix2(double* r, size_t rowStep, V sqrtHalf) {
  double* r4 = r + 4 * rowStep;
  for (int t = 0; t < 8; t += kDoubles<V>) {
    V u0 = Load<V>(r + t), v0 = Load<V>(r4 + t);
    V u1 = Load<V>(r + rowStep + t), v1 = Load<V>(r4 + rowStep + t);
    V u2 = Load<V>(r + 2 * rowStep + t), v2 = Load<V>(r4 + 2 * rowStep + t);
    V u3 = Load<V>(r + 3 * rowStep + t), v3 = Load<V>(r4 + 3 * rowStep + t);
    V h1 = Mul(sqrtHalf, OneMinusI(v1));
    V h3 = Mul(sqrtHalf, OnePlusI(v3));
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

constexpr size_t kGroupDoubles = 8;
inline void Prefetch(const double* p) { _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0); }

// The stages of both passes run depth first: a radix-4 stage over a block of R rows
// leaves four independent blocks of R/4 rows, each finished before the next is
// started, so that the later stages find their block in the first-level cache. Every
// butterfly gets the inputs and factors it gets stage by stage; only the order of the
// independent ones changes.
//
// Prefetches reach the next butterfly's rows in the radix-4 stages of the forward
// pass, and, with kNextGroup (the AVX2 form, measured faster there), the next group's
// rows during each pass's last stage (the next 64 bytes of each row; past the last
// group, the spare elements), so that the next call finds them in cache. They change
// nothing but timing.

// Rows of a block whose stages run breadth first: its group of four columns is small
// enough (8 KB) to stay in the first-level cache from stage to stage (measured).
constexpr uint32_t kCacheRows = 128;

// Forward radix-4 stage of quarter Q over the block of 4Q rows at base, group step s.
template <class V>
inline void ForwardStage(const double* table, double* base, uint32_t Q, uint32_t s,
                         size_t rowStep) {
  const size_t quarter = Q * rowStep;
  const Factors<V> none{};
  for (uint32_t j = 0; j < Q; ++j) {
    double* r0 = base + j * rowStep;
    if (j + 1 < Q) {
      Prefetch(r0 + rowStep);
      Prefetch(r0 + quarter + rowStep);
      Prefetch(r0 + 2 * quarter + rowStep);
      Prefetch(r0 + 3 * quarter + rowStep);
    }
    if (j == 0) {
      ForwardButterfly<V, false>(r0, r0 + quarter, r0 + 2 * quarter, r0 + 3 * quarter, none);
    } else {
      Factors<V> f = LoadFactors<V>(table + 6 * size_t{j} * s);
      ForwardButterfly<V, true>(r0, r0 + quarter, r0 + 2 * quarter, r0 + 3 * quarter, f);
    }
  }
}

// Forward stages of the block of R rows at base, its first radix-4 stage with group
// step s: depth first above kCacheRows rows, breadth first below.
template <class V, bool kNextGroup>
void ForwardBlock(const double* table, double* base, uint32_t R, uint32_t s, size_t rowStep,
                  V sqrtHalf) {
  if (R > kCacheRows) {
    const uint32_t Q = R / 4;
    ForwardStage<V>(table, base, Q, s, rowStep);
    for (uint32_t b = 0; b < 4; ++b) {
      ForwardBlock<V, kNextGroup>(table, base + b * Q * rowStep, Q, 4 * s, rowStep, sqrtHalf);
    }
    return;
  }
  uint32_t Q = R / 4;
  for (; Q > 2; Q /= 4, s *= 4) {
    for (uint32_t b = 0; b < R; b += 4 * Q) ForwardStage<V>(table, base + b * rowStep, Q, s, rowStep);
  }
  if (Q == 2) {
    for (uint32_t b = 0; b < R; b += 8) ForwardRadix2(base + b * rowStep, rowStep, sqrtHalf);
  }
  const Factors<V> none{};
  for (uint32_t b = 0; b < R; b += 4) {
    double* r0 = base + b * rowStep;
    if (kNextGroup) {
      Prefetch(r0 + kGroupDoubles);
      Prefetch(r0 + rowStep + kGroupDoubles);
      Prefetch(r0 + 2 * rowStep + kGroupDoubles);
      Prefetch(r0 + 3 * rowStep + kGroupDoubles);
    }
    ForwardButterfly<V, false>(r0, r0 + rowStep, r0 + 2 * rowStep, r0 + 3 * rowStep, none);
  }
}

// Four columns from base, N2 rows (a power of two >= 4), row stride S elements:
// row r <- X[bitrev(r)], X[k] = sum_n x[n] e^(-2*pi*i*n*k/N2). table: the sine table
// for N2, sqrt(1/2) included.
template <class V, bool kNextGroup>
void Forward(const double* table, double* base, uint32_t N2, uint32_t S) {
  ForwardBlock<V, kNextGroup>(table, base, N2, 1, 2 * size_t{S}, Splat<V>(table[1]));
}

// Inverse radix-4 stage of quarter Q over the block of 4Q rows at base, group step s;
// with prefetch, the next group's rows are fetched on the way.
template <class V, bool kPrefetch>
inline void InverseStage(const double* table, double* base, uint32_t Q, uint32_t s,
                         size_t rowStep) {
  const size_t quarter = Q * rowStep;
  const Factors<V> none{};
  double* r0 = base;
  InverseButterfly<V, false>(r0, r0 + quarter, r0 + 2 * quarter, r0 + 3 * quarter, none);
  for (uint32_t j = 1; j < Q; ++j) {
    r0 += rowStep;
    if (kPrefetch) {
      Prefetch(r0 + kGroupDoubles);
      Prefetch(r0 + quarter + kGroupDoubles);
      Prefetch(r0 + 2 * quarter + kGroupDoubles);
      Prefetch(r0 + 3 * quarter + kGroupDoubles);
    }
    Factors<V> f = LoadFactors<V>(table + 6 * size_t{j} * s);
    InverseButterfly<V, true>(r0, r0 + quarter, r0 + 2 * quarter, r0 + 3 * quarter, f);
  }
}

// Inverse stages of the block of R rows at base, whose last radix-4 stage takes the
// group step s (whole: the block is the column, its last stage the pass's last):
// depth first above kCacheRows rows, breadth first below.
template <class V, bool kNextGroup>
void InverseBlock(const double* table, double* base, uint32_t R, uint32_t s, size_t rowStep,
                  V sqrtHalf, bool whole) {
  if (R > kCacheRows) {
    const uint32_t Q = R / 4;
    for (uint32_t b = 0; b < 4; ++b) {
      InverseBlock<V, kNextGroup>(table, base + b * Q * rowStep, Q, 4 * s, rowStep, sqrtHalf,
                                  false);
    }
    if (kNextGroup && whole) {
      InverseStage<V, true>(table, base, Q, s, rowStep);
    } else {
      InverseStage<V, false>(table, base, Q, s, rowStep);
    }
    return;
  }
  const Factors<V> none{};
  for (uint32_t b = 0; b < R; b += 4) {
    double* r0 = base + b * rowStep;
    InverseButterfly<V, false>(r0, r0 + rowStep, r0 + 2 * rowStep, r0 + 3 * rowStep, none);
  }
  uint32_t Q = 4;
  if (IntLog2(R) % 2 == 1) {
    for (uint32_t b = 0; b < R; b += 8) InverseRadix2(base + b * rowStep, rowStep, sqrtHalf);
    Q = 8;
  }
  for (uint32_t t = s * R / (4 * Q); Q <= R / 4; Q *= 4, t /= 4) {
    for (uint32_t b = 0; b < R; b += 4 * Q) {
      if (kNextGroup && whole && 4 * Q == R) {
        InverseStage<V, true>(table, base + b * rowStep, Q, t, rowStep);
      } else {
        InverseStage<V, false>(table, base + b * rowStep, Q, t, rowStep);
      }
    }
  }
}

// Four columns from base: row n <- sum_k Y[k] e^(-2*pi*i*n*k/N2), Y[k] the entry value
// of row bitrev(k). Same tables and preconditions as Forward.
template <class V, bool kNextGroup>
void Inverse(const double* table, double* base, uint32_t N2, uint32_t S) {
  InverseBlock<V, kNextGroup>(table, base, N2, 1, 2 * size_t{S}, Splat<V>(table[1]), true);
}

}  // namespace columns
}  // namespace
