// Normalisation after each squaring (normalize.h): remove the weights and the
// squaring's conjugation, scale, round to integers, carry in base b modulo b^m+1
// (optionally doubling through the scale), record the rounding error and weight again.
// This file holds the SSE3 carry chains, the share-out of the main pass among the
// workers, and the wrapped carries' pass; the AVX2 chains are normalize_avx2.cpp's.
//
// Element n = k*N1 + j holds (a_n + i*a_(n+M)) * conj(W_n), W_n = e^(-i*pi*n/m) =
// coarse entry k times fine entry j. Lane "up" is the first double (upper digits),
// lane "low" the second (lower digits).
#include "engine/normalize.h"

#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/normalize_chains.h"
#include "engine/v2.h"
#include "engine/normalize_body.h"

namespace {

// ---- Two-lane vector form (the element steps: normalize_body.h) ---------------

using normsteps::CarryStep;
using normsteps::DigitStep;
using normsteps::Reweight;
using normsteps::RoundNearest;
using normsteps::WeightProduct;
using Consts = normsteps::Consts<V2>;

// Z * W, the inverse of Reweight: (s z2 + c z1, c z2 - s z1)
inline V2 UnweightPlain(V2 z, V2 w) {
  return AddSub(Mul(DupHigh(z), w), Xor(Mul(DupLow(z), Swap(w)), SignBoth()));
}

// ---- Interleaved chains, two-lane form ----------------------------------------

inline Consts ConstsOf(const NormalizeJob& job) {
  return normsteps::ConstsOf<V2>(job.b, job.invB, job.scale);
}

// Weight of element i of the chain, formed as the one-chain pass forms it.
inline V2 ChainWeight(const ChainPos& p, V2 coarse, uint32_t i) {
  if (p.row0) return Load(p.fine + 2 * i);
  if (p.j0 + i == 0) return coarse;
  return WeightProduct(coarse, Load(p.fine + 2 * i));
}

inline bool SameBits(V2 a, V2 b) {
  alignas(16) double x[2], y[2];
  Store(x, a);
  Store(y, b);
  return std::memcmp(x, y, sizeof x) == 0;
}

inline V2 NoError() { return Splat(-INFINITY); }

inline V2 At(const double (&x)[2]) { return Load(x); }
inline void Put(double (&x)[2], V2 a) { Store(x, a); }

template <WeightForm F>
inline V2 FormWeight(const ChainPos& p, V2 coarse, uint32_t i) {
  if constexpr (F == WeightForm::kFine) {
    return Load(p.fine + 2 * i);
  } else if constexpr (F == WeightForm::kProduct) {
    return WeightProduct(coarse, Load(p.fine + 2 * i));
  } else {
    return ChainWeight(p, coarse, i);
  }
}

template <uint32_t K, WeightForm F>
void LockstepSse3(const NormalizeJob& job, uint32_t n, uint32_t L, V2 carryIn, ChainRecord* rec) {
  const Consts k = ConstsOf(job);
  ChainPos p[K];
  V2 coarse[K], carry[K], rest[K];
  for (uint32_t c = 0; c < K; ++c) {
    p[c] = ChainAt(job, n + c * L);
    coarse[c] = Load(p[c].coarse);
    carry[c] = c == 0 ? carryIn : Splat(0.0);
    Put(rec[c].carryIn, carry[c]);
    rest[c] = NoError();
  }
  const uint32_t P = std::min(kChainPrefix, L);
  for (uint32_t i = 0; i < P; ++i) {
    for (uint32_t c = 0; c < K; ++c) {
      const V2 wt = i == 0 ? ChainWeight(p[c], coarse[c], i) : FormWeight<F>(p[c], coarse[c], i);
      const V2 z = Load(p[c].z + 2 * i);
      V2 e;
      Put(rec[c].out[i], DigitStep(z, wt, k, &carry[c], &e));
      Put(rec[c].err[i], e);
      Put(rec[c].carry[i], carry[c]);
    }
  }
  for (uint32_t i = P; i < L; ++i) {
    for (uint32_t c = 0; c < K; ++c) {
      const V2 wt = FormWeight<F>(p[c], coarse[c], i), z = Load(p[c].z + 2 * i);
      Put(rec[c].saved[i - P], z);
      V2 e;
      Store(p[c].z + 2 * i, DigitStep(z, wt, k, &carry[c], &e));
      rest[c] = Max(e, rest[c]);
    }
  }
  for (uint32_t c = 0; c < K; ++c) {
    Put(rec[c].restErr, rest[c]);
    Put(rec[c].carryOut, carry[c]);
  }
}

template <WeightForm F>
void LockstepSse3K(const NormalizeJob& job, uint32_t n, uint32_t K, uint32_t L, V2 carryIn,
                   ChainRecord* rec) {
  switch (K) {
    case 1: return LockstepSse3<1, F>(job, n, L, carryIn, rec);
    case 2: return LockstepSse3<2, F>(job, n, L, carryIn, rec);
    case 4: return LockstepSse3<4, F>(job, n, L, carryIn, rec);
    default: return LockstepSse3<8, F>(job, n, L, carryIn, rec);
  }
}

// Lockstep pass over the super-block at logical element n (the job's K chains of L),
// chain 0 starting from carryIn.
void Lockstep(const NormalizeJob& job, uint32_t n, V2 carryIn, ChainRecord* rec) {
  const uint32_t K = job.K, L = job.L;
  switch (FormOf(job, n, K * L)) {
    case WeightForm::kFine: return LockstepSse3K<WeightForm::kFine>(job, n, K, L, carryIn, rec);
    case WeightForm::kProduct:
      return LockstepSse3K<WeightForm::kProduct>(job, n, K, L, carryIn, rec);
    default: return LockstepSse3K<WeightForm::kMixed>(job, n, K, L, carryIn, rec);
  }
}

// The chain at logical element n with its true carry: stores what the lockstep pass
// left unstored or stored with a wrong carry, folds its errors into *err in element
// order, and returns its carry out.
V2 FinishChain(const NormalizeJob& job, uint32_t n, uint32_t L, const ChainRecord& r, V2 carry,
               V2* err) {
  const Consts k = ConstsOf(job);
  const ChainPos p = ChainAt(job, n);
  const V2 coarse = Load(p.coarse);
  const uint32_t P = std::min(kChainPrefix, L);
  uint32_t i = 0;
  for (; i < L; ++i) {
    if (i <= P && SameBits(carry, At(i == 0 ? r.carryIn : r.carry[i - 1]))) break;
    const V2 z = i < P ? Load(p.z + 2 * i) : At(r.saved[i - P]);
    V2 e;
    Store(p.z + 2 * i, DigitStep(z, ChainWeight(p, coarse, i), k, &carry, &e));
    *err = Max(e, *err);
  }
  if (i == L) return carry;
  // From element i on the speculative carries are the true ones.
  for (; i < P; ++i) {
    Store(p.z + 2 * i, At(r.out[i]));
    *err = Max(At(r.err[i]), *err);
  }
  *err = Max(At(r.restErr), *err);
  return At(r.carryOut);
}

}  // namespace

