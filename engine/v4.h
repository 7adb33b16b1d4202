// Thin four-lane double vector over AVX/AVX2: one operation, one instruction. A V4
// holds two elements: lanes 0 and 1 the element at the lower address (imaginary part,
// real part), lanes 2 and 3 the next one. Every operation acts on each element as the
// same-named V2 operation does, so a kernel written with V4 gives the V2 kernel's bits.
// The vocabulary is v2.h's: the same names, the lane type spelt where no argument
// names it (Load<V4>, Set<V4>, Splat<V4>, SplatAt<V4>, LoadBoth<V4>, LoadPair<V4>,
// SignBoth<V4>, SignSecond<V4>), so that a kernel body written once over a lane type V
// compiles for both. Only files compiled for AVX2 include this header (and never v2.h),
// so that no inline function is emitted twice with different instruction sets.
#pragma once

#include <immintrin.h>

#include "engine/lanes.h"

struct V4 {
  __m256d v;
};

// ---- Operations whose arguments do not name the lane type (lanes.h) ----

// Element p in the low half, zeros in the high half.
template <class V> V LoadLow(const double* p);
// x in both lanes of the low element, y in both lanes of the high one
template <class V> V Halves(double x, double y);

// Two elements; callers pass 32-byte aligned addresses, the 16-byte aligned ones of a
// caller's own array work too.
template <> inline V4 Load<V4>(const double* p) { return {_mm256_loadu_pd(p)}; }
inline void Store(double* p, V4 a) { _mm256_storeu_pd(p, a.v); }
template <> inline V4 Set<V4>(double first, double second) {
  return {_mm256_set_pd(second, first, second, first)};
}
template <> inline V4 Splat<V4>(double x) { return {_mm256_set1_pd(x)}; }
template <> inline V4 SplatAt<V4>(const double* p) { return {_mm256_broadcast_sd(p)}; }
template <> inline V4 LoadBoth<V4>(const double* p) {
  return {_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(p))};
}
// Each 16-byte aligned.
template <> inline V4 LoadPair<V4>(const double* p, const double* q) {
  return {_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(p)), _mm_load_pd(q), 1)};
}
template <> inline V4 LoadLow<V4>(const double* p) {
  return {_mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(p)), _mm_setzero_pd(), 1)};
}
// The low element to p, the high element to q (each 16-byte aligned).
inline void StorePair(double* p, double* q, V4 a) {
  _mm_store_pd(p, _mm256_castpd256_pd128(a.v));
  _mm_store_pd(q, _mm256_extractf128_pd(a.v, 1));
}
template <> inline V4 Halves<V4>(double x, double y) { return {_mm256_set_pd(y, y, x, x)}; }
template <> inline V4 SignBoth<V4>() { return Splat<V4>(-0.0); }
template <> inline V4 SignSecond<V4>() { return Set<V4>(0.0, -0.0); }

// ---- Operations on vectors ----

inline V4 Add(V4 a, V4 b) { return {_mm256_add_pd(a.v, b.v)}; }
inline V4 Sub(V4 a, V4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
// a + b with a as the first source, whose NaN the sum keeps when both are NaN: the
// compiler may swap the operands of Add.
inline V4 AddInOrder(V4 a, V4 b) {
  V4 r;
  __asm__("vaddpd %2, %1, %0" : "=x"(r.v) : "x"(a.v), "x"(b.v));
  return r;
}
inline V4 Mul(V4 a, V4 b) { return {_mm256_mul_pd(a.v, b.v)}; }
// per element (a0 - b0, a1 + b1)
inline V4 AddSub(V4 a, V4 b) { return {_mm256_addsub_pd(a.v, b.v)}; }
// per element (a1, a0)
inline V4 Swap(V4 a) { return {_mm256_permute_pd(a.v, 0b0101)}; }
// per element (a0, a0) and (a1, a1)
inline V4 DupLow(V4 a) { return {_mm256_movedup_pd(a.v)}; }
inline V4 DupHigh(V4 a) { return {_mm256_permute_pd(a.v, 0b1111)}; }
// per element (a0, b1)
inline V4 Blend01(V4 a, V4 b) { return {_mm256_blend_pd(a.v, b.v, 0b1010)}; }
// per element (a1, b0)
inline V4 Cross(V4 a, V4 b) { return {_mm256_shuffle_pd(a.v, b.v, 0b0101)}; }

// per element (a0, b0) and (a1, b1)
inline V4 Firsts(V4 a, V4 b) { return {_mm256_unpacklo_pd(a.v, b.v)}; }
inline V4 Seconds(V4 a, V4 b) { return {_mm256_unpackhi_pd(a.v, b.v)}; }
// lanes (a3, a0, a1, a2): every lane moved up by one, the last to the first
inline V4 RotateUp(V4 a) { return {_mm256_permute4x64_pd(a.v, 0b10010011)}; }
// lane 0 of b, lanes 1 ... 3 of a
inline V4 FirstLaneOf(V4 a, V4 b) { return {_mm256_blend_pd(a.v, b.v, 0b0001)}; }

inline V4 Xor(V4 a, V4 b) { return {_mm256_xor_pd(a.v, b.v)}; }
inline V4 Or(V4 a, V4 b) { return {_mm256_or_pd(a.v, b.v)}; }
inline V4 And(V4 a, V4 b) { return {_mm256_and_pd(a.v, b.v)}; }
inline V4 Abs(V4 a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }
// (a > b ? a : b) per lane
inline V4 Max(V4 a, V4 b) { return {_mm256_max_pd(a.v, b.v)}; }
// per lane: all ones where a and b hold the same bits, zeros elsewhere
inline V4 SameBits(V4 a, V4 b) {
  return {_mm256_castsi256_pd(
      _mm256_cmpeq_epi64(_mm256_castpd_si256(a.v), _mm256_castpd_si256(b.v)))};
}
// the sign bits of the four lanes, lane i as bit i
inline int SignBits(V4 a) { return _mm256_movemask_pd(a.v); }
// per lane: x (sign bit clear) with the sign bit of v, as a select of x or -x
inline V4 SignOf(V4 v, V4 x) {
  return {_mm256_blendv_pd(x.v, _mm256_xor_pd(x.v, _mm256_set1_pd(-0.0)), v.v)};
}
// per lane: b where the sign bit of mask is set, a elsewhere
inline V4 Select(V4 a, V4 b, V4 mask) { return {_mm256_blendv_pd(a.v, b.v, mask.v)}; }

// ---- Element operations, as those of the two-lane form ----

// a - i*d: (a.im - d.re, a.re + d.im)
inline V4 SubI(V4 a, V4 d) { return AddSub(a, Swap(d)); }
// a + i*d: (a.im + d.re, a.re - d.im), the real part's sign flipped before the add
inline V4 AddI(V4 a, V4 d) { return Add(a, Xor(Swap(d), SignSecond<V4>())); }
// p * e^(-ix) from duplicated cosine and sine and an add-subtract.
inline V4 MulConj(V4 p, V4 w) { return AddSub(Mul(p, DupHigh(w)), Mul(Swap(p), DupLow(w))); }
