// Thin two-lane double vector over SSE2/SSE3: one operation, one instruction.
// Lane 0 is the lower address: the first double of an element (imaginary part),
// lane 1 the second double (real part). engine/v4.h gives the same names for V4, so
// that a kernel body written once over a lane type V (engine/*_body.h) compiles for
// both; the operations whose arguments do not name the type are spelt with it
// (lanes.h: Load<V>, Set<V>, Splat<V>, ...). Code on two lanes alone may leave the
// type out (Load, Set, Splat, ...): the same operations.
#pragma once

#include <pmmintrin.h>

#include "engine/lanes.h"

struct V2 {
  __m128d v;
};

inline V2 Load(const double* p) { return {_mm_load_pd(p)}; }
inline void Store(double* p, V2 a) { _mm_store_pd(p, a.v); }
// (first, second) = (lane 0, lane 1)
inline V2 Set(double first, double second) { return {_mm_set_pd(second, first)}; }
inline V2 Splat(double x) { return {_mm_set1_pd(x)}; }
// (p[0], p[0])
inline V2 SplatAt(const double* p) { return {_mm_loaddup_pd(p)}; }
// The element at p in every element of the vector (V2 holds one).
inline V2 LoadBoth(const double* p) { return Load(p); }

inline V2 Add(V2 a, V2 b) { return {_mm_add_pd(a.v, b.v)}; }
inline V2 Sub(V2 a, V2 b) { return {_mm_sub_pd(a.v, b.v)}; }
inline V2 Mul(V2 a, V2 b) { return {_mm_mul_pd(a.v, b.v)}; }
// (a0 - b0, a1 + b1)
inline V2 AddSub(V2 a, V2 b) { return {_mm_addsub_pd(a.v, b.v)}; }
// (a0 + a1, b0 + b1)
inline V2 HAdd(V2 a, V2 b) { return {_mm_hadd_pd(a.v, b.v)}; }
// (a1, a0)
inline V2 Swap(V2 a) { return {_mm_shuffle_pd(a.v, a.v, 1)}; }
// (a0, a0) and (a1, a1)
inline V2 DupLow(V2 a) { return {_mm_movedup_pd(a.v)}; }
inline V2 DupHigh(V2 a) { return {_mm_unpackhi_pd(a.v, a.v)}; }
// (a0, b1): lane 0 of a with lane 1 of b
inline V2 Blend01(V2 a, V2 b) { return {_mm_move_sd(b.v, a.v)}; }
// (a1, b0): lane 1 of a with lane 0 of b
inline V2 Cross(V2 a, V2 b) { return {_mm_shuffle_pd(a.v, b.v, 1)}; }

inline V2 Xor(V2 a, V2 b) { return {_mm_xor_pd(a.v, b.v)}; }
inline V2 Or(V2 a, V2 b) { return {_mm_or_pd(a.v, b.v)}; }
inline V2 And(V2 a, V2 b) { return {_mm_and_pd(a.v, b.v)}; }
inline V2 Abs(V2 a) { return {_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)}; }
// (a > b ? a : b) per lane
inline V2 Max(V2 a, V2 b) { return {_mm_max_pd(a.v, b.v)}; }

// Sign masks: both lanes, the second lane only.
inline V2 SignBoth() { return Splat(-0.0); }
inline V2 SignSecond() { return Set(0.0, -0.0); }

// ---- By lane type (lanes.h) ----

template <> inline V2 Load<V2>(const double* p) { return Load(p); }
template <> inline V2 Set<V2>(double first, double second) { return Set(first, second); }
template <> inline V2 Splat<V2>(double x) { return Splat(x); }
template <> inline V2 SplatAt<V2>(const double* p) { return SplatAt(p); }
template <> inline V2 LoadBoth<V2>(const double* p) { return LoadBoth(p); }
template <> inline V2 LoadPair<V2>(const double* p, const double*) { return Load(p); }
template <> inline V2 SignBoth<V2>() { return SignBoth(); }
template <> inline V2 SignSecond<V2>() { return SignSecond(); }
