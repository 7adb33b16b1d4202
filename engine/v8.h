// Thin eight-lane double vector over AVX-512 (F, DQ): one operation, one instruction
// where AVX-512 has it. A V8 holds four elements, each as a V2 does (lane 2k the
// imaginary part of element k, lane 2k+1 its real part), and every operation acts on
// each element as the same-named V2 operation does, so that a kernel written with V8
// gives the V2 kernel's bits. The vocabulary is v4.h's (lanes.h); only files compiled
// for AVX-512 include this header, never v2.h or v4.h beside it.
#pragma once

#include <immintrin.h>

#include "engine/lanes.h"

struct V8 {
  __m512d v;
};

// ---- Operations whose arguments do not name the lane type (lanes.h) ----

template <> inline V8 Load<V8>(const double* p) { return {_mm512_loadu_pd(p)}; }
inline void Store(double* p, V8 a) { _mm512_storeu_pd(p, a.v); }
template <> inline V8 Set<V8>(double first, double second) {
  return {_mm512_set_pd(second, first, second, first, second, first, second, first)};
}
template <> inline V8 Splat<V8>(double x) { return {_mm512_set1_pd(x)}; }
template <> inline V8 SplatAt<V8>(const double* p) { return {_mm512_set1_pd(*p)}; }
template <> inline V8 LoadBoth<V8>(const double* p) {
  return {_mm512_broadcast_f64x2(_mm_load_pd(p))};
}
template <> inline V8 SignBoth<V8>() { return Splat<V8>(-0.0); }
template <> inline V8 SignSecond<V8>() { return Set<V8>(0.0, -0.0); }
// Four doubles at p in lanes 0 ... 3, four at q in lanes 4 ... 7.
inline V8 LoadHalves(const double* p, const double* q) {
  return {_mm512_insertf64x4(_mm512_zextpd256_pd512(_mm256_loadu_pd(p)), _mm256_loadu_pd(q), 1)};
}
// Element k (k = 0 ... 3) from p[k], each 16-byte aligned.
inline V8 LoadElements(const double* const* p) {
  const __m512d lo = _mm512_insertf64x2(_mm512_zextpd128_pd512(_mm_load_pd(p[0])),
                                        _mm_load_pd(p[1]), 1);
  const __m512d hi = _mm512_insertf64x2(lo, _mm_load_pd(p[2]), 2);
  return {_mm512_insertf64x2(hi, _mm_load_pd(p[3]), 3)};
}
// Element k to p[k], each 16-byte aligned.
inline void StoreElements(double* const* p, V8 a) {
  _mm_store_pd(p[0], _mm512_castpd512_pd128(a.v));
  _mm_store_pd(p[1], _mm512_extractf64x2_pd(a.v, 1));
  _mm_store_pd(p[2], _mm512_extractf64x2_pd(a.v, 2));
  _mm_store_pd(p[3], _mm512_extractf64x2_pd(a.v, 3));
}

// ---- Operations on vectors ----

inline V8 Add(V8 a, V8 b) { return {_mm512_add_pd(a.v, b.v)}; }
inline V8 Sub(V8 a, V8 b) { return {_mm512_sub_pd(a.v, b.v)}; }
// a + b with a as the first source, whose NaN the sum keeps when both are NaN: the
// compiler may swap the operands of Add.
inline V8 AddInOrder(V8 a, V8 b) {
  V8 r;
  __asm__("vaddpd %2, %1, %0" : "=v"(r.v) : "v"(a.v), "v"(b.v));
  return r;
}
inline V8 Mul(V8 a, V8 b) { return {_mm512_mul_pd(a.v, b.v)}; }
// per element (a0 - b0, a1 + b1): AVX-512 has no add-subtract; the sums in every lane,
// then the differences over the first lanes, each lane one IEEE operation of a and b
// as addsubpd's.
inline V8 AddSub(V8 a, V8 b) { return {_mm512_mask_sub_pd(_mm512_add_pd(a.v, b.v), 0x55, a.v, b.v)}; }
// per element (a1, a0)
inline V8 Swap(V8 a) { return {_mm512_permute_pd(a.v, 0x55)}; }
// per element (a0, a0) and (a1, a1)
inline V8 DupLow(V8 a) { return {_mm512_movedup_pd(a.v)}; }
inline V8 DupHigh(V8 a) { return {_mm512_permute_pd(a.v, 0xFF)}; }
// per element (a0, b1)
inline V8 Blend01(V8 a, V8 b) { return {_mm512_mask_blend_pd(0xAA, a.v, b.v)}; }
// per element (a1, b0)
inline V8 Cross(V8 a, V8 b) { return {_mm512_shuffle_pd(a.v, b.v, 0x55)}; }

