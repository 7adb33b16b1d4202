// Split complex eight-lane blocks over AVX-512: two blocks of four (c4.h) side by side,
// lanes 0 ... 3 the first, lanes 4 ... 7 the second, each in c4.h's lane order, their
// real parts in re and their imaginary parts in im. Which two blocks a vector holds is
// its loader's choice (split_row_body.h: four adjacent butterflies and the next four,
// or the same positions of two sub-blocks), each half stored as a C4 is. Every element
// operation is lane-wise and gives each lane complex.h's scalar operations in their
// order, as c4.h's. AVX-512 files only; in c4.h's unnamed namespace.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "engine/c4.h"

namespace {

struct C8 {
  __m512d re, im;
};

namespace parts {
inline __m512d Add(__m512d a, __m512d b) { return _mm512_add_pd(a, b); }
inline __m512d Sub(__m512d a, __m512d b) { return _mm512_sub_pd(a, b); }
inline __m512d Mul(__m512d a, __m512d b) { return _mm512_mul_pd(a, b); }
inline __m512d Xor(__m512d a, __m512d b) { return _mm512_xor_pd(a, b); }
// the lanes of kMask in each four
template <int kMask>
inline __m512d Blend(__m512d a, __m512d b) { return _mm512_mask_blend_pd(kMask | kMask << 4, a, b); }
template <> inline __m512d Splat<__m512d>(double x) { return _mm512_set1_pd(x); }
// Four doubles at p in lanes 0 ... 3, four at q in lanes 4 ... 7.
inline __m512d Halves(const double* p, const double* q) {
  return _mm512_insertf64x4(_mm512_zextpd256_pd512(_mm256_loadu_pd(p)), _mm256_loadu_pd(q), 1);
}
inline void StoreHalves(double* p, double* q, __m512d a) {
  _mm256_storeu_pd(p, _mm512_castpd512_pd256(a));
  _mm256_storeu_pd(q, _mm512_extractf64x4_pd(a, 1));
}
}  // namespace parts

template <> inline C8 LoadSplitPair<C8>(const double* p, size_t pair) {
  return {parts::Halves(p, p + pair), parts::Halves(p + 4, p + pair + 4)};
}
inline void StoreSplitPair(double* p, size_t pair, C8 a) {
  parts::StoreHalves(p, p + pair, a.re);
  parts::StoreHalves(p + 4, p + pair + 4, a.im);
}
// Each four as c4.h's LoadInterleaved and StoreInterleaved. Eight adjacent elements
// (pair 8) by two whole vectors and one two-source permute a part.
template <> inline C8 LoadInterleavedPair<C8>(const double* p, size_t pair) {
  if (pair == 8) {
    const __m512d a = _mm512_loadu_pd(p), b = _mm512_loadu_pd(p + 8);
    return {_mm512_permutex2var_pd(a, _mm512_set_epi64(15, 11, 13, 9, 7, 3, 5, 1), b),
            _mm512_permutex2var_pd(a, _mm512_set_epi64(14, 10, 12, 8, 6, 2, 4, 0), b)};
  }
  const __m512d a = parts::Halves(p, p + pair), b = parts::Halves(p + 4, p + pair + 4);
  return {_mm512_unpackhi_pd(a, b), _mm512_unpacklo_pd(a, b)};
}
inline void StoreInterleavedPair(double* p, size_t pair, C8 a) {
  if (pair == 8) {
    _mm512_storeu_pd(p, _mm512_permutex2var_pd(a.im, _mm512_set_epi64(11, 3, 9, 1, 10, 2, 8, 0), a.re));
    _mm512_storeu_pd(p + 8,
                     _mm512_permutex2var_pd(a.im, _mm512_set_epi64(15, 7, 13, 5, 14, 6, 12, 4), a.re));
    return;
  }
  parts::StoreHalves(p, p + pair, _mm512_unpacklo_pd(a.im, a.re));
  parts::StoreHalves(p + 4, p + pair + 4, _mm512_unpackhi_pd(a.im, a.re));
}
// The blocks a kernel holds split in the row (c4.h's LoadHeld): each run of eight
// elements from a multiple of 8 is the C8 of its two blocks of four as the vectors hold
// it, its real parts, then its imaginary parts (128 bytes), so that a C8 of the two
// (pair 8, p at the run) is two whole vectors. A C8 of two blocks further apart takes
// each block's four real parts from the first vector's half of its run, odd the second
// half, and its imaginary parts 8 doubles on.
template <> inline C8 LoadHeld<C8>(const double* p, size_t pair, bool odd) {
  if (pair == 8) return {_mm512_loadu_pd(p), _mm512_loadu_pd(p + 8)};
  const double* re = odd ? p - 4 : p;
  return {parts::Halves(re, re + pair), parts::Halves(re + 8, re + pair + 8)};
}
inline void StoreHeld(double* p, size_t pair, bool odd, C8 a) {
  if (pair == 8) {
    _mm512_storeu_pd(p, a.re);
    _mm512_storeu_pd(p + 8, a.im);
    return;
  }
  double* re = odd ? p - 4 : p;
  parts::StoreHalves(re, re + pair, a.re);
  parts::StoreHalves(re + 8, re + pair + 8, a.im);
}
template <> constexpr int kFirstLane<C8> = 0x01;
template <> constexpr int kFirstOfFours<C8> = 0x11;

inline C8 Add(C8 a, C8 b) { return {_mm512_add_pd(a.re, b.re), _mm512_add_pd(a.im, b.im)}; }
inline C8 Sub(C8 a, C8 b) { return {_mm512_sub_pd(a.re, b.re), _mm512_sub_pd(a.im, b.im)}; }
// a - i*d: (a.im - d.re, a.re + d.im)
inline C8 SubI(C8 a, C8 d) { return {_mm512_add_pd(a.re, d.im), _mm512_sub_pd(a.im, d.re)}; }
// a + i*d: (a.im + d.re, a.re - d.im)
inline C8 AddI(C8 a, C8 d) { return {_mm512_sub_pd(a.re, d.im), _mm512_add_pd(a.im, d.re)}; }
// p * e^(-ix), w = (cos x, sin x) as (re, im): (p.im c - p.re s, p.re c + p.im s)
inline C8 MulConj(C8 p, C8 w) {
  return {_mm512_add_pd(_mm512_mul_pd(p.re, w.re), _mm512_mul_pd(p.im, w.im)),
          _mm512_sub_pd(_mm512_mul_pd(p.im, w.re), _mm512_mul_pd(p.re, w.im))};
}
// Lane k of b where bit k of kMask (eight lanes) is set, of a elsewhere.
template <int kMask>
inline C8 Blend(C8 a, C8 b) {
  return {_mm512_mask_blend_pd(kMask, a.re, b.re), _mm512_mask_blend_pd(kMask, a.im, b.im)};
}

// In each four lanes as c4.h's Transpose: x[i] lane k <-> x[k] lane i, in both parts.
inline void Transpose(C8 x[4]) {
  auto transpose = [](__m512d& a, __m512d& b, __m512d& c, __m512d& d) {
    const __m512d ab0 = _mm512_unpacklo_pd(a, b), ab1 = _mm512_unpackhi_pd(a, b);
    const __m512d cd0 = _mm512_unpacklo_pd(c, d), cd1 = _mm512_unpackhi_pd(c, d);
    // the low pairs of each four of ab and cd, then the high pairs
    const __m512i low = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
    const __m512i high = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
    a = _mm512_permutex2var_pd(ab0, low, cd0);
    b = _mm512_permutex2var_pd(ab1, low, cd1);
    c = _mm512_permutex2var_pd(ab0, high, cd0);
    d = _mm512_permutex2var_pd(ab1, high, cd1);
  };
  transpose(x[0].re, x[1].re, x[2].re, x[3].re);
  transpose(x[0].im, x[1].im, x[2].im, x[3].im);
}

}  // namespace
