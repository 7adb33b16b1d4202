// The normalisation's carry chains in the split form (normalize_chains.h), written
// once over a lane type V of kW doubles: kChains chains to a super-block, kW to a group,
// lane q of a group's vectors holding chain kW*g+q, the first doubles of its elements in
// one vector and the second doubles in the other. Every lane is computed by the split
// steps of normalize_body.h in the order of the two-lane steps. Compiled per instruction
// set by normalize_avx2.cpp (V4) and normalize_avx512.cpp (V8); include after the
// vocabulary of V, normalize_body.h, and the including file's alias V, kChains and its
// LoadChains, StoreChains (one element of a group's chains), kRun (1 or 4), LoadRun,
// LoadRunLines, StoreRun (kRun elements), ChainWeightsAt and StoreFirstElement for V. Internal
// linkage only, so no instance compiled for one instruction set can stand in for
// another's.
#pragma once

#include <cmath>
#include <cstring>

#include "engine/normalize_chains.h"

namespace {
namespace splitchains {

using normsteps::Consts;
using normsteps::SplitCarry;
using normsteps::SplitDigit;
using normsteps::SplitReweight;
using normsteps::SplitUnweight;
using normsteps::SplitWeightProduct;

constexpr uint32_t kK = kChains;  // the including file's
constexpr uint32_t kW = sizeof(V) / sizeof(double);  // chains a vector
constexpr uint32_t kGroups = kK / kW;
// C: the elements of every chain the check pass runs again (at most P).
constexpr uint32_t kChecked = 4;
static_assert(kChecked <= kChainPrefix && kW == ChainGroupWidth(kK));

// What the lockstep pass keeps of a super-block, split as its vectors: [g][0] the
// first doubles of group g's chains, [g][1] the second doubles.
struct alignas(64) BlockRecord {
  double saved[kMaxChainLength][kGroups][2][kW];  // element i unweighted, times the scale
  double carry[kChainPrefix][kGroups][2][kW];     // carry out of element i < P
  double err[kChainPrefix][kGroups][2][kW];       // error of element i, C <= i < P
  double rest[kGroups][2][kW];                    // error maximum of elements P ... L-1
  double carryOut[kGroups][2][kW];
};

// The super-block at logical element n.
struct Block {
  double* z[kK];             // element 0 of each chain
  const double* fine;        // the chain-order entries of element 0
  V sk[kGroups], ck[kGroups];  // coarse entries of the chains' rows
  V row0[kGroups];          // sign set: chain in row 0, whose weights are fine entries
  V col0[kGroups];          // sign set: element 0 in column 0 of another row (coarse)
};

Block BlockAt(const NormalizeJob& job, uint32_t n) {
  Block bk;
  alignas(64) double sk[kK], ck[kK], row0[kK], col0[kK];
  for (uint32_t c = 0; c < kK; ++c) {
    const ChainPos p = ChainAt(job, n + c * job.L);
    bk.z[c] = p.z;
    sk[c] = p.coarse[0];
    ck[c] = p.coarse[1];
    row0[c] = p.row0 ? -1.0 : 0.0;
    col0[c] = !p.row0 && p.j0 == 0 ? -1.0 : 0.0;
  }
  for (uint32_t g = 0; g < kGroups; ++g) {
    bk.sk[g] = Load<V>(sk + kW * g);
    bk.ck[g] = Load<V>(ck + kW * g);
    bk.row0[g] = Load<V>(row0 + kW * g);
    bk.col0[g] = Load<V>(col0 + kW * g);
  }
  const uint32_t span = kK * job.L;
  uint32_t row, column;
  RowAndColumn(job.N1, n, &row, &column);
  const uint32_t phase =
      ChainTableIsFull(job.N1, job.N2) ? n / span : job.N1 > span ? column / span : 0;
  bk.fine = job.chainW + size_t{phase} * job.L * kK * 2;
  return bk;
}

// Weights of group g's element i, formed as the one-chain pass forms them.
template <WeightForm F, bool kFirst>
inline void WeightsAt(const Block& bk, uint32_t i, uint32_t g, V* s, V* c) {
  V sj, cj;
  ChainWeightsAt(bk.fine + 2 * kK * i + 2 * kW * g, &sj, &cj);
  *s = sj;
  *c = cj;
  if constexpr (F != WeightForm::kFine) {
    SplitWeightProduct(bk.sk[g], bk.ck[g], s, c);
    if constexpr (F == WeightForm::kMixed) {
      *s = Select(*s, sj, bk.row0[g]);
      *c = Select(*c, cj, bk.row0[g]);
    }
    if constexpr (kFirst) {
      *s = Select(*s, bk.sk[g], bk.col0[g]);
      *c = Select(*c, bk.ck[g], bk.col0[g]);
    }
  }
}

// What the lockstep pass keeps of element i: i < C (rerun by the check pass: the
// carries alone), C <= i < P, or i >= P.
enum class Keep { kChecked, kPrefix, kRest };

// Past the check pass's elements, the lockstep pass takes each run of elements in two
// steps: the head step (loads, weights, unweighting and scaling, which do not depend on
// the carries) kLead elements ahead of the body step (carries, digits, reweighting,
// stores), so that each body step's carries, which wait on one another, overlap the
// next elements' multiplications, transposes and loads. The weights wait between the
// two in a ring of kRing elements.
constexpr uint32_t kRing = 16;
constexpr uint32_t kLead = 8;

// The ring's weights, [e][g][0] sines and [e][g][1] cosines of group g.
using RingWeights = double[kRing][kGroups][2][kW];

// Elements i ... i+kE-1 of a chain (kE = 1, or kQ from an element index that is a
// multiple of kQ) go in and out of the array together: for kQ = 4, one vector load or
// store a chain and a transpose in registers.
constexpr uint32_t kQ = kRun;  // the including file's
static_assert((kQ == 1 || kQ == kChecked) && kChainPrefix % kQ == 0 && kRing % kQ == 0 &&
              kLead % kQ == 0 && kLead + kQ <= kRing);

// kLines: a run by whole lines (LoadRunLines), for arrays the caches do not hold.
template <uint32_t kE, bool kLines>
inline void LoadElements(const Block& bk, uint32_t g, uint32_t i, V* z1, V* z2) {
  if constexpr (kE == 1) {
    LoadChains(bk.z + kW * g, i, z1, z2);
  } else if constexpr (kLines) {
    LoadRunLines(bk.z + kW * g, i, z1, z2);
  } else {
    LoadRun(bk.z + kW * g, i, z1, z2);
  }
}

template <uint32_t kE>
inline void StoreElements(const Block& bk, uint32_t g, uint32_t i, const V* z1, const V* z2) {
  if constexpr (kE == 1) {
    StoreChains(bk.z + kW * g, i, z1[0], z2[0]);
  } else {
    StoreRun(bk.z + kW * g, i, z1, z2);
  }
}

// Elements i ... i+kE-1: their weights (into w[0 ... kE-1] when kKeepWeights) and
// scaled unweighted values (kept); kFirst: element i is element 0.
template <WeightForm F, bool kFirst, bool kKeepWeights, uint32_t kE, bool kLines>
[[gnu::always_inline]] inline void HeadStep(const Block& bk, const Consts<V>& k, uint32_t i,
                                            double (*w)[kGroups][2][kW], BlockRecord* rec) {
#pragma GCC unroll 8
  for (uint32_t g = 0; g < kGroups; ++g) {
    V z1[kE], z2[kE];
    LoadElements<kE, kLines>(bk, g, i, z1, z2);
#pragma GCC unroll 4
    for (uint32_t e = 0; e < kE; ++e) {
      V s, c, up, low;
      if (kFirst && e == 0) {
        WeightsAt<F, kFirst>(bk, i, g, &s, &c);
      } else {
        WeightsAt<F, false>(bk, i + e, g, &s, &c);
      }
      if constexpr (kKeepWeights) {
        Store(w[e][g][0], s);
        Store(w[e][g][1], c);
      }
      SplitUnweight(z1[e], z2[e], s, c, &up, &low);
      Store(rec->saved[i + e][g][0], Mul(up, k.sc));
      Store(rec->saved[i + e][g][1], Mul(low, k.sc));
    }
  }
}

// Elements i ... i+kE-1 from their kept values, each element's groups in turn.
template <Keep kKeep, uint32_t kE>
[[gnu::always_inline]] inline void BodyStep(const Block& bk, const Consts<V>& k, uint32_t i,
                                            const double (*w)[kGroups][2][kW], V (*carry)[2],
                                            V (*rest)[2], BlockRecord* rec) {
  constexpr bool kOut = kKeep != Keep::kChecked;
  V o1[kGroups][kE], o2[kGroups][kE];
#pragma GCC unroll 4
  for (uint32_t e = 0; e < kE; ++e) {
#pragma GCC unroll 8
    for (uint32_t g = 0; g < kGroups; ++g) {
      const uint32_t n = i + e;
      const V up = Load<V>(rec->saved[n][g][0]), low = Load<V>(rec->saved[n][g][1]);
      if constexpr (!kOut) {
        SplitCarry(up, k, &carry[g][0]);
        SplitCarry(low, k, &carry[g][1]);
      } else {
        V eUp, eLow;
        const V dUp = SplitDigit(up, k, &carry[g][0], &eUp);
        const V dLow = SplitDigit(low, k, &carry[g][1], &eLow);
        SplitReweight(dUp, dLow, Load<V>(w[e][g][0]), Load<V>(w[e][g][1]), &o1[g][e],
                      &o2[g][e]);
        if constexpr (kKeep == Keep::kPrefix) {
          Store(rec->err[n][g][0], eUp);
          Store(rec->err[n][g][1], eLow);
        } else {
          rest[g][0] = Max(eUp, rest[g][0]);
          rest[g][1] = Max(eLow, rest[g][1]);
        }
      }
      if constexpr (kKeep != Keep::kRest) {
        Store(rec->carry[n][g][0], carry[g][0]);
        Store(rec->carry[n][g][1], carry[g][1]);
      }
    }
  }
  if constexpr (kOut) {
#pragma GCC unroll 8
    for (uint32_t g = 0; g < kGroups; ++g) StoreElements<kE>(bk, g, i, o1[g], o2[g]);
  }
}

// The state of a pass in locals, so that it stays in registers.
struct Lanes {
  V v[kGroups][2];
  void From(V (*a)[2]) {
    for (uint32_t g = 0; g < kGroups; ++g) v[g][0] = a[g][0], v[g][1] = a[g][1];
  }
  void To(V (*a)[2]) const {
    for (uint32_t g = 0; g < kGroups; ++g) a[g][0] = v[g][0], a[g][1] = v[g][1];
  }
};

// The lockstep pass over the L elements of the super-block's chains: in runs of kQ
// when L >= kQ (L is a power of two, so C = 4 and P and kLead are multiples of kQ),
// else one by one (C = P = L < 4: nothing past the check pass's elements).
template <WeightForm F, bool kLines>
void Lockstep(const Block& bk, const Consts<V>& k, uint32_t L, V (*carryIO)[2],
              V (*restIO)[2], BlockRecord* rec) {
  const uint32_t C = L < kChecked ? L : kChecked, P = L < kChainPrefix ? L : kChainPrefix;
  const Block b = bk;
  const Consts<V> kk = k;
  Lanes carry, rest;
  carry.From(carryIO);
  rest.From(restIO);
  if (C == kQ) {
    HeadStep<F, true, false, kQ, kLines>(b, kk, 0, nullptr, rec);
  } else {
    HeadStep<F, true, false, 1, kLines>(b, kk, 0, nullptr, rec);
    for (uint32_t i = 1; i < C; ++i) HeadStep<F, false, false, 1, kLines>(b, kk, i, nullptr, rec);
  }
  for (uint32_t i = 0; i < C; ++i) {
    BodyStep<Keep::kChecked, 1>(b, kk, i, nullptr, carry.v, rest.v, rec);
  }
  if (L >= kQ) {
    alignas(64) RingWeights w;
    const uint32_t led = L < C + kLead ? L : C + kLead;
    for (uint32_t i = C; i < led; i += kQ) {
      HeadStep<F, false, true, kQ, kLines>(b, kk, i, w + i % kRing, rec);
    }
    uint32_t i = C;
    for (; i < P; i += kQ) {
      if (i + kLead < L) HeadStep<F, false, true, kQ, kLines>(b, kk, i + kLead, w + (i + kLead) % kRing, rec);
      BodyStep<Keep::kPrefix, kQ>(b, kk, i, w + i % kRing, carry.v, rest.v, rec);
    }
    for (; i < L; i += kQ) {
      if (i + kLead < L) HeadStep<F, false, true, kQ, kLines>(b, kk, i + kLead, w + (i + kLead) % kRing, rec);
      BodyStep<Keep::kRest, kQ>(b, kk, i, w + i % kRing, carry.v, rest.v, rec);
    }
  }
  carry.To(carryIO);
  rest.To(restIO);
}

// Elements i ... i+kE-1 of the check pass; kFirst: element i is element 0.
template <WeightForm F, bool kFirst, uint32_t kE>
[[gnu::always_inline]] inline void CheckStep(const Block& bk, const Consts<V>& k, uint32_t i,
                                             V (*carry)[2], V (*err)[2],
                                             const BlockRecord& rec) {
  V o1[kGroups][kE], o2[kGroups][kE];
#pragma GCC unroll 4
  for (uint32_t e = 0; e < kE; ++e) {
#pragma GCC unroll 8
    for (uint32_t g = 0; g < kGroups; ++g) {
      const uint32_t n = i + e;
      const V up = Load<V>(rec.saved[n][g][0]), low = Load<V>(rec.saved[n][g][1]);
      V s, c, eUp, eLow;
      if (kFirst && e == 0) {
        WeightsAt<F, kFirst>(bk, n, g, &s, &c);
      } else {
        WeightsAt<F, false>(bk, n, g, &s, &c);
      }
      const V dUp = SplitDigit(up, k, &carry[g][0], &eUp);
      const V dLow = SplitDigit(low, k, &carry[g][1], &eLow);
      SplitReweight(dUp, dLow, s, c, &o1[g][e], &o2[g][e]);
      err[g][0] = Max(eUp, err[g][0]);
      err[g][1] = Max(eLow, err[g][1]);
    }
  }
#pragma GCC unroll 8
  for (uint32_t g = 0; g < kGroups; ++g) StoreElements<kE>(bk, g, i, o1[g], o2[g]);
}

// The check pass over the first C elements from the kept values.
template <WeightForm F>
void Check(const Block& bk, const Consts<V>& k, uint32_t C, V (*carryIO)[2], V (*errIO)[2],
           const BlockRecord& rec) {
  const Block b = bk;
  const Consts<V> kk = k;
  Lanes carry, err;
  carry.From(carryIO);
  err.From(errIO);
  if (C == kQ) {
    CheckStep<F, true, kQ>(b, kk, 0, carry.v, err.v, rec);
  } else {
    CheckStep<F, true, 1>(b, kk, 0, carry.v, err.v, rec);
    for (uint32_t i = 1; i < C; ++i) CheckStep<F, false, 1>(b, kk, i, carry.v, err.v, rec);
  }
  carry.To(carryIO);
  err.To(errIO);
}

void Passes(const NormalizeJob& job, uint32_t n, const Block& bk, const Consts<V>& k,
            V (*carry)[2], V (*rest)[2], V (*checkCarry)[2], V (*checkErr)[2],
            BlockRecord* rec) {
  const uint32_t C = job.L < kChecked ? job.L : kChecked;
  // A full table's entries are the weights themselves, as row 0's are.
  const WeightForm form =
      ChainTableIsFull(job.N1, job.N2) ? WeightForm::kFine : FormOf(job, n, kK * job.L);
  const bool lines = job.N1 * job.N2 > kMaxPartialLoadElements;
  switch (form) {
    case WeightForm::kFine:
      lines ? Lockstep<WeightForm::kFine, true>(bk, k, job.L, carry, rest, rec)
            : Lockstep<WeightForm::kFine, false>(bk, k, job.L, carry, rest, rec);
      break;
    case WeightForm::kProduct:
      lines ? Lockstep<WeightForm::kProduct, true>(bk, k, job.L, carry, rest, rec)
            : Lockstep<WeightForm::kProduct, false>(bk, k, job.L, carry, rest, rec);
      break;
    default:
      lines ? Lockstep<WeightForm::kMixed, true>(bk, k, job.L, carry, rest, rec)
            : Lockstep<WeightForm::kMixed, false>(bk, k, job.L, carry, rest, rec);
  }
  // Chain c again from chain c-1's carry out, chain 0 from its own carry in.
  for (uint32_t l = 0; l < 2; ++l) {
    V below = checkCarry[0][l];  // holds the block's carry in, in lane 0
    for (uint32_t g = 0; g < kGroups; ++g) {
      const V up = RotateUp(carry[g][l]);
      checkCarry[g][l] = FirstLaneOf(up, below);
      below = up;
    }
  }
  switch (form) {
    case WeightForm::kFine:
      Check<WeightForm::kFine>(bk, k, C, checkCarry, checkErr, *rec);
      break;
    case WeightForm::kProduct:
      Check<WeightForm::kProduct>(bk, k, C, checkCarry, checkErr, *rec);
      break;
    default:
      Check<WeightForm::kMixed>(bk, k, C, checkCarry, checkErr, *rec);
  }
}

inline void Fold(double* m, double e) { *m = e > *m ? e : *m; }

// Chain c of the super-block at n recomputed one by one from its true carry t, as the
// two-lane finish does: always its first C elements (the check pass may have stored
// them from another carry), then until its carry meets the lockstep's (at most after
// P elements), through the whole chain when it never does.
void SerialChain(const NormalizeJob& job, uint32_t n, uint32_t c, const Consts<V>& k,
                 const BlockRecord& rec, double* t, double* err) {
  const uint32_t L = job.L, g = c / kW, q = c % kW;
  const uint32_t C = L < kChecked ? L : kChecked, P = L < kChainPrefix ? L : kChainPrefix;
  const ChainPos p = ChainAt(job, n + c * L);
  const V sk = Splat<V>(p.coarse[0]), ck = Splat<V>(p.coarse[1]);
  // Every lane holds the chain's element; lane 0 is taken.
  V carry[2] = {Splat<V>(t[0]), Splat<V>(t[1])};
  alignas(64) double x[2][kW];
  for (uint32_t i = 0;; ++i) {
    Store(x[0], carry[0]);
    Store(x[1], carry[1]);
    if (i >= C && i <= P && std::memcmp(&rec.carry[i - 1][g][0][q], x[0], 8) == 0 &&
        std::memcmp(&rec.carry[i - 1][g][1][q], x[1], 8) == 0) {
      for (uint32_t j = i; j < P; ++j) {
        for (uint32_t l = 0; l < 2; ++l) Fold(err + l, rec.err[j][g][l][q]);
      }
      for (uint32_t l = 0; l < 2; ++l) Fold(err + l, rec.rest[g][l][q]);
      for (uint32_t l = 0; l < 2; ++l) t[l] = rec.carryOut[g][l][q];
      return;
    }
    if (i == L) break;
    V s = Splat<V>(p.fine[2 * i]), cw = Splat<V>(p.fine[2 * i + 1]);
    if (!p.row0) {
      if (p.j0 + i == 0) {
        s = sk;
        cw = ck;
      } else {
        SplitWeightProduct(sk, ck, &s, &cw);
      }
    }
    const V up = Splat<V>(rec.saved[i][g][0][q]), low = Splat<V>(rec.saved[i][g][1][q]);
    V eUp, eLow, o1, o2;
    const V dUp = SplitDigit(up, k, &carry[0], &eUp);
    const V dLow = SplitDigit(low, k, &carry[1], &eLow);
    SplitReweight(dUp, dLow, s, cw, &o1, &o2);
    StoreFirstElement(p.z + 2 * i, Firsts(o1, o2));
    Store(x[0], eUp);
    Store(x[1], eLow);
    Fold(err, x[0][0]);
    Fold(err + 1, x[1][0]);
  }
  t[0] = x[0][0];
  t[1] = x[1][0];
}

// The super-block's chains in order from its true carry t when the check failed for
// one of them: a chain whose check pass started from t and met the lockstep's carry
// is taken as the passes left it, any other is recomputed by SerialChain.
void FinishBlock(const NormalizeJob& job, uint32_t n, const Consts<V>& k, const BlockRecord& rec,
                 V (*checkIn)[2], V (*checkCarry)[2], V (*checkErr)[2], double* t,
                 double* err) {
  alignas(32) double in[kGroups][2][kW], out[kGroups][2][kW], cerr[kGroups][2][kW];
  for (uint32_t g = 0; g < kGroups; ++g) {
    for (uint32_t l = 0; l < 2; ++l) {
      Store(in[g][l], checkIn[g][l]);
      Store(out[g][l], checkCarry[g][l]);
      Store(cerr[g][l], checkErr[g][l]);
    }
  }
  const uint32_t L = job.L;
  const uint32_t C = L < kChecked ? L : kChecked, P = L < kChainPrefix ? L : kChainPrefix;
  for (uint32_t c = 0; c < kK; ++c) {
    const uint32_t g = c / kW, q = c % kW;
    bool taken = true;
    for (uint32_t l = 0; l < 2; ++l) {
      taken = taken && std::memcmp(t + l, &in[g][l][q], 8) == 0 &&
              std::memcmp(&rec.carry[C - 1][g][l][q], &out[g][l][q], 8) == 0;
    }
    if (!taken) {
      SerialChain(job, n, c, k, rec, t, err);
      continue;
    }
    for (uint32_t l = 0; l < 2; ++l) {
      Fold(err + l, cerr[g][l][q]);
      for (uint32_t j = C; j < P; ++j) Fold(err + l, rec.err[j][g][l][q]);
      Fold(err + l, rec.rest[g][l][q]);
      t[l] = rec.carryOut[g][l][q];
    }
  }
}

void Range(const NormalizeJob& job, uint32_t n0, uint32_t n1, double* carryInOut, double* err) {
  const Consts<V> k = normsteps::ConstsOf<V>(job.b, job.invB, job.scale);
  const uint32_t L = job.L;
  const uint32_t C = L < kChecked ? L : kChecked, P = L < kChainPrefix ? L : kChainPrefix;
  BlockRecord rec;
  const V none = Splat<V>(-INFINITY), zero = Splat<V>(0.0);
  V acc[kGroups][2];
  for (auto& a : acc) a[0] = a[1] = none;
  alignas(64) double t[kW] = {carryInOut[0]}, u[kW] = {carryInOut[1]};
  V in[2] = {Load<V>(t), Load<V>(u)};  // the true carry in, lane 0
  for (uint32_t n = n0; n < n1; n += kK * L) {
    const Block bk = BlockAt(job, n);
    V carry[kGroups][2], rest[kGroups][2], checkCarry[kGroups][2], checkErr[kGroups][2];
    for (uint32_t g = 0; g < kGroups; ++g) {
      for (uint32_t l = 0; l < 2; ++l) {
        carry[g][l] = g == 0 ? in[l] : zero;
        rest[g][l] = checkErr[g][l] = none;
      }
      checkCarry[g][0] = in[0];
      checkCarry[g][1] = in[1];
    }
    Passes(job, n, bk, k, carry, rest, checkCarry, checkErr, &rec);
    V met = Splat<V>(-1.0);
    for (uint32_t g = 0; g < kGroups; ++g) {
      for (uint32_t l = 0; l < 2; ++l) {
        met = And(met, SameBits(checkCarry[g][l], Load<V>(rec.carry[C - 1][g][l])));
      }
    }
    if (SignBits(met) == (1 << kW) - 1) {
      for (uint32_t g = 0; g < kGroups; ++g) {
        for (uint32_t l = 0; l < 2; ++l) {
          V m = Max(checkErr[g][l], acc[g][l]);
          for (uint32_t i = C; i < P; ++i) m = Max(Load<V>(rec.err[i][g][l]), m);
          acc[g][l] = Max(rest[g][l], m);
        }
      }
      // The last chain's carry out, into lane 0.
      for (uint32_t l = 0; l < 2; ++l) in[l] = FirstLaneOf(zero, RotateUp(carry[kGroups - 1][l]));
      continue;
    }
    // Rare: a chain's carries did not meet within C elements.
    V checkIn[kGroups][2];
    for (uint32_t l = 0; l < 2; ++l) {
      V below = in[l];
      for (uint32_t g = 0; g < kGroups; ++g) {
        const V up = RotateUp(carry[g][l]);
        checkIn[g][l] = FirstLaneOf(up, below);
        below = up;
        Store(rec.rest[g][l], rest[g][l]);
        Store(rec.carryOut[g][l], carry[g][l]);
      }
    }
    Store(t, in[0]);
    Store(u, in[1]);
    double c2[2] = {t[0], u[0]};
    FinishBlock(job, n, k, rec, checkIn, checkCarry, checkErr, c2, err);
    t[0] = c2[0];
    u[0] = c2[1];
    in[0] = Load<V>(t);
    in[1] = Load<V>(u);
  }
  // The lanes' maxima, each -infinity or a non-negative number (never -0, never NaN),
  // taken as a tree: the one-by-one fold's bits, without its chain of compares.
  alignas(64) double lanes[kW];
  for (uint32_t l = 0; l < 2; ++l) {
    V m = acc[0][l];
    for (uint32_t g = 1; g < kGroups; ++g) m = Max(acc[g][l], m);
    Store(lanes, m);
    for (uint32_t w = kW / 2; w > 0; w /= 2) {
      for (uint32_t q = 0; q < w; ++q) Fold(lanes + q, lanes[q + w]);
    }
    Fold(err + l, lanes[0]);
  }
  Store(t, in[0]);
  Store(u, in[1]);
  carryInOut[0] = t[0];
  carryInOut[1] = u[0];
}

}  // namespace splitchains
}  // namespace
