// The lockstep pass of the interleaved carry chains in AVX2: two chains to a
// 256-bit vector (the low half chain 2q, the high half chain 2q+1), every lane
// computed by the element steps of the two-lane form (normalize_body.h) in the same
// order. Compiled with AVX2 and without fused multiply-add.
#include <cmath>

#include "engine/normalize_chains.h"
#include "engine/v4.h"
#include "engine/normalize_body.h"

namespace {

using normsteps::CarryStep;
using normsteps::DigitStep;
using normsteps::WeightProduct;

// Sign bit set in the half of a chain with the property (a mask for Select).
inline V4 HalfMask(bool lo, bool hi) { return Halves<V4>(lo ? -1.0 : 0.0, hi ? -1.0 : 0.0); }

template <uint32_t kPairs, bool kStore, WeightForm F>
void Lockstep(const NormalizeJob& job, uint32_t n, uint32_t L, const double* carryIn,
              ChainRecord* rec) {
  const auto k = normsteps::ConstsOf<V4>(job.b, job.invB, job.scale);
  ChainPos p[2 * kPairs];
  V4 coarse[kPairs], carry[kPairs], rest[kPairs], row0[kPairs], col0[kPairs];
  for (uint32_t c = 0; c < 2 * kPairs; ++c) p[c] = ChainAt(job, n + c * L);
  for (uint32_t q = 0; q < kPairs; ++q) {
    const ChainPos &a = p[2 * q], &b = p[2 * q + 1];
    coarse[q] = LoadPair<V4>(a.coarse, b.coarse);
    carry[q] = q == 0 ? LoadLow<V4>(carryIn) : Splat<V4>(0.0);
    StorePair(rec[2 * q].carryIn, rec[2 * q + 1].carryIn, carry[q]);
    rest[q] = Splat<V4>(-INFINITY);
    row0[q] = HalfMask(a.row0, b.row0);
    col0[q] = HalfMask(!a.row0 && a.j0 == 0, !b.row0 && b.j0 == 0);
  }
  const uint32_t P = L < kChainPrefix ? L : kChainPrefix;
  for (uint32_t i = 0; i < L; ++i) {
    for (uint32_t q = 0; q < kPairs; ++q) {
      ChainRecord &ra = rec[2 * q], &rb = rec[2 * q + 1];
      const ChainPos &a = p[2 * q], &b = p[2 * q + 1];
      const V4 fine = LoadPair<V4>(a.fine + 2 * i, b.fine + 2 * i);
      V4 wt;
      if (F == WeightForm::kFine) {
        wt = fine;
      } else if (F == WeightForm::kProduct && i != 0) {
        wt = WeightProduct(coarse[q], fine);
      } else {
        wt = Select(WeightProduct(coarse[q], fine), fine, row0[q]);
        if (i == 0) wt = Select(wt, coarse[q], col0[q]);
      }
      const V4 z = LoadPair<V4>(a.z + 2 * i, b.z + 2 * i);
      if constexpr (kStore) {
        V4 e;
        const V4 out = DigitStep(z, wt, k, &carry[q], &e);
        if (i < P) {
          StorePair(ra.out[i], rb.out[i], out);
          StorePair(ra.err[i], rb.err[i], e);
          StorePair(ra.carry[i], rb.carry[i], carry[q]);
        } else {
          StorePair(ra.saved[i - P], rb.saved[i - P], z);
          StorePair(a.z + 2 * i, b.z + 2 * i, out);
          rest[q] = Max(e, rest[q]);
        }
      } else {
        CarryStep(z, wt, k, &carry[q]);
        if (i < P) StorePair(ra.carry[i], rb.carry[i], carry[q]);
      }
    }
  }
  for (uint32_t q = 0; q < kPairs; ++q) {
    StorePair(rec[2 * q].restErr, rec[2 * q + 1].restErr, rest[q]);
    StorePair(rec[2 * q].carryOut, rec[2 * q + 1].carryOut, carry[q]);
  }
}

template <uint32_t kPairs, bool kStore>
void LockstepF(const NormalizeJob& job, uint32_t n, uint32_t L, const double* carryIn,
               ChainRecord* rec) {
  switch (FormOf(job, n, 2 * kPairs * L)) {
    case WeightForm::kFine: return Lockstep<kPairs, kStore, WeightForm::kFine>(job, n, L, carryIn, rec);
    case WeightForm::kProduct:
      return Lockstep<kPairs, kStore, WeightForm::kProduct>(job, n, L, carryIn, rec);
    default: return Lockstep<kPairs, kStore, WeightForm::kMixed>(job, n, L, carryIn, rec);
  }
}

}  // namespace

void LockstepAvx2(const NormalizeJob& job, uint32_t n, uint32_t K, uint32_t L,
                  const double* carryIn, bool store, ChainRecord* rec) {
  switch (K) {
    case 2:
      return store ? LockstepF<1, true>(job, n, L, carryIn, rec)
                   : LockstepF<1, false>(job, n, L, carryIn, rec);
    case 4:
      return store ? LockstepF<2, true>(job, n, L, carryIn, rec)
                   : LockstepF<2, false>(job, n, L, carryIn, rec);
    default:
      return store ? LockstepF<4, true>(job, n, L, carryIn, rec)
                   : LockstepF<4, false>(job, n, L, carryIn, rec);
  }
}
