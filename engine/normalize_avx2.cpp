// The normalisation's carry chains in AVX2, in the split form (normalize_split_body.h):
// four chains to a group, two groups to a super-block. Compiled with AVX2 and without
// fused multiply-add.
#include "engine/normalize_chains.h"
#include "engine/v4.h"
#include "engine/normalize_body.h"

namespace {

using V = V4;
constexpr uint32_t kChains = kSplitChains;

// Element i of the four chains from z: their first doubles, their second doubles.
inline void LoadChains(double* const* z, uint32_t i, V4* z1, V4* z2) {
  const V4 x = LoadPair<V4>(z[0] + 2 * i, z[2] + 2 * i);
  const V4 y = LoadPair<V4>(z[1] + 2 * i, z[3] + 2 * i);
  *z1 = Firsts(x, y);
  *z2 = Seconds(x, y);
}

inline void StoreChains(double* const* z, uint32_t i, V4 z1, V4 z2) {
  StorePair(z[0] + 2 * i, z[2] + 2 * i, Firsts(z1, z2));
  StorePair(z[1] + 2 * i, z[3] + 2 * i, Seconds(z1, z2));
}

// One element a chain at a time: runs of four measured slower in AVX2 (m <= 4096).
constexpr uint32_t kRun = 1;
inline void LoadRun(double* const* z, uint32_t i, V4* z1, V4* z2) { LoadChains(z, i, z1, z2); }
inline void LoadRunLines(double* const* z, uint32_t i, V4* z1, V4* z2) { LoadChains(z, i, z1, z2); }
inline void StoreRun(double* const* z, uint32_t i, const V4* z1, const V4* z2) {
  StoreChains(z, i, z1[0], z2[0]);
}

// The sines and cosines of four chains' element from their entries in the chain table
// (BuildChainWeights: four sines, then four cosines).
inline void ChainWeightsAt(const double* t, V4* s, V4* c) {
  *s = Load<V4>(t);
  *c = Load<V4>(t + 4);
}

// The low element of a to p (16-byte aligned).
inline void StoreFirstElement(double* p, V4 a) { _mm_store_pd(p, _mm256_castpd256_pd128(a.v)); }

}  // namespace

#include "engine/normalize_split_body.h"

void NormalizeRangeAvx2(const NormalizeJob& job, uint32_t n0, uint32_t n1, double* carry,
                        double* err) {
  splitchains::Range(job, n0, n1, carry, err);
}