void NormalizeRangeSse3(const NormalizeJob& job, uint32_t n0, uint32_t n1, double* carryInOut,
                        double* errInOut) {
  ChainRecord rec[kMaxChains];
  V2 carry = Load(carryInOut), err = Load(errInOut);
  for (uint32_t n = n0; n < n1; n += job.K * job.L) {
    Lockstep(job, n, carry, rec);
    for (uint32_t c = 0; c < job.K; ++c) {
      carry = FinishChain(job, n + c * job.L, job.L, rec[c], carry, &err);
    }
  }
  Store(carryInOut, carry);
  Store(errInOut, err);
}

namespace {

// The range functions of the view's kernel set; the two-lane ones when the view has
// no table in the split chains' order.
struct RangeKernels {
  void (*normalize)(const NormalizeJob&, uint32_t, uint32_t, double*, double*);
};

void NormalizeRange(const RangeKernels& rk, const NormalizeJob& job, uint32_t n0, uint32_t n1,
                    V2* carry, V2* err) {
  alignas(16) double c[2], e[2];
  Store(c, *carry);
  Store(e, *err);
  rk.normalize(job, n0, n1, c, e);
  *carry = Load(c);
  *err = Load(e);
}

// How the normalisation is shared: whole super-blocks of K chains of L, in parts of
// about kPartElements elements, at most kMaxParts, one per thread at least. A part
// normalises its first super-block again, and its copy (half a megabyte) goes to the
// room of the thread that runs it, which stays in that core's cache: larger parts did
// better on two threads (measured).
constexpr uint32_t kPartElements = 32768;
constexpr uint32_t kMaxParts = 128;
static_assert(kMaxParts >= kMaxThreads);
// Sharing repays the hand-over from two threads and kMinSharedElements on (measured).
constexpr uint32_t kMinNormalizeThreads = 2;

struct Shares {
  uint32_t K, L, blocks, parts;  // parts 1: the caller alone
  uint32_t Start(uint32_t t) const {
    return static_cast<uint32_t>(uint64_t{blocks} * t / parts) * K * L;
  }
  // Super-blocks of the largest part.
  uint32_t MostBlocks() const { return (blocks + parts - 1) / parts; }
};

Shares SharesOf(const PlanView& view, uint32_t K) {
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount, M = N1 * N2;
  const uint32_t L = ChainLength(N1, N2, K);
  const uint32_t blocks = M / (K * L);
  const uint32_t threads = ThreadsOf(view.pool);
  const uint32_t parts = M < kMinSharedElements || threads < kMinNormalizeThreads
                             ? 1
                             : std::min({std::max(threads, M / kPartElements), kMaxParts, blocks});
  return {K, L, blocks, parts};
}

// Doubles of one thread's room: the inputs of its part as they lie in the array (rows
// with their spare elements), then a carry and an error for each of its super-blocks.
size_t CopyDoubles(const Shares& s, uint32_t N1) {
  const size_t elements = size_t{s.MostBlocks()} * s.K * s.L;
  return 2 * (elements + 4 * (elements / N1 + 2)) + 4 * size_t{s.MostBlocks()};
}

// The inputs of a part are kept before it is normalised from a carry of 0, so that
// the super-blocks the true carry changes can be normalised again.
struct alignas(64) PartsJob {
  const NormalizeJob* job;
  RangeKernels kernels;
  Shares shares;
  double* room;       // one thread's room after another, by the threads' index
  size_t roomDoubles;
  V2 carryIn[kMaxParts], err[kMaxParts];
  V2 carryOut;  // of the last part
  std::atomic<uint32_t> ready[kMaxParts];  // carryIn[t] is set
};

// Asks for doubles doubles from p into the second-level cache; timing only.
inline void Prefetch(const double* p, size_t doubles) {
  const char* c = reinterpret_cast<const char*>(p);
  for (size_t b = 0; b < doubles * sizeof(double); b += 64) _mm_prefetch(c + b, _MM_HINT_T1);
}

// Elements n0 ... n1-1 of the array as they lie, and their place in a copy at base.
inline const double* AddressOf(const NormalizeJob& job, uint32_t n) { return ChainAt(job, n).z; }
inline size_t SpanDoubles(const NormalizeJob& job, uint32_t n0, uint32_t n1) {
  return static_cast<size_t>(AddressOf(job, n1) - AddressOf(job, n0));
}

// The part's carry out for its true carry in: the carries run from the copy's inputs
// both from the true carry and from 0, as the part ran, until they meet; from there on
// the part's own carries are the true ones. Through the whole part when they never do.
V2 PartCarryOut(const NormalizeJob& job, uint32_t n0, uint32_t n1, const double* copy,
                V2 carry, V2 ranCarryOut) {
  const Consts k = ConstsOf(job);
  const double* base = AddressOf(job, n0);
  V2 ran = Splat(0.0);
  for (uint32_t n = n0; n < n1; n += job.L) {
    const ChainPos p = ChainAt(job, n);
    const V2 coarse = Load(p.coarse);
    const double* z = copy + (p.z - base);
    for (uint32_t i = 0; i < job.L; ++i) {
      if (SameBits(carry, ran)) return ranCarryOut;
      const V2 x = Load(z + 2 * i), wt = ChainWeight(p, coarse, i);
      CarryStep(x, wt, k, &carry);
      CarryStep(x, wt, k, &ran);
    }
  }
  return carry;
}

// Part t: part 0 normalises with its true carry of 0. Any other keeps its inputs and
// normalises from a carry of 0, super-block by super-block, keeping each one's carry
// out and error; then waits for its true carry in, hands the next part its carry out
// (found where the carries meet), and normalises again, from the kept inputs, the
// super-blocks before the one whose carry out the true carry meets. A part keeps its
// inputs in the room of its thread, which runs no other task until it returns. A part
// waits only on parts of lower index, which were taken before it, so every wait ends.
void NormalizePart(void* ctx, uint32_t t, uint32_t thread) {
  PartsJob* pj = static_cast<PartsJob*>(ctx);
  const NormalizeJob& job = *pj->job;
  const Shares& s = pj->shares;
  const uint32_t n0 = s.Start(t), n1 = s.Start(t + 1), B = s.K * s.L;
  const bool last = t + 1 == s.parts;
  V2 carry = Splat(0.0), err = NoError();
  if (t == 0) {
    NormalizeRange(pj->kernels, job, n0, n1, &carry, &err);
  } else {
    double* copy = pj->room + thread * pj->roomDoubles;
    const double* base = AddressOf(job, n0);
    double* kept = copy + (pj->roomDoubles - 4 * size_t{s.MostBlocks()});
    for (uint32_t n = n0, i = 0; n < n1; n += B, ++i) {
      // Each super-block kept just before it is normalised, the next one asked for:
      // its lines, last written by other cores, arrive during this one's work (a copy
      // of the whole part first waited for all of them; measured).
      std::memcpy(copy + (AddressOf(job, n) - base), AddressOf(job, n),
                  SpanDoubles(job, n, n + B) * sizeof(double));
      if (n + B < n1) Prefetch(AddressOf(job, n + B), SpanDoubles(job, n + B, n + 2 * B));
      V2 e = NoError();
      NormalizeRange(pj->kernels, job, n, n + B, &carry, &e);
      Store(kept + 4 * i, carry);
      Store(kept + 4 * i + 2, e);
    }
    const V2 ranCarryOut = carry;
    AwaitFlag(&pj->ready[t]);
    const V2 in = pj->carryIn[t];
    carry = PartCarryOut(job, n0, n1, copy, in, ranCarryOut);
    if (!last) {
      pj->carryIn[t + 1] = carry;
      pj->ready[t + 1].store(1, std::memory_order_release);
      pj->ready[t + 1].notify_one();
    }
    // The super-blocks the true carry in reaches, normalised again; the rest stand.
    V2 c = in;
    bool met = SameBits(c, Splat(0.0));
    uint32_t i = 0;
    for (uint32_t n = n0; n < n1; n += B, ++i) {
      if (!met) {
        std::memcpy(const_cast<double*>(AddressOf(job, n)), copy + (AddressOf(job, n) - base),
                    SpanDoubles(job, n, n + B) * sizeof(double));
        V2 e = NoError();
        NormalizeRange(pj->kernels, job, n, n + B, &c, &e);
        err = Max(e, err);
        met = SameBits(c, Load(kept + 4 * i));
      } else {
        err = Max(Load(kept + 4 * i + 2), err);
      }
    }
  }
  if (last) {
    pj->carryOut = carry;
  } else if (t == 0) {
    pj->carryIn[1] = carry;
    pj->ready[1].store(1, std::memory_order_release);
    pj->ready[1].notify_one();
  }
  pj->err[t] = err;
}

}  // namespace

