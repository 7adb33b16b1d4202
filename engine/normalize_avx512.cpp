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

// The sines and cosines of eight chains' element from their entries in the chain table
// (BuildChainWeights: by four chains, four sines, then four cosines).
inline void ChainWeightsAt(const double* t, V8* s, V8* c) {
  *s = LoadHalves(t, t + 8);
  *c = LoadHalves(t + 4, t + 12);
}

// The first element of a to p (16-byte aligned).
inline void StoreFirstElement(double* p, V8 a) { _mm_store_pd(p, _mm512_castpd512_pd128(a.v)); }

}  // namespace

#include "engine/normalize_split_body.h"

void NormalizeRangeAvx512(const NormalizeJob& job, uint32_t n0, uint32_t n1, double* carry,
                          double* err) {
  splitchains::Range<true>(job, n0, n1, carry, err, nullptr);
  _mm256_zeroupper();
}

void CarryRangeAvx512(const NormalizeJob& job, uint32_t n0, uint32_t n1, double* carry,
                      double (*prefix)[2]) {
  double unused[2] = {0.0, 0.0};
  splitchains::Range<false>(job, n0, n1, carry, unused, prefix);
  _mm256_zeroupper();
}
