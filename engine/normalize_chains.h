// The main pass of Normalize as interleaved carry chains, shared by the SSE3, AVX2 and
// AVX-512 forms.
//
// The logical elements are cut into super-blocks of K chains of L consecutive
// elements, each chain inside one row. A lockstep pass runs the K chains side by
// side, chain 0 with the true carry entering the super-block, the others with a
// speculative carry of 0.
//
// Two-lane form (SSE3): the lockstep pass leaves the first P elements of every chain
// unstored (their inputs stay in the array), keeping their outputs, errors and
// carries, and keeps the inputs of elements P ... L-1, whose outputs it stores. The
// serial finish then gives each chain its true carry: it recomputes elements while
// the carry entering them differs from the speculative one (through the whole chain,
// from the kept inputs, when they never agree), and takes the speculative results
// from the first element where they agree.
//
// Split form (AVX2, AVX-512): four (eight) chains to a pair of vectors, one holding the first doubles
// of their elements, the other the second doubles, so that every step is lane-wise.
// The lockstep pass keeps every element unweighted and scaled (what the carries add
// to), stores every output from element C on and keeps the carries of the first P
// elements. A check pass then runs the first C elements of all chains again, chain c
// from the speculative carry out of chain c-1 (the true one when chain c-1 met it
// within C elements), storing them; a chain whose carry after them agrees with the
// lockstep's is done. Chains that fail it are finished one by one as in the two-lane
// form, from the kept values.
//
// Every stored double, every carry and every error is that of the one-chain order.
//
// Error maxima: m <- (e > m ? e : m), the errors being |v - r| (never -0, NaN never
// wins). Folding a part's errors from -infinity and merging the part's maximum the
// same way gives the bits of the one-by-one fold.
#pragma once

#include <cstddef>
#include <cstdint>

// Included by files of both instruction sets: plain data and static functions only,
// so that no shared inline code is emitted with AVX2 or AVX-512 instructions.

constexpr uint32_t kChainPrefix = 8;      // P: elements of a chain kept for the finish
constexpr uint32_t kMaxChains = 8;        // K of the two-lane form at most
constexpr uint32_t kMaxChainLength = 128;  // L at most
constexpr uint32_t kSplitChains = 8;      // K of the split form in AVX2
constexpr uint32_t kWideSplitChains = 16;  // in AVX-512: two groups of eight cover the carry's latency

// L for K chains: whole super-blocks of K*L elements tile the array.
static inline uint32_t ChainLength(uint32_t N1, uint32_t N2, uint32_t K) {
  uint32_t L = N1 * N2 / K;
  if (L > N1) L = N1;
  return L < kMaxChainLength ? L : kMaxChainLength;
}

// The split forms hold their K chains in two groups of a vector each: four chains
// (AVX2, K = 8) or eight (AVX-512, K = 16).
static constexpr uint32_t ChainGroupWidth(uint32_t K) { return K / 2; }

// Two-pass layouts of at most this many elements have a full chain table: every
// element's weight as the one-chain pass forms it (fine entry, coarse entry or their
// product), so that the chains load their weights in every row instead of forming the
// products (a table the array's size, in the cache beside it at these sizes).
constexpr uint32_t kFullChainTableElements = 32768;
static inline bool ChainTableIsFull(uint32_t N1, uint32_t N2) {
  return N2 > 1 && N1 * N2 <= kFullChainTableElements;
}

// The split form's table for K chains: for each super-block (full table), else for each
// super-block position within a row (one when a super-block spans rows), element i,
// group of W = ChainGroupWidth(K) chains: the entries of the group's element i, their W
// sines then their W cosines.
static inline uint32_t ChainTablePhases(uint32_t N1, uint32_t N2, uint32_t L, uint32_t K) {
  if (ChainTableIsFull(N1, N2)) return N1 * N2 / (K * L);
  return N1 > K * L ? N1 / (K * L) : 1;
}

// The split forms load the runs of arrays of more elements than this by whole lines:
// the partial loads, faster from the caches, were half as slow again from memory
// (m = 2^22).
constexpr uint32_t kMaxPartialLoadElements = 524288;

struct NormalizeJob {
  double* array;
  const double* w;       // weight table
  const double* chainW;  // its fine entries in the split chains' order (BuildChainWeights)
  uint32_t N1, N2;
  uint32_t K, L;         // chains of a super-block, elements of a chain
  double b, invB, scale;
};

// What the lockstep pass leaves of one chain, each entry the two lanes of an element.
struct alignas(32) ChainRecord {
  alignas(16) double carryIn[2];                          // the carry it started with
  alignas(16) double carry[kChainPrefix][2];              // carry out of element i < P
  alignas(16) double out[kChainPrefix][2];                // output of element i < P, unstored
  alignas(16) double err[kChainPrefix][2];                // error of element i < P
  alignas(16) double saved[kMaxChainLength - kChainPrefix][2];  // input of element P + i
  alignas(16) double restErr[2];                          // error maximum of elements P ... L-1
  alignas(16) double carryOut[2];
};

// The chain of L elements starting at logical element n.
struct ChainPos {
  double* z;          // its first element
  const double* fine; // fine weight of its first element
  const double* coarse;
  uint32_t j0;        // column of its first element
  bool row0;
};

// Row and column of logical element n: a shift and a mask for the layouts' rows of a
// power of two (a division a chain cost a tenth of the pass at m = 512), else divisions.
static inline void RowAndColumn(uint32_t N1, uint32_t n, uint32_t* k, uint32_t* j) {
  if ((N1 & (N1 - 1)) == 0) {
    *k = n >> __builtin_ctz(N1);
    *j = n & (N1 - 1);
  } else {
    *k = n / N1;
    *j = n % N1;
  }
}

static inline ChainPos ChainAt(const NormalizeJob& job, uint32_t n) {
  uint32_t k, j;
  RowAndColumn(job.N1, n, &k, &j);
  return {job.array + 2 * (static_cast<size_t>(k) * (job.N1 + 4) + j), job.w + 2 * j,
          job.w + 2 * (job.N1 + k), j, k == 0};
}

// How the weights of a super-block's chains are formed beyond their first element:
// fine entries as stored (all in row 0), products of entries (none in row 0), or
// chain by chain.
enum class WeightForm { kMixed, kFine, kProduct };

static inline WeightForm FormOf(const NormalizeJob& job, uint32_t n, uint32_t count) {
  if (n + count <= job.N1) return WeightForm::kFine;
  return n < job.N1 ? WeightForm::kMixed : WeightForm::kProduct;
}

// Elements n0 ... n1-1 (whole super-blocks) with the true carry carry[0..1] in: leaves
// the carry out in carry and folds the errors into err[0..1].
void NormalizeRangeSse3(const NormalizeJob& job, uint32_t n0, uint32_t n1, double* carry,
                        double* err);
void NormalizeRangeAvx2(const NormalizeJob& job, uint32_t n0, uint32_t n1, double* carry,
                        double* err);
void NormalizeRangeAvx512(const NormalizeJob& job, uint32_t n0, uint32_t n1, double* carry,
                          double* err);