// The chains of the view's kernels.
static uint32_t ChainsOf(const PlanView& view) {
  return view.chainWeights != nullptr ? view.kernels->chains : 4;
}

size_t NormalizeScratchDoubles(const PlanView& view) {
  // Room for the chains of any set, as a view may be given another set's kernels.
  size_t doubles = 0;
  for (const uint32_t K : {4u, KernelsOf(KernelSet::Sse3).chains, KernelsOf(KernelSet::Avx2).chains,
                           KernelsOf(KernelSet::Avx512).chains}) {
    const Shares s = SharesOf(view, K);
    if (s.parts > 1) {
      doubles = std::max(doubles, ThreadsOf(view.pool) * CopyDoubles(s, view.layout.rowLength));
    }
  }
  return doubles;
}

void MergeNormErr(ErrorFigures* errors) {
  float e1 = static_cast<float>(errors->normErr[1]);
  if (e1 > errors->maxErr || e1 != e1) errors->maxErr = e1;
  float e0 = static_cast<float>(errors->normErr[0]);
  if (e0 > errors->maxErr || e0 != e0) errors->maxErr = e0;
}

void Normalize(const PlanView& view, ErrorFigures* errors, double* array, int32_t b,
               const double& scale) {
  const double* w = view.weights;
  const uint32_t rowLength = view.layout.rowLength, rowCount = view.layout.rowCount;
  const double bd = static_cast<double>(b);
  const V2 vb = Splat(bd), invB = Splat(1.0 / bd);
  const uint32_t M = rowLength * rowCount;
  const bool split = view.chainWeights != nullptr;
  RangeKernels rk = {NormalizeRangeSse3};
  if (split) rk = {view.kernels->normalizeRange};
  const Shares shares = SharesOf(view, ChainsOf(view));
  const NormalizeJob job = {array, w, view.chainWeights, rowLength, rowCount,
                            shares.K, shares.L, bd, 1.0 / bd, scale};
  V2 maxErr = Load(errors->normErr);
  V2 carry = Splat(0.0);
  if (shares.parts <= 1 || view.normalizeScratch == nullptr) {
    NormalizeRange(rk, job, 0, M, &carry, &maxErr);
  } else {
    PartsJob pj;
    pj.job = &job;
    pj.kernels = rk;
    pj.shares = shares;
    pj.room = view.normalizeScratch;
    pj.roomDoubles = CopyDoubles(shares, rowLength);
    pj.carryIn[0] = Splat(0.0);
    for (uint32_t t = 0; t < shares.parts; ++t) {
      pj.ready[t].store(t == 0 ? 1 : 0, std::memory_order_relaxed);
    }
    ParallelForByThread(view.pool, shares.parts, NormalizePart, &pj);
    for (uint32_t t = 0; t < shares.parts; ++t) maxErr = Max(pj.err[t], maxErr);
    carry = pj.carryOut;
  }
  carry = Xor(Swap(carry), SignSecond());
  for (uint32_t j = 0; j < 3; ++j) {
    V2 wt = Load(w + 2 * j);
    V2 x = UnweightPlain(Load(array + 2 * j), wt);
    V2 d;
    if (j < 2) {
      V2 v = Add(x, carry);
      V2 r = RoundNearest(v);
      maxErr = Max(Abs(Sub(v, r)), maxErr);
      carry = RoundNearest(Mul(r, invB));
      d = Sub(r, Mul(vb, carry));
    } else {
      V2 r = RoundNearest(x);
      maxErr = Max(Abs(Sub(x, r)), maxErr);
      d = Add(r, carry);
    }
    Store(array + 2 * j, Reweight(d, wt));
  }
  Store(errors->normErr, maxErr);
}
