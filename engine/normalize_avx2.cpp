// The lockstep pass of the interleaved carry chains in AVX2: two chains to a
// 256-bit vector (the low half chain 2q, the high half chain 2q+1), every lane
// computed by the operations of the two-lane form in the same order, in the vector
// vocabulary of v4.h. Compiled with AVX2 and without fused multiply-add.
#include <cmath>

#include "engine/normalize_chains.h"
#include "engine/v4.h"

namespace {

constexpr double kTwo52 = 4503599627370496.0;

// The element steps of the two-lane form (normalize.cpp), the same operations on V4.
inline V4 RoundNearest(V4 v) {
  const V4 t = Or(And(v, SignBoth<V4>()), Splat<V4>(kTwo52));
  return Sub(Add(v, t), t);
}
// (ck sj + sk cj, ck cj - sk sj)
inline V4 WeightProduct(V4 coarse, V4 fine) {
  const V4 a = Mul(DupHigh(coarse), fine);
  const V4 b = Mul(DupLow(coarse), Swap(fine));
  return AddSub(a, Xor(b, SignBoth<V4>()));
}
// conj(Z) * W
inline V4 Unweight(V4 z, V4 w) { return AddSub(Mul(DupHigh(z), w), Mul(DupLow(z), Swap(w))); }
// D * conj(W)
inline V4 Reweight(V4 d, V4 w) { return AddSub(Mul(d, DupHigh(w)), Mul(Swap(d), DupLow(w))); }

struct Consts {
  V4 vb, invB, sc;
};

inline V4 DigitStep(V4 z, V4 wt, const Consts& k, V4* carry, V4* e) {
  const V4 v = Add(Mul(Unweight(z, wt), k.sc), *carry);
  const V4 r = RoundNearest(v);
  *e = Abs(Sub(v, r));
  *carry = RoundNearest(Mul(r, k.invB));
  return Reweight(Sub(r, Mul(k.vb, *carry)), wt);
}

inline void CarryStep(V4 z, V4 wt, const Consts& k, V4* carry) {
  const V4 r = RoundNearest(Add(Mul(Unweight(z, wt), k.sc), *carry));
  *carry = RoundNearest(Mul(r, k.invB));
}

// Sign bit set in the half of a chain with the property (a mask for Select).
inline V4 HalfMask(bool lo, bool hi) { return Halves<V4>(lo ? -1.0 : 0.0, hi ? -1.0 : 0.0); }

template <uint32_t kPairs, bool kStore, WeightForm F>
void Lockstep(const NormalizeJob& job, uint32_t n, uint32_t L, const double* carryIn,
              ChainRecord* rec) {
  const Consts k = {Splat<V4>(job.b), Splat<V4>(job.invB), Splat<V4>(job.scale)};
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
