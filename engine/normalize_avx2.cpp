// The lockstep pass of the interleaved carry chains in AVX2: two chains to a
// 256-bit vector (the low half chain 2q, the high half chain 2q+1), every lane
// computed by the operations of the two-lane form in the same order. Compiled with
// AVX2 and without fused multiply-add.
#include <immintrin.h>

#include <cmath>

#include "engine/normalize_chains.h"

namespace {

using D4 = __m256d;

constexpr double kTwo52 = 4503599627370496.0;

inline D4 Pair(const double* lo, const double* hi) {
  return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(lo)), _mm_load_pd(hi), 1);
}
inline void Unpair(double* lo, double* hi, D4 a) {
  _mm_store_pd(lo, _mm256_castpd256_pd128(a));
  _mm_store_pd(hi, _mm256_extractf128_pd(a, 1));
}
// per element (a1, a0), (a0, a0), (a1, a1)
inline D4 Swap(D4 a) { return _mm256_permute_pd(a, 0b0101); }
inline D4 DupLow(D4 a) { return _mm256_movedup_pd(a); }
inline D4 DupHigh(D4 a) { return _mm256_permute_pd(a, 0b1111); }

inline D4 RoundNearest(D4 v) {
  const D4 t = _mm256_or_pd(_mm256_and_pd(v, _mm256_set1_pd(-0.0)), _mm256_set1_pd(kTwo52));
  return _mm256_sub_pd(_mm256_add_pd(v, t), t);
}
inline D4 WeightProduct(D4 coarse, D4 fine) {
  const D4 a = _mm256_mul_pd(DupHigh(coarse), fine);
  const D4 b = _mm256_mul_pd(DupLow(coarse), Swap(fine));
  return _mm256_addsub_pd(a, _mm256_xor_pd(b, _mm256_set1_pd(-0.0)));
}
inline D4 Unweight(D4 z, D4 w) {
  return _mm256_addsub_pd(_mm256_mul_pd(DupHigh(z), w), _mm256_mul_pd(DupLow(z), Swap(w)));
}
inline D4 Reweight(D4 d, D4 w) {
  return _mm256_addsub_pd(_mm256_mul_pd(d, DupHigh(w)), _mm256_mul_pd(Swap(d), DupLow(w)));
}

struct Consts {
  D4 vb, invB, sc;
};

inline D4 DigitStep(D4 z, D4 wt, const Consts& k, D4* carry, D4* e) {
  const D4 v = _mm256_add_pd(_mm256_mul_pd(Unweight(z, wt), k.sc), *carry);
  const D4 r = RoundNearest(v);
  *e = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(v, r));
  *carry = RoundNearest(_mm256_mul_pd(r, k.invB));
  return Reweight(_mm256_sub_pd(r, _mm256_mul_pd(k.vb, *carry)), wt);
}

inline void CarryStep(D4 z, D4 wt, const Consts& k, D4* carry) {
  const D4 r = RoundNearest(_mm256_add_pd(_mm256_mul_pd(Unweight(z, wt), k.sc), *carry));
  *carry = RoundNearest(_mm256_mul_pd(r, k.invB));
}

// All ones in the half of a chain with the property.
inline D4 HalfMask(bool lo, bool hi) {
  const double a = lo ? -1.0 : 0.0, b = hi ? -1.0 : 0.0;
  const D4 m = _mm256_set_pd(b, b, a, a);
  return _mm256_cmp_pd(m, _mm256_setzero_pd(), _CMP_LT_OQ);
}

template <uint32_t kPairs, bool kStore, WeightForm F>
void Lockstep(const NormalizeJob& job, uint32_t n, uint32_t L, const double* carryIn,
              ChainRecord* rec) {
  const Consts k = {_mm256_set1_pd(job.b), _mm256_set1_pd(job.invB), _mm256_set1_pd(job.scale)};
  ChainPos p[2 * kPairs];
  D4 coarse[kPairs], carry[kPairs], rest[kPairs], row0[kPairs], col0[kPairs];
  for (uint32_t c = 0; c < 2 * kPairs; ++c) p[c] = ChainAt(job, n + c * L);
  for (uint32_t q = 0; q < kPairs; ++q) {
    const ChainPos &a = p[2 * q], &b = p[2 * q + 1];
    coarse[q] = Pair(a.coarse, b.coarse);
    carry[q] = q == 0 ? _mm256_castpd128_pd256(_mm_load_pd(carryIn)) : _mm256_setzero_pd();
    if (q == 0) carry[q] = _mm256_insertf128_pd(carry[q], _mm_setzero_pd(), 1);
    Unpair(rec[2 * q].carryIn, rec[2 * q + 1].carryIn, carry[q]);
    rest[q] = _mm256_set1_pd(-INFINITY);
    row0[q] = HalfMask(a.row0, b.row0);
    col0[q] = HalfMask(!a.row0 && a.j0 == 0, !b.row0 && b.j0 == 0);
  }
  const uint32_t P = L < kChainPrefix ? L : kChainPrefix;
  for (uint32_t i = 0; i < L; ++i) {
    for (uint32_t q = 0; q < kPairs; ++q) {
      ChainRecord &ra = rec[2 * q], &rb = rec[2 * q + 1];
      const ChainPos &a = p[2 * q], &b = p[2 * q + 1];
      const D4 fine = Pair(a.fine + 2 * i, b.fine + 2 * i);
      D4 wt;
      if (F == WeightForm::kFine) {
        wt = fine;
      } else if (F == WeightForm::kProduct && i != 0) {
        wt = WeightProduct(coarse[q], fine);
      } else {
        wt = _mm256_blendv_pd(WeightProduct(coarse[q], fine), fine, row0[q]);
        if (i == 0) wt = _mm256_blendv_pd(wt, coarse[q], col0[q]);
      }
      const D4 z = Pair(a.z + 2 * i, b.z + 2 * i);
      if constexpr (kStore) {
        D4 e;
        const D4 out = DigitStep(z, wt, k, &carry[q], &e);
        if (i < P) {
          Unpair(ra.out[i], rb.out[i], out);
          Unpair(ra.err[i], rb.err[i], e);
          Unpair(ra.carry[i], rb.carry[i], carry[q]);
        } else {
          Unpair(ra.saved[i - P], rb.saved[i - P], z);
          Unpair(a.z + 2 * i, b.z + 2 * i, out);
          rest[q] = _mm256_max_pd(e, rest[q]);
        }
      } else {
        CarryStep(z, wt, k, &carry[q]);
        if (i < P) Unpair(ra.carry[i], rb.carry[i], carry[q]);
      }
    }
  }
  for (uint32_t q = 0; q < kPairs; ++q) {
    Unpair(rec[2 * q].restErr, rec[2 * q + 1].restErr, rest[q]);
    Unpair(rec[2 * q].carryOut, rec[2 * q + 1].carryOut, carry[q]);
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
