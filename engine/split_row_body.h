// The single-pass row kernels on split blocks (c4.h): the AVX2 square and the product's
// forward and finishing parts. Inside one call every block of four elements is held
// split, converted from the interleaved elements by the first forward pass's loads and
// back by the last inverse pass's stores (the middle's, for the parts ending or
// starting there), so the row is interleaved outside. Every element gets the IEEE
// operations of the scalar forms (single_pass_scalar.cpp) in their order: the radix-4 passes
// are lane-parallel over butterflies j ... j+3, the radix-2 steps take each lane's
// position by blends, and the middle transposes four blocks so that one length-4
// transform serves four groups; the passes next to the middle run in registers (Core)
// where that measured faster. Twiddles come from the split table (BuildSplitSines).
// Include after c4.h and single_pass_body.h (Butterfly, MiddleQuarter, Part).
#pragma once

#include <cstdint>

namespace {
namespace splitrow {

using singlepass::Butterfly;
using singlepass::Part;

// The three factors of butterflies j ... j+3 of a pass, 24 doubles of its table.
inline C4 Factor(const double* w, uint32_t j, uint32_t e) { return LoadSplit(w + 6 * j + 8 * e); }

template <bool kInterleaved>
inline C4 LoadBlock(const double* p) {
  return kInterleaved ? LoadInterleaved(p) : LoadSplit(p);
}
template <bool kInterleaved>
inline void StoreBlock(double* p, C4 a) {
  if (kInterleaved) {
    StoreInterleaved(p, a);
  } else {
    StoreSplit(p, a);
  }
}

// Butterflies j ... j+3 of a forward pass on the blocks at j, q+j, 2q+j, 3q+j, left in
// their places (the scalar form's stores: p0, p2 twiddled, p1 twiddled, p3 twiddled).
// With kFirst (j = 0) butterfly 0, lane 0, keeps its untwiddled values.
template <bool kFirst>
inline void ForwardButterflies(C4& x0, C4& x1, C4& x2, C4& x3, const double* w, uint32_t j) {
  C4 p[4];
  Butterfly(x0, x1, x2, x3, p);
  C4 t1 = MulConj(p[1], Factor(w, j, 0));
  C4 t2 = MulConj(p[2], Factor(w, j, 1));
  C4 t3 = MulConj(p[3], Factor(w, j, 2));
  if (kFirst) {
    t1 = Blend<1>(t1, p[1]);
    t2 = Blend<1>(t2, p[2]);
    t3 = Blend<1>(t3, p[3]);
  }
  x0 = p[0];
  x1 = t2;
  x2 = t1;
  x3 = t3;
}

// The inverse butterflies on the same places: y1 is read from 2q+j, y2 from q+j.
template <bool kFirst>
inline void InverseButterflies(C4& x0, C4& x1, C4& x2, C4& x3, const double* w, uint32_t j) {
  C4 t1 = MulConj(x2, Factor(w, j, 0));
  C4 t2 = MulConj(x1, Factor(w, j, 1));
  C4 t3 = MulConj(x3, Factor(w, j, 2));
  if (kFirst) {
    t1 = Blend<1>(t1, x2);
    t2 = Blend<1>(t2, x1);
    t3 = Blend<1>(t3, x3);
  }
  C4 p[4];
  Butterfly(x0, t1, t2, t3, p);
  x0 = p[0];
  x1 = p[1];
  x2 = p[2];
  x3 = p[3];
}

template <bool kInverse, bool kFirst>
inline void Butterflies(C4& x0, C4& x1, C4& x2, C4& x3, const double* w, uint32_t j) {
  if constexpr (kInverse) {
    InverseButterflies<kFirst>(x0, x1, x2, x3, w, j);
  } else {
    ForwardButterflies<kFirst>(x0, x1, x2, x3, w, j);
  }
}

template <bool kInverse, bool kInterleavedIn, bool kInterleavedOut, bool kFirst>
inline void PassGroup(double* z0, double* z1, double* z2, double* z3, const double* w,
                      uint32_t j) {
  C4 x0 = LoadBlock<kInterleavedIn>(z0 + 2 * j), x1 = LoadBlock<kInterleavedIn>(z1 + 2 * j);
  C4 x2 = LoadBlock<kInterleavedIn>(z2 + 2 * j), x3 = LoadBlock<kInterleavedIn>(z3 + 2 * j);
  Butterflies<kInverse, kFirst>(x0, x1, x2, x3, w, j);
  StoreBlock<kInterleavedOut>(z0 + 2 * j, x0);
  StoreBlock<kInterleavedOut>(z1 + 2 * j, x1);
  StoreBlock<kInterleavedOut>(z2 + 2 * j, x2);
  StoreBlock<kInterleavedOut>(z3 + 2 * j, x3);
}

// One radix-4 pass over blocks of 4q elements, factors w (the pass's part of the table);
// interleaved in for the first forward pass, out for the last inverse one.
template <bool kInverse, bool kInterleaved>
void Pass(const double* w, uint32_t n, double* z, uint32_t q) {
  constexpr bool kIn = kInterleaved && !kInverse, kOut = kInterleaved && kInverse;
  for (uint32_t b = 0; b < n; b += 4 * q) {
    double* z0 = z + 2 * b;
    double* z1 = z0 + 2 * q;
    double* z2 = z1 + 2 * q;
    double* z3 = z2 + 2 * q;
    PassGroup<kInverse, kIn, kOut, true>(z0, z1, z2, z3, w, 0);
    for (uint32_t j = 4; j < q; j += 4) PassGroup<kInverse, kIn, kOut, false>(z0, z1, z2, z3, w, j);
  }
}

// The last inverse pass (q = n/4) with each block times conj of its factors (split
// blocks at the element's own offset) before its interleaved store; element 0 keeps
// its bits.
template <bool kFirst>
inline void FactoredGroup(double* z, uint32_t q, const double* w, uint32_t j, const double* f) {
  C4 x0 = LoadSplit(z + 2 * j), x1 = LoadSplit(z + 2 * (q + j));
  C4 x2 = LoadSplit(z + 2 * (2 * q + j)), x3 = LoadSplit(z + 2 * (3 * q + j));
  InverseButterflies<kFirst>(x0, x1, x2, x3, w, j);
  const C4 y0 = MulConj(x0, LoadSplit(f + 2 * j));
  StoreInterleaved(z + 2 * j, kFirst ? Blend<1>(y0, x0) : y0);
  StoreInterleaved(z + 2 * (q + j), MulConj(x1, LoadSplit(f + 2 * (q + j))));
  StoreInterleaved(z + 2 * (2 * q + j), MulConj(x2, LoadSplit(f + 2 * (2 * q + j))));
  StoreInterleaved(z + 2 * (3 * q + j), MulConj(x3, LoadSplit(f + 2 * (3 * q + j))));
}
inline void FactoredLastPass(const double* split, uint32_t n, double* z, const double* f) {
  const uint32_t q = n / 4;
  FactoredGroup<true>(z, q, split + 4, 0, f);
  for (uint32_t j = 4; j < q; j += 4) FactoredGroup<false>(z, q, split + 4, j, f);
}

// The part of the split table for the pass of block quarter q.
inline const double* PassFactors(const double* split, uint32_t n, uint32_t q) {
  const double* w = split + 4;
  for (uint32_t p = n / 4; p > q; p /= 4) w += 6 * p;
  return w;
}

// ---- Radix-2 steps (log2 n odd): blocks of 8 as two split blocks, a = x_0 ... x_3 and
// c = x_4 ... x_7, lanes 0 ... 3 holding positions k = 0, 2, 1, 3 (c4.h) ----

// The sign bit in lane k alone; x + (y with it) is x - y in lane k.
template <int k>
inline __m256d SignIn() {
  return _mm256_blend_pd(_mm256_setzero_pd(), _mm256_set1_pd(-0.0), 1 << k);
}

// (x_k - x_(k+4)) e^(-2 pi i k/8), each lane's parts formed as the scalar form forms
// them: k = 0 d = a - c; k = 1 u = d r, (u.im - u.re, u.re + u.im); k = 2
// (x6.re - x2.re, x2.im - x6.im); k = 3 v = (c - a) r, (v.im + v.re, v.re - v.im).
// Each difference is one subtraction of blended operands: x holds a - c in lanes 0
// and 2 (k = 0, 1), c - a in lane 3 (k = 3), and in lane 1 (k = 2) c.re - a.re and
// a.im - c.im, swapped into place.
inline C4 ForwardDifference(C4 a, C4 c, __m256d r) {
  const C4 minuend = {_mm256_blend_pd(a.re, c.re, 0b1010), _mm256_blend_pd(a.im, c.im, 0b1000)};
  const C4 subtrahend = {_mm256_blend_pd(c.re, a.re, 0b1010), _mm256_blend_pd(c.im, a.im, 0b1000)};
  const C4 x = Sub(minuend, subtrahend);
  const __m256d ure = _mm256_mul_pd(x.re, r), uim = _mm256_mul_pd(x.im, r);
  const __m256d im = _mm256_add_pd(uim, _mm256_xor_pd(ure, SignIn<2>()));  // lanes 2, 3
  const __m256d re = _mm256_add_pd(ure, _mm256_xor_pd(uim, SignIn<3>()));
  return {_mm256_blend_pd(_mm256_blend_pd(x.re, x.im, 0b0010), re, 0b1100),
          _mm256_blend_pd(_mm256_blend_pd(x.im, x.re, 0b0010), im, 0b1100)};
}

// The term h_k the inverse step adds to and takes from x_k, c = x_(k+4): k = 0 c;
// k = 1 ((c.im - c.re) r, (c.re + c.im) r); k = 2 i c as (c.re, -c.im); k = 3
// ((c.im + c.re) r, (c.re - c.im) r).
inline C4 InverseTerm(C4 c, __m256d r) {
  const __m256d him = _mm256_mul_pd(_mm256_add_pd(c.im, _mm256_xor_pd(c.re, SignIn<2>())), r);
  const __m256d hre = _mm256_mul_pd(_mm256_add_pd(c.re, _mm256_xor_pd(c.im, SignIn<3>())), r);
  const __m256d negIm = _mm256_xor_pd(c.im, _mm256_set1_pd(-0.0));
  return {_mm256_blend_pd(_mm256_blend_pd(c.re, negIm, 0b0010), hre, 0b1100),
          _mm256_blend_pd(_mm256_blend_pd(c.im, c.re, 0b0010), him, 0b1100)};
}

// Forward: x_k + x_(k+4) at k, ForwardDifference at k+4. Inverse: x_k + h_k at k and
// x_k - h_k at k+4 for k < 2 (lanes 0 and 2), the other way round for k >= 2 (at k = 2
// the scalar form's SubI and AddI: x - (-y) is x + y, x + (-y) is x - y).
template <bool kInverse>
inline void Radix2(C4& a, C4& c, __m256d r) {
  if constexpr (kInverse) {
    const C4 h = InverseTerm(c, r);
    const C4 plus = Add(a, h), minus = Sub(a, h);
    a = Blend<0b1010>(plus, minus);
    c = Blend<0b1010>(minus, plus);
  } else {
    const C4 sum = Add(a, c);
    c = ForwardDifference(a, c, r);
    a = sum;
  }
}

// ---- The middle: four groups of four (four blocks) at a time ----

// conj(y^2): ((y.re + y.im)(y.re - y.im), (y.re y.im) -2), SquareCx's products, sum and
// difference; the conjugation is the -2.
inline C4 ConjSquare(C4 y) {
  return {_mm256_mul_pd(_mm256_add_pd(y.re, y.im), _mm256_sub_pd(y.re, y.im)),
          _mm256_mul_pd(_mm256_mul_pd(y.re, y.im), _mm256_set1_pd(-2.0))};
}

// conj(y*t) as ConjMulCx: ((y.re + y.im)(t.re - t.im) - (y.im t.re - y.re t.im),
// -(y.re t.im + y.im t.re)).
inline C4 ConjMul(C4 y, C4 t) {
  const __m256d p = _mm256_mul_pd(_mm256_add_pd(y.re, y.im), _mm256_sub_pd(t.re, t.im));
  const __m256d a = _mm256_mul_pd(y.im, t.re), b = _mm256_mul_pd(y.re, t.im);
  return {_mm256_sub_pd(p, _mm256_sub_pd(a, b)),
          _mm256_xor_pd(_mm256_add_pd(b, a), _mm256_set1_pd(-0.0))};
}

// Four groups of four, one to a block (for kFinish already the conjugated products).
// After Transpose y[0], y[1], y[2], y[3] hold elements 0, 2, 1, 3 of each group.
template <Part P>
[[gnu::always_inline]] inline void Middle(C4 y[4]) {
  Transpose(y);
  C4 p[4];
  if constexpr (P == Part::kFinish) {
    p[0] = y[0];
    p[1] = y[2];
    p[2] = y[1];
    p[3] = y[3];
  } else {
    Butterfly(y[0], y[2], y[1], y[3], p);
  }
  if constexpr (P == Part::kSquare) {
    Butterfly(ConjSquare(p[0]), ConjSquare(p[1]), ConjSquare(p[2]), ConjSquare(p[3]), p);
  } else if constexpr (P == Part::kFinish) {
    Butterfly(p[0], p[1], p[2], p[3], p);
  }
  y[0] = p[0];
  y[1] = p[2];
  y[2] = p[1];
  y[3] = p[3];
  Transpose(y);
}

// ---- The passes next to the middle, on blocks of 4Q elements (Q = 4 for log2 n even,
// 8 for odd) held in registers: the last forward radix-4 pass (block quarter Q), the
// radix-2 step (Q = 8), the middle, the radix-2 step and the first inverse pass, or the
// part of them P runs. kIn, kOut: interleaved in and out ----

template <Part P, uint32_t Q, bool kIn, bool kOut>
void Core(const double* split, uint32_t n, double* z, const double* t) {
  constexpr uint32_t kBlocks = Q;  // blocks of four in 4Q elements
  constexpr uint32_t kStride = Q / 4;  // blocks from one quarter to the next
  const double* w = PassFactors(split, n, Q);
  const __m256d r = _mm256_loadu_pd(split);
  for (uint32_t b = 0; b < n; b += 4 * Q) {
    double* x = z + 2 * b;
    C4 y[kBlocks];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kBlocks; ++i) {
      y[i] = LoadBlock<kIn>(x + 8 * i);
      if constexpr (P == Part::kFinish) y[i] = ConjMul(y[i], LoadInterleaved(t + 2 * b + 8 * i));
    }
    if constexpr (P != Part::kFinish) {
#pragma GCC unroll 2
      for (uint32_t j = 0; j < kStride; ++j) {
        if (j == 0) {
          ForwardButterflies<true>(y[0], y[kStride], y[2 * kStride], y[3 * kStride], w, 0);
        } else {
          ForwardButterflies<false>(y[j], y[j + kStride], y[j + 2 * kStride], y[j + 3 * kStride],
                                    w, 4 * j);
        }
      }
      if constexpr (Q == 8) {
#pragma GCC unroll 4
        for (uint32_t i = 0; i < kBlocks; i += 2) Radix2<false>(y[i], y[i + 1], r);
      }
    }
#pragma GCC unroll 2
    for (uint32_t g = 0; g < kBlocks; g += 4) Middle<P>(y + g);
    if constexpr (P != Part::kForward) {
      if constexpr (Q == 8) {
#pragma GCC unroll 4
        for (uint32_t i = 0; i < kBlocks; i += 2) Radix2<true>(y[i], y[i + 1], r);
      }
#pragma GCC unroll 2
      for (uint32_t j = 0; j < kStride; ++j) {
        if (j == 0) {
          InverseButterflies<true>(y[0], y[kStride], y[2 * kStride], y[3 * kStride], w, 0);
        } else {
          InverseButterflies<false>(y[j], y[j + kStride], y[j + 2 * kStride], y[j + 3 * kStride],
                                    w, 4 * j);
        }
      }
    }
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kBlocks; ++i) StoreBlock<kOut>(x + 8 * i, y[i]);
  }
}

