// The radix-4 passes of the single-pass square and of the product's row kernels,
// written once over a lane type V (V2: butterfly j alone, V4: butterflies j and j+1 in
// one vector) and compiled per instruction set by single_pass.cpp and multiply.cpp
// (SSE3), single_pass_avx2.cpp and multiply_avx2.cpp, which keep their own radix-2
// steps and middle (the AVX2 middle takes two groups of four at once);
// SquareSinglePassScalar and the product's scalar forms are the reference. Include after the vocabulary of V
// (complex.h for V2, v4.h for V4); internal linkage only, so no instance compiled for
// one instruction set can stand in for another's.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace {
namespace singlepass {

// e^0, the factor of butterfly 0, whose product LowHigh discards.
alignas(16) constexpr double kOne[2] = {0.0, 1.0};

// Length-4 transform with kernel e^(-2 pi i jk/4).
template <class V>
inline void Butterfly(V x0, V x1, V x2, V x3, V p[4]) {
  V A = Add(x0, x2), E = Add(x1, x3), a = Sub(x0, x2), d = Sub(x1, x3);
  p[0] = Add(A, E);
  p[1] = SubI(a, d);
  p[2] = Sub(A, E);
  p[3] = AddI(a, d);
}

// p * e^(-ix) for the forward passes: with kHAdd two products and a horizontal add
// (the SSE3 form), else MulConj's two products and add-subtract; the same products,
// difference and sum (x + -y is x - y, sums commute).
template <class V, bool kHAdd>
inline V MulConjFwd(V p, V w) {
  if constexpr (kHAdd) {
    V forIm = Mul(p, Xor(Swap(w), SignSecond<V>()));  // (p.im cos, -p.re sin)
    V forRe = Mul(p, w);                               // (p.im sin, p.re cos)
    return HAdd(forIm, forRe);
  } else {
    return MulConj(p, w);
  }
}

// The table entries e of butterflies j ... j+E-1: group j*s and, for V4, (j+1)*s;
// with kFirst (j = 0) e^0 for butterfly 0.
template <class V, bool kFirst>
inline V Factors(const double* table, uint32_t j, uint32_t s, uint32_t e) {
  constexpr bool kOneElement = sizeof(V) == 2 * sizeof(double);
  return LoadPair<V>(kFirst ? kOne : table + 6 * (j * s) + e,
                     kOneElement ? nullptr : table + 6 * ((j + 1) * s) + e);
}

// Butterflies j ... j+E-1 of a forward pass, block quarters z0 ... z3. With kFirst
// (j = 0) butterfly 0 keeps its untwiddled values.
template <class V, bool kHAdd, bool kFirst>
inline void ForwardGroup(double* z0, double* z1, double* z2, double* z3, const double* table,
                         uint32_t j, uint32_t s) {
  V p[4];
  Butterfly(Load<V>(z0 + 2 * j), Load<V>(z1 + 2 * j), Load<V>(z2 + 2 * j), Load<V>(z3 + 2 * j),
            p);
  V t1 = MulConjFwd<V, kHAdd>(p[1], Factors<V, kFirst>(table, j, s, 0));
  V t2 = MulConjFwd<V, kHAdd>(p[2], Factors<V, kFirst>(table, j, s, 2));
  V t3 = MulConjFwd<V, kHAdd>(p[3], Factors<V, kFirst>(table, j, s, 4));
  if (kFirst) {
    t1 = LowHigh(p[1], t1);
    t2 = LowHigh(p[2], t2);
    t3 = LowHigh(p[3], t3);
  }
  Store(z0 + 2 * j, p[0]);
  Store(z1 + 2 * j, t2);
  Store(z2 + 2 * j, t1);
  Store(z3 + 2 * j, t3);
}

template <class V, bool kFirst>
inline void InverseGroup(double* z0, double* z1, double* z2, double* z3, const double* table,
                         uint32_t j, uint32_t s) {
  V y0 = Load<V>(z0 + 2 * j), y2 = Load<V>(z1 + 2 * j);
  V y1 = Load<V>(z2 + 2 * j), y3 = Load<V>(z3 + 2 * j);
  V t1 = MulConj(y1, Factors<V, kFirst>(table, j, s, 0));
  V t2 = MulConj(y2, Factors<V, kFirst>(table, j, s, 2));
  V t3 = MulConj(y3, Factors<V, kFirst>(table, j, s, 4));
  if (kFirst) {
    t1 = LowHigh(y1, t1);
    t2 = LowHigh(y2, t2);
    t3 = LowHigh(y3, t3);
  }
  V p[4];
  Butterfly(y0, t1, t2, t3, p);
  Store(z0 + 2 * j, p[0]);
  Store(z1 + 2 * j, p[1]);
  Store(z2 + 2 * j, p[2]);
  Store(z3 + 2 * j, p[3]);
}

// conj(y*t) as ConjMulCx: c = (y.im t.re, y.re t.im); (-0 - (c0 + c1), P - (c0 - c1)).
template <class V>
inline V ConjMul(V y, V t) {
  const V P = Mul(Add(DupLow(y), DupHigh(y)), Sub(DupHigh(t), DupLow(t)));
  const V c = Mul(y, Swap(t));
  const V sums = AddSub(DupLow(c), Xor(DupHigh(c), SignBoth<V>()));  // (c0 + c1, c0 - c1)
  return Sub(Blend01(SignBoth<V>(), P), sums);
}

// The q ForwardPasses leaves: 1 (log2 n even) or 2 (odd), with s = n/(4q).
inline uint32_t MiddleQuarter(uint32_t n) { return IntLog2(n) % 2 == 1 ? 2 : 1; }

// Forward radix-4 passes, decimation in frequency, while the block quarter q >= 4;
// *q and *s end as the radix-2 step and the middle need them.
template <class V, bool kHAdd>
void ForwardPasses(const double* table, uint32_t n, double* z, uint32_t* qOut, uint32_t* sOut) {
  constexpr uint32_t E = sizeof(V) / (2 * sizeof(double));
  uint32_t q = n / 4, s = 1;
  do {
    for (uint32_t b = 0; b < n; b += 4 * q) {
      double* z0 = z + 2 * b;
      double* z1 = z0 + 2 * q;
      double* z2 = z1 + 2 * q;
      double* z3 = z2 + 2 * q;
      ForwardGroup<V, kHAdd, true>(z0, z1, z2, z3, table, 0, s);
      for (uint32_t j = E; j < q; j += E) ForwardGroup<V, kHAdd, false>(z0, z1, z2, z3, table, j, s);
    }
    q /= 4;
    s *= 4;
  } while (q >= 4);
  *qOut = q;
  *sOut = s;
}

// Inverse radix-4 passes, decimation in time, over the same block lengths in reverse
// order, from the q and s ForwardPasses left.
template <class V>
void InversePasses(const double* table, uint32_t n, double* z, uint32_t q, uint32_t s) {
  constexpr uint32_t E = sizeof(V) / (2 * sizeof(double));
  do {
    q *= 4;
    s /= 4;
    for (uint32_t b = 0; b < n; b += 4 * q) {
      double* z0 = z + 2 * b;
      double* z1 = z0 + 2 * q;
      double* z2 = z1 + 2 * q;
      double* z3 = z2 + 2 * q;
      InverseGroup<V, true>(z0, z1, z2, z3, table, 0, s);
      for (uint32_t j = E; j < q; j += E) InverseGroup<V, false>(z0, z1, z2, z3, table, j, s);
    }
  } while (4 * q < n);
}

}  // namespace singlepass
}  // namespace
