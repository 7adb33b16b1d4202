// Split complex four-lane vector over AVX2: four elements, their real parts in re and
// their imaginary parts in im, lane for lane. Every element operation is lane-wise and
// gives each lane complex.h's scalar operations in their order, so none needs a
// shuffle. A row kernel meets the interleaved (im, re) elements only in
// LoadInterleaved and StoreInterleaved, whose in-lane unpacks leave elements 0, 2, 1, 3
// of four in lanes 0 ... 3 (element k in lane k with bits 0 and 1 swapped, an order
// that is its own inverse); inside the kernel every block of four keeps that order, and
// so do the split tables (BuildSplitSines). AVX2 and AVX-512 files only (c8.h includes
// it), everything in an unnamed namespace, so that no function compiled for one of them
// can stand in for the other's.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

struct C4 {
  __m256d re, im;
};

// Four elements stored split (the real parts, then the imaginary parts), 64 bytes.
inline C4 LoadSplit(const double* p) { return {_mm256_loadu_pd(p), _mm256_loadu_pd(p + 4)}; }
inline void StoreSplit(double* p, C4 a) {
  _mm256_storeu_pd(p, a.re);
  _mm256_storeu_pd(p + 4, a.im);
}
// Four interleaved elements, each (im, re), in the block's lane order, and back.
inline C4 LoadInterleaved(const double* p) {
  const __m256d a = _mm256_loadu_pd(p), b = _mm256_loadu_pd(p + 4);
  return {_mm256_unpackhi_pd(a, b), _mm256_unpacklo_pd(a, b)};
}
inline void StoreInterleaved(double* p, C4 a) {
  _mm256_storeu_pd(p, _mm256_unpacklo_pd(a.im, a.re));
  _mm256_storeu_pd(p + 4, _mm256_unpackhi_pd(a.im, a.re));
}

inline C4 Add(C4 a, C4 b) { return {_mm256_add_pd(a.re, b.re), _mm256_add_pd(a.im, b.im)}; }
inline C4 Sub(C4 a, C4 b) { return {_mm256_sub_pd(a.re, b.re), _mm256_sub_pd(a.im, b.im)}; }
// a - i*d: (a.im - d.re, a.re + d.im)
inline C4 SubI(C4 a, C4 d) { return {_mm256_add_pd(a.re, d.im), _mm256_sub_pd(a.im, d.re)}; }
// a + i*d: (a.im + d.re, a.re - d.im)
inline C4 AddI(C4 a, C4 d) { return {_mm256_sub_pd(a.re, d.im), _mm256_add_pd(a.im, d.re)}; }
// p * e^(-ix), w = (cos x, sin x) as (re, im): (p.im c - p.re s, p.re c + p.im s)
inline C4 MulConj(C4 p, C4 w) {
  return {_mm256_add_pd(_mm256_mul_pd(p.re, w.re), _mm256_mul_pd(p.im, w.im)),
          _mm256_sub_pd(_mm256_mul_pd(p.im, w.re), _mm256_mul_pd(p.re, w.im))};
}
// Lane k of b where bit k of kMask is set, of a elsewhere.
template <int kMask>
inline C4 Blend(C4 a, C4 b) {
  return {_mm256_blend_pd(a.re, b.re, kMask), _mm256_blend_pd(a.im, b.im, kMask)};
}

// ---- The vocabulary of split_row_body.h, which is written once over a split block
// type B (C4 here, C8 in c8.h): a block at p, and for a block of eight its second four
// elements at p + pair doubles (split or interleaved as above); the lanes' count; the
// first lane of the block and the first of each four ----

template <class B> B LoadSplitPair(const double* p, size_t pair);
template <class B> B LoadInterleavedPair(const double* p, size_t pair);
template <> inline C4 LoadSplitPair<C4>(const double* p, size_t) { return LoadSplit(p); }
template <> inline C4 LoadInterleavedPair<C4>(const double* p, size_t) { return LoadInterleaved(p); }
inline void StoreSplitPair(double* p, size_t, C4 a) { StoreSplit(p, a); }
inline void StoreInterleavedPair(double* p, size_t, C4 a) { StoreInterleaved(p, a); }
// The split blocks a kernel holds in the row between its first loads and its last stores
// (and the kept factors): for a C4 each block split where it lies; odd (the block's
// first element is 4 mod 8) matters only to a C8's storage.
template <class B> B LoadHeld(const double* p, size_t pair, bool odd);
template <> inline C4 LoadHeld<C4>(const double* p, size_t, bool) { return LoadSplit(p); }
inline void StoreHeld(double* p, size_t, bool, C4 a) { StoreSplit(p, a); }
template <class B> constexpr uint32_t kLanes = sizeof(B) / 16;
template <class B> constexpr int kFirstLane = 1;
template <class B> constexpr int kFirstOfFours = 1;

// Lane-wise operations on one part (the real or the imaginary parts of a block), each
// one instruction; Blend and SignIn name lanes of four, for a part of eight the same
// lanes of each four.
namespace parts {
inline __m256d Add(__m256d a, __m256d b) { return _mm256_add_pd(a, b); }
inline __m256d Sub(__m256d a, __m256d b) { return _mm256_sub_pd(a, b); }
inline __m256d Mul(__m256d a, __m256d b) { return _mm256_mul_pd(a, b); }
inline __m256d Xor(__m256d a, __m256d b) { return _mm256_xor_pd(a, b); }
// lane k of b where bit k of kMask is set, of a elsewhere
template <int kMask>
inline __m256d Blend(__m256d a, __m256d b) { return _mm256_blend_pd(a, b, kMask); }
template <class R> R Splat(double x);
template <> inline __m256d Splat<__m256d>(double x) { return _mm256_set1_pd(x); }
}  // namespace parts

// x[i] lane k <-> x[k] lane i, in both parts.
inline void Transpose(C4 x[4]) {
  auto transpose = [](__m256d& a, __m256d& b, __m256d& c, __m256d& d) {
    const __m256d ab0 = _mm256_unpacklo_pd(a, b), ab1 = _mm256_unpackhi_pd(a, b);
    const __m256d cd0 = _mm256_unpacklo_pd(c, d), cd1 = _mm256_unpackhi_pd(c, d);
    a = _mm256_permute2f128_pd(ab0, cd0, 0x20);
    b = _mm256_permute2f128_pd(ab1, cd1, 0x20);
    c = _mm256_permute2f128_pd(ab0, cd0, 0x31);
    d = _mm256_permute2f128_pd(ab1, cd1, 0x31);
  };
  transpose(x[0].re, x[1].re, x[2].re, x[3].re);
  transpose(x[0].im, x[1].im, x[2].im, x[3].im);
}

}  // namespace
