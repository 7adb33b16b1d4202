// The plan of one m: layout choice, tables, kernel table and workers; the arrays of
// its numbers and the error figures of its chain.
#include "engine/plan.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/normalize_chains.h"
#include "platform/platform.h"

// With n = m/2, up to 2048 elements make one row; beyond that log2 n = k splits unevenly, the
// rounded-down half h going to the row count. Rows come out 2 or 4 times as long as their number:
// n = 4096 gives k = 12, h = 5, so 32 rows of 128; n = 8192 gives 64 rows of 128.
Layout DefaultLayout(uint32_t m) {
  const uint32_t n = m >> 1;
  if (n <= 2048) return {n, 1};
  const uint32_t k = IntLog2(n);
  const uint32_t h = (k - 1) / 2;
  return {1u << (k - h), 1u << h};
}

// 16 bytes an element and 4 padding elements after each row, the same stride of N1 + 4 that
// ChainAt steps by; the two must change together.
size_t WorkBytes(Layout layout) {
  return (size_t{layout.rowLength} + 4) * layout.rowCount * 16;
}

void* AlignedAlloc(size_t bytes) {
  // Arrays of several megabytes sit on huge-page boundaries and ask for huge pages:
  // the column passes stride across rows, and small pages cost them a TLB miss a row.
  constexpr size_t kHugePage = size_t{2} << 20;
  // The threshold is 4 MiB: 256 rows of 1024 take 1028 * 256 * 16 = 4210688 bytes and just pass
  // it.
  const bool large = bytes >= 2 * kHugePage;
  void* p = nullptr;
  if (posix_memalign(&p, large ? kHugePage : 64, bytes == 0 ? 64 : bytes) != 0) return nullptr;
  if (large) AdviseHugePages(p, bytes);
  return p;
}

void AlignedFree(void* p) { std::free(p); }

// Rounds down for values between powers of two. v must not be 0, since the shift would then never
// reach 1.
uint32_t IntLog2(uint32_t v) {
  uint32_t k = 0;
  while (v != 1) {
    v >>= 1;
    ++k;
  }
  return k;
}

// The e != e tests let a NaN through, which a plain comparison would drop; once maxErr is NaN, no
// later finite error replaces it.
void MergeNormErr(ErrorFigures* errors) {
  float e1 = static_cast<float>(errors->normErr[1]);
  if (e1 > errors->maxErr || e1 != e1) errors->maxErr = e1;
  float e0 = static_cast<float>(errors->normErr[0]);
  if (e0 > errors->maxErr || e0 != e0) errors->maxErr = e0;
}

void SquareArray(const PlanView& view, double* array) {
  if (view.layout.rowCount == 1) {
    view.kernels->squareRow(RowKernelSines(view), view.layout.rowLength, array);
  } else {
    SquareTwoPass(view, array);
  }
}

// The tables are static, so a plan can keep the address for its whole life. Entries are positional
// and must follow the field order of Kernels.
const Kernels& KernelsOf(KernelSet set) {
  // Chains in flight: enough to cover the carry's latency (measured).
  static const Kernels kSse3 = {KernelSet::Sse3,    SquareSinglePass,   MultiplyRowTwiddles,
                                SquareTwiddledRow,  ColumnForward,      ColumnInverse,
                                NormalizeRangeSse3, CarryRangeSse3,     4};
  static const Kernels kAvx2 = {KernelSet::Avx2,         SquareSinglePassAvx2,
                                MultiplyRowTwiddlesAvx2, SquareTwiddledRowAvx2,
                                ColumnForwardAvx2,       ColumnInverseAvx2,
                                NormalizeRangeAvx2,      CarryRangeAvx2,
                                kSplitChains};
  return set == KernelSet::Avx2 ? kAvx2 : kSse3;
}

std::unique_ptr<Plan> Plan::Create(uint32_t m, const PlanConfig& config) {
  return Create(DefaultLayout(m), config);
}

std::unique_ptr<Plan> Plan::Create(Layout layout, const PlanConfig& config) {
  std::unique_ptr<Plan> plan(new (std::nothrow) Plan);
  // When Build fails, the unique_ptr runs ~Plan, which frees whatever was already allocated;
  // members not reached are still null.
  if (plan == nullptr || !plan->Build(layout, config)) return nullptr;
  return plan;
}