// per element (a0, b0) and (a1, b1)
inline V8 Firsts(V8 a, V8 b) { return {_mm512_unpacklo_pd(a.v, b.v)}; }
inline V8 Seconds(V8 a, V8 b) { return {_mm512_unpackhi_pd(a.v, b.v)}; }
// lanes (a7, a0, ..., a6): every lane moved up by one, the last to the first
inline V8 RotateUp(V8 a) {
  return {_mm512_permutexvar_pd(_mm512_set_epi64(6, 5, 4, 3, 2, 1, 0, 7), a.v)};
}
// lane 0 of b, lanes 1 ... 7 of a
inline V8 FirstLaneOf(V8 a, V8 b) { return {_mm512_mask_blend_pd(0x01, a.v, b.v)}; }

inline V8 Xor(V8 a, V8 b) { return {_mm512_xor_pd(a.v, b.v)}; }
inline V8 Or(V8 a, V8 b) { return {_mm512_or_pd(a.v, b.v)}; }
inline V8 And(V8 a, V8 b) { return {_mm512_and_pd(a.v, b.v)}; }
inline V8 Abs(V8 a) { return {_mm512_andnot_pd(_mm512_set1_pd(-0.0), a.v)}; }
// (a > b ? a : b) per lane
inline V8 Max(V8 a, V8 b) { return {_mm512_max_pd(a.v, b.v)}; }
// per lane: all ones where a and b hold the same bits, zeros elsewhere
inline V8 SameBits(V8 a, V8 b) {
  const __mmask8 same = _mm512_cmpeq_epi64_mask(_mm512_castpd_si512(a.v), _mm512_castpd_si512(b.v));
  return {_mm512_castsi512_pd(_mm512_movm_epi64(same))};
}
// the sign bits of the eight lanes, lane i as bit i
inline int SignBits(V8 a) { return _mm512_movepi64_mask(_mm512_castpd_si512(a.v)); }
// per lane: x (sign bit clear) with the sign bit of v, (v & -0.0) | x in one
// instruction
inline V8 SignOf(V8 v, V8 x) {
  const __m512i sign = _mm512_castpd_si512(_mm512_set1_pd(-0.0));
  return {_mm512_castsi512_pd(_mm512_ternarylogic_epi64(_mm512_castpd_si512(v.v), sign,
                                                        _mm512_castpd_si512(x.v), 0xEA))};
}
// per lane: b where the sign bit of mask is set, a elsewhere
inline V8 Select(V8 a, V8 b, V8 mask) {
  return {_mm512_mask_blend_pd(_mm512_movepi64_mask(_mm512_castpd_si512(mask.v)), a.v, b.v)};
}

// ---- Element operations, as those of the two-lane form ----

// a - i*d: (a.im - d.re, a.re + d.im)
inline V8 SubI(V8 a, V8 d) { return AddSub(a, Swap(d)); }
// a + i*d: (a.im + d.re, a.re - d.im), the real part's sign flipped before the add
inline V8 AddI(V8 a, V8 d) { return Add(a, Xor(Swap(d), SignSecond<V8>())); }
// p * e^(-ix) from duplicated cosine and sine and an add-subtract.
inline V8 MulConj(V8 p, V8 w) { return AddSub(Mul(p, DupHigh(w)), Mul(Swap(p), DupLow(w))); }
