// The normalisation's carry chains in AVX-512, in the split form
// (normalize_split_body.h): sixteen chains to a super-block in two groups of eight, so
// that four vectors' carries are in flight (one group measured a third of a squaring's
// time at m = 4096, held up by the carries' latency). Compiled with AVX-512 and without
// fused multiply-add.
#include "engine/normalize_chains.h"
#include "engine/v8.h"
#include "engine/normalize_body.h"

namespace {

using V = V8;
constexpr uint32_t kChains = kWideSplitChains;

// Element i of the eight chains from z: their first doubles, their second doubles. x
// holds chains 0, 2, 4, 6 and y chains 1, 3, 5, 7, so that the in-lane unpacks give
// chain order.
inline void LoadChains(double* const* z, uint32_t i, V8* z1, V8* z2) {
  const double* even[4] = {z[0] + 2 * i, z[2] + 2 * i, z[4] + 2 * i, z[6] + 2 * i};
  const double* odd[4] = {z[1] + 2 * i, z[3] + 2 * i, z[5] + 2 * i, z[7] + 2 * i};
  const V8 x = LoadElements(even), y = LoadElements(odd);
  *z1 = Firsts(x, y);
  *z2 = Seconds(x, y);
}

inline void StoreChains(double* const* z, uint32_t i, V8 z1, V8 z2) {
  double* even[4] = {z[0] + 2 * i, z[2] + 2 * i, z[4] + 2 * i, z[6] + 2 * i};
  double* odd[4] = {z[1] + 2 * i, z[3] + 2 * i, z[5] + 2 * i, z[7] + 2 * i};
  StoreElements(even, Firsts(z1, z2));
  StoreElements(odd, Seconds(z1, z2));
}

// x[e] 128-bit block p <-> x[p] block e.
inline void TransposeBlocks(__m512d x[4]) {
  const __m512d t0 = _mm512_shuffle_f64x2(x[0], x[1], 0x44);  // x0[0], x0[1], x1[0], x1[1]
  const __m512d t1 = _mm512_shuffle_f64x2(x[0], x[1], 0xEE);  // x0[2], x0[3], x1[2], x1[3]
  const __m512d t2 = _mm512_shuffle_f64x2(x[2], x[3], 0x44);
  const __m512d t3 = _mm512_shuffle_f64x2(x[2], x[3], 0xEE);
  x[0] = _mm512_shuffle_f64x2(t0, t2, 0x88);  // t0[0], t0[2], t2[0], t2[2]
  x[1] = _mm512_shuffle_f64x2(t0, t2, 0xDD);  // t0[1], t0[3], t2[1], t2[3]
  x[2] = _mm512_shuffle_f64x2(t1, t3, 0x88);
  x[3] = _mm512_shuffle_f64x2(t1, t3, 0xDD);
}

// Elements i ... i+3 of the eight chains from z (i a multiple of four), as LoadChains
// gives each: element e of chain 2p (2p+1) broadcast into block p of one vector (of
// another) by the load itself, then the two unpacked into their first doubles and their
// second doubles. Loads in place of the transpose's lane-crossing shuffles, which share
// their pipes with the multiplications (measured: 13% of the pass at m = 16384).
constexpr uint32_t kRun = 4;
inline void LoadRun(double* const* z, uint32_t i, V8* z1, V8* z2) {
  for (uint32_t e = 0; e < 4; ++e) {
    __m512d a = _mm512_broadcast_f64x2(_mm_load_pd(z[0] + 2 * (i + e)));
    __m512d b = _mm512_broadcast_f64x2(_mm_load_pd(z[1] + 2 * (i + e)));
    for (uint32_t p = 1; p < 4; ++p) {
      a = _mm512_mask_broadcast_f64x2(a, __mmask8(3u << (2 * p)), _mm_load_pd(z[2 * p] + 2 * (i + e)));
      b = _mm512_mask_broadcast_f64x2(b, __mmask8(3u << (2 * p)), _mm_load_pd(z[2 * p + 1] + 2 * (i + e)));
    }
    z1[e] = {_mm512_unpacklo_pd(a, b)};
    z2[e] = {_mm512_unpackhi_pd(a, b)};
  }
}

// LoadRun's elements by whole lines: a chain's four elements are one 64-byte load,
// chains 2p and 2p+1 unpacked into their first doubles and their second doubles, block
// e of which is element e, then the blocks transposed.
inline void LoadRunLines(double* const* z, uint32_t i, V8* z1, V8* z2) {
  __m512d f[4], s[4];
  for (uint32_t p = 0; p < 4; ++p) {
    const __m512d a = _mm512_loadu_pd(z[2 * p] + 2 * i), b = _mm512_loadu_pd(z[2 * p + 1] + 2 * i);
    f[p] = _mm512_unpacklo_pd(a, b);
    s[p] = _mm512_unpackhi_pd(a, b);
  }
  TransposeBlocks(f);
  TransposeBlocks(s);
  for (uint32_t e = 0; e < 4; ++e) z1[e] = {f[e]}, z2[e] = {s[e]};
}

// The inverse of LoadRun: the blocks transposed in registers, one 64-byte store a chain
// (stores of 16 or 32 bytes, or masked ones, measured slower).
inline void StoreRun(double* const* z, uint32_t i, const V8* z1, const V8* z2) {
  __m512d f[4] = {z1[0].v, z1[1].v, z1[2].v, z1[3].v}, s[4] = {z2[0].v, z2[1].v, z2[2].v, z2[3].v};
  TransposeBlocks(f);
  TransposeBlocks(s);
  for (uint32_t p = 0; p < 4; ++p) {
    _mm512_storeu_pd(z[2 * p] + 2 * i, _mm512_unpacklo_pd(f[p], s[p]));
    _mm512_storeu_pd(z[2 * p + 1] + 2 * i, _mm512_unpackhi_pd(f[p], s[p]));
  }
}

// The sines and cosines of eight chains' element from their entries in the chain table
// (BuildChainWeights: eight sines, then eight cosines).
inline void ChainWeightsAt(const double* t, V8* s, V8* c) {
  *s = Load<V8>(t);
  *c = Load<V8>(t + 8);
}

// The first element of a to p (16-byte aligned).
inline void StoreFirstElement(double* p, V8 a) { _mm_store_pd(p, _mm512_castpd512_pd128(a.v)); }

}  // namespace

#include "engine/normalize_split_body.h"

void NormalizeRangeAvx512(const NormalizeJob& job, uint32_t n0, uint32_t n1, double* carry,
                          double* err) {
  splitchains::Range(job, n0, n1, carry, err);
  _mm256_zeroupper();
}