bool Plan::Build(Layout layout, const PlanConfig& config) {
  view_.layout = layout;
  view_.kernels = &KernelsOf(config.kernelSet);
  rowSines_ = static_cast<double*>(AlignedAlloc(SineTableDoubles(layout.rowLength) * 8));
  // One (sin, cos) pair per column, then one per row: ChainAt finds the coarse entry of row k at
  // index N1 + k.
  weights_ = static_cast<double*>(
      AlignedAlloc((size_t{layout.rowLength} + layout.rowCount) * 16));
  chainWeights_ = static_cast<double*>(AlignedAlloc(ChainWeightDoubles(layout) * 8));
  if (rowSines_ == nullptr || weights_ == nullptr || chainWeights_ == nullptr) return false;
  BuildSineTable(rowSines_, layout.rowLength);
  // Both sets' row tables, so that a view may run either set's kernels.
  rowSplitSines_ = static_cast<double*>(AlignedAlloc(SplitSineDoubles(layout.rowLength) * 8));
  if (rowSplitSines_ == nullptr) return false;
  // Derived from rowSines_, so that table must be filled first; BuildChainWeights depends on
  // weights_ in the same way.
  BuildSplitSines(rowSplitSines_, rowSines_, layout.rowLength);
  if (layout.rowCount > 1) {
    rowTwiddles_ = static_cast<double*>(AlignedAlloc(RowTwiddleDoubles(layout) * 8));
    columnSines_ = static_cast<double*>(AlignedAlloc(SineTableDoubles(layout.rowCount) * 8));
    if (rowTwiddles_ == nullptr || columnSines_ == nullptr) return false;
    BuildRowTwiddles(rowTwiddles_, layout);
    BuildSineTable(columnSines_, layout.rowCount);
  }
  BuildWeightTable(weights_, layout);
  BuildChainWeights(chainWeights_, weights_, layout);
  // The view only borrows these pointers. With one row, columnSines and rowTwiddles stay null.
  view_.rowSines = rowSines_;
  view_.rowSplitSines = rowSplitSines_;
  view_.columnSines = columnSines_;
  view_.weights = weights_;
  view_.chainWeights = chainWeights_;
  view_.rowTwiddles = rowTwiddles_;
  // Workers for the two-pass layout only: one row is too short to share.
  if (layout.rowCount > 1) {
    // A lent pool takes precedence over config.threads.
    if (config.pool != nullptr) {
      view_.pool = config.pool;
    } else if (config.threads > 1) {
      ownPool_ = WorkerPool::Start(config.threads);
      if (ownPool_ == nullptr) return false;
      view_.pool = ownPool_.get();
    }
  }
  return true;
}

Plan::~Plan() {
  // Workers go before the tables they read; left to member destruction, the pool would outlive
  // them.
  ownPool_.reset();
  AlignedFree(rowSines_);
  AlignedFree(rowSplitSines_);
  AlignedFree(columnSines_);
  AlignedFree(weights_);
  AlignedFree(chainWeights_);
  AlignedFree(rowTwiddles_);
}

uint32_t Plan::threadsAsked() const { return view_.pool != nullptr ? view_.pool->Requested() : 1; }

WorkArray Plan::NewArray(double seed) const {
  const size_t bytes = workBytes();
  WorkArray array(static_cast<double*>(AlignedAlloc(bytes)));
  if (array == nullptr) return array;
  std::memset(array.get(), 0, bytes);
  // Elements are (im, re) pairs, so index 1 is the real part of element 0.
  array.get()[1] = seed;
  return array;
}

void Plan::Copy(const double* from, double* to) const { std::memcpy(to, from, workBytes()); }

WorkArray Plan::Forward(const double* array) const {
  WorkArray transform(static_cast<double*>(AlignedAlloc(workBytes())));
  if (transform != nullptr) ForwardArray(view_, array, transform.get());
  return transform;
}

bool Plan::Multiply(double* a, const double* b) {
  if (productScratch_ == nullptr) {
    productScratch_.reset(static_cast<double*>(AlignedAlloc(workBytes())));
    if (productScratch_ == nullptr) return false;
  }
  // b is transformed into the scratch before a is written, which is what allows b to be a.
  ForwardArray(view_, b, productScratch_.get());
  ::MultiplyByTransform(view_, a, productScratch_.get());
  return true;
}