// The middle alone on each block of 16 elements (four groups), log2 n even, for
// n >= 64: measured faster than the core there.
template <Part P>
void Middle(uint32_t n, double* z, const double* t) {
  constexpr bool kIn = P == Part::kFinish, kOut = P == Part::kForward;
  for (uint32_t b = 0; b < n; b += 16) {
    double* x = z + 2 * b;
    C4 y[4];
#pragma GCC unroll 4
    for (uint32_t i = 0; i < 4; ++i) {
      y[i] = LoadBlock<kIn>(x + 8 * i);
      if constexpr (P == Part::kFinish) y[i] = ConjMul(y[i], LoadInterleaved(t + 2 * b + 8 * i));
    }
    Middle<P>(y);
#pragma GCC unroll 4
    for (uint32_t i = 0; i < 4; ++i) StoreBlock<kOut>(x + 8 * i, y[i]);
  }
}

// ---- The row kernels: P as single_pass_body.h's Row. The row's ends are interleaved,
// and so is the forward transform the product keeps and reads. factorsOut (n >= 64,
// parts that end the row): the last pass stores each block times conj of its factors
// there (FactoredLastPass) ----

template <Part P>
void Row(const double* split, uint32_t n, double* z, const double* t,
         const double* factorsOut = nullptr) {
  constexpr bool kIn = P == Part::kFinish, kOut = P == Part::kForward;
  // n = 16, 32: the core's passes are the first and the last.
  if (n == 16) return Core<P, 4, true, true>(split, n, z, t);
  if (n == 32) return Core<P, 8, true, true>(split, n, z, t);
  // The passes down to block quarter Q, then Q's pass in the core (log2 n odd) or the
  // middle alone (even).
  const bool odd = singlepass::MiddleQuarter(n) == 2;
  const uint32_t Q = odd ? 8 : 4;
  if constexpr (P != Part::kFinish) {
    Pass<false, true>(split + 4, n, z, n / 4);
    for (uint32_t q = n / 16; q > Q; q /= 4) Pass<false, false>(PassFactors(split, n, q), n, z, q);
    if (!odd) Pass<false, false>(PassFactors(split, n, Q), n, z, Q);
  }
  if (odd) {
    Core<P, 8, kIn, kOut>(split, n, z, t);
  } else {
    Middle<P>(n, z, t);
  }
  if constexpr (P != Part::kForward) {
    if (!odd) Pass<true, false>(PassFactors(split, n, Q), n, z, Q);
    for (uint32_t q = 4 * Q; q < n / 4; q *= 4) {
      Pass<true, false>(PassFactors(split, n, q), n, z, q);
    }
    if (factorsOut != nullptr) {
      FactoredLastPass(split, n, z, factorsOut);
    } else {
      Pass<true, true>(split + 4, n, z, n / 4);
    }
  }
}

}  // namespace splitrow
}  // namespace
