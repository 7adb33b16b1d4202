// The CPU plan of one m (cpu_plan.h): its tables, its kernel table and its workers; the
// arrays of its numbers, the error figures of its chain, and the step loop.
#include "engine/cpu_plan.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/array_hash.h"
#include "engine/normalize_chains.h"
#include "engine/tables.h"
#include "engine/two_pass.h"
#include "engine/work_array_check.h"

namespace {

// What a CPU plan keeps of a number: its array.
struct CpuNumber final : NumberStore {
  // New fills this before it hands the store to a Number, so ArrayOf gives a non-null array for
  // any number New made.
  WorkArray array;
};

}  // namespace

std::unique_ptr<CpuPlan> CpuPlan::Create(uint32_t m, const PlanConfig& config) {
  return Create(DefaultLayout(m), config);
}

// Null on any failure. A plan whose Build fails is destroyed by the unique_ptr, and the destructor
// frees what Build had allocated by then; Build can therefore return false at any point without
// cleaning up.
std::unique_ptr<CpuPlan> CpuPlan::Create(Layout layout, const PlanConfig& config) {
  std::unique_ptr<CpuPlan> plan(new (std::nothrow) CpuPlan(layout));
  if (plan == nullptr || !plan->Build(layout, config)) return nullptr;
  return plan;
}

// The order matters: a table is built only after those it is derived from (split sines from
// rowSines_, chain weights from weights_), and view_ gets the pointers once the tables are filled.
bool CpuPlan::Build(Layout layout, const PlanConfig& config) {
  view_.layout = layout;
  view_.kernels = &KernelsOf(config.kernelSet);
  rowSines_ = static_cast<double*>(AlignedAlloc(SineTableDoubles(layout.rowLength) * 8));
  weights_ = static_cast<double*>(AlignedAlloc(WeightTableDoubles(layout) * 8));
  // The chain table for the set's chains (the SSE3 set reads none: the AVX2 set's).
  const uint32_t chains =
      config.kernelSet == KernelSet::Sse3 ? kSplitChains : view_.kernels->chains;
  chainWeights_ = static_cast<double*>(AlignedAlloc(ChainWeightDoubles(layout, chains) * 8));
  if (rowSines_ == nullptr || weights_ == nullptr || chainWeights_ == nullptr) return false;
  BuildSineTable(rowSines_, layout.rowLength);
  // Both sets' row tables, so that a view may run either set's kernels.
  rowSplitSines_ = static_cast<double*>(AlignedAlloc(SplitSineDoubles(layout.rowLength) * 8));
  if (rowSplitSines_ == nullptr) return false;
  BuildSplitSines(rowSplitSines_, rowSines_, layout.rowLength);
  // A single row has no column pass, so neither twiddles nor column sines are built; Square takes
  // the squareRow path for such a layout.
  if (layout.rowCount > 1) {
    rowTwiddles_ = static_cast<double*>(AlignedAlloc(RowTwiddleDoubles(layout) * 8));
    columnSines_ = static_cast<double*>(AlignedAlloc(SineTableDoubles(layout.rowCount) * 8));
    if (rowTwiddles_ == nullptr || columnSines_ == nullptr) return false;
    BuildRowTwiddles(rowTwiddles_, layout);
    BuildSineTable(columnSines_, layout.rowCount);
  }
  BuildWeightTable(weights_, layout);
  BuildChainWeights(chainWeights_, weights_, layout, chains);
  view_.rowSines = rowSines_;
  view_.rowSplitSines = rowSplitSines_;
  view_.columnSines = columnSines_;
  view_.weights = weights_;
  view_.chainWeights = chainWeights_;
  view_.rowTwiddles = rowTwiddles_;
  // Workers for the two-pass layout only, and started only where they share the passes.
  if (layout.rowCount > 1) {
    // Widened before the multiplication: in 32 bits, 65536 * 65536 would wrap to 0 and the largest
    // layouts would look too small to share.
    const bool shared = size_t{layout.rowLength} * layout.rowCount >= kMinSharedElements;
    // A pool from the config is borrowed: the destructor leaves it alone, and it must outlive the
    // plan. It is kept in pool_ even for a layout too small to share, where threads() reports it
    // but view_.pool is not set.
    if (config.pool != nullptr) {
      pool_ = config.pool;
    } else if (config.threads > 1 && shared) {
      ownPool_ = WorkerPool::Start(config.threads);
      if (ownPool_ == nullptr) return false;
      pool_ = ownPool_.get();
    } else {
      threadsAsked_ = std::clamp(config.threads, 1u, kMaxThreads);
    }
    if (shared) view_.pool = pool_;
  }
  // Sized from view_, so this comes after its layout, kernels and pool are set.
  if (const size_t doubles = NormalizeScratchDoubles(view_); doubles != 0) {
    normalizeScratch_ = static_cast<double*>(AlignedAlloc(doubles * sizeof(double)));
    if (normalizeScratch_ == nullptr) return false;
    view_.normalizeScratch = normalizeScratch_;
  }
  return true;
}

CpuPlan::~CpuPlan() {
  // Destroyed by hand because members are otherwise destroyed only after this body, when the
  // tables would already be freed with the pool still up.
  ownPool_.reset();
  AlignedFree(rowSines_);
  AlignedFree(rowSplitSines_);
  AlignedFree(columnSines_);
  AlignedFree(weights_);
  AlignedFree(chainWeights_);
  AlignedFree(rowTwiddles_);
  AlignedFree(normalizeScratch_);
}

uint32_t CpuPlan::threads() const { return pool_ != nullptr ? pool_->Count() : threadsAsked_; }

uint32_t CpuPlan::threadsAsked() const {
  return pool_ != nullptr ? pool_->Requested() : threadsAsked_;
}

void CpuPlan::Square(double* array) const {
  if (view_.layout.rowCount == 1) {
    view_.kernels->squareRow(RowKernelSines(view_), view_.layout.rowLength, array);
  } else {
    SquareTwoPass(view_, array);
  }
}

WorkArray CpuPlan::NewArray(double seed) const {
  const size_t bytes = workBytes();
  WorkArray array(static_cast<double*>(AlignedAlloc(bytes)));
  if (array == nullptr) return array;
  std::memset(array.get(), 0, bytes);
  // Elements are (im, re) pairs, so index 1 is the real part of element 0: a seed of 4 gives 0, 4,
  // 0, 0, and so on.
  array.get()[1] = seed;
  return array;
}

void CpuPlan::Copy(const double* from, double* to) const { std::memcpy(to, from, workBytes()); }

WorkArray CpuPlan::Forward(const double* array) const {
  WorkArray transform(static_cast<double*>(AlignedAlloc(workBytes())));
  if (transform != nullptr) ForwardArray(view_, array, transform.get());
  return transform;
}

// The scratch array is allocated on the first call and kept, so calls on one plan must not
// overlap. If that allocation fails, a is unchanged. b is transformed into the scratch before a is
// written, so a and b may be the same array.
bool CpuPlan::Multiply(double* a, const double* b) {
  if (productScratch_ == nullptr) {
    productScratch_.reset(static_cast<double*>(AlignedAlloc(workBytes())));
    if (productScratch_ == nullptr) return false;
  }
  ForwardArray(view_, b, productScratch_.get());
  ::MultiplyByTransform(view_, a, productScratch_.get());
  return true;
}

double* CpuPlan::ArrayOf(Number& x) { return StoreOf<CpuNumber>(x).array.get(); }

const double* CpuPlan::ArrayOf(const Number& x) { return StoreOf<CpuNumber>(x).array.get(); }

// The number is touched only by Hold, after both allocations have succeeded; on OutOfMemory it
// keeps what it had.
Allocation CpuPlan::New(double seed, Number* number) {
  std::unique_ptr<CpuNumber> store(new (std::nothrow) CpuNumber);
  if (store == nullptr) return Allocation::OutOfMemory;
  store->array = NewArray(seed);
  if (store->array == nullptr) return Allocation::OutOfMemory;
  Hold(number, std::move(store));
  return Allocation::Made;
}

void CpuPlan::Set(Number& x, double value) {
  double* array = ArrayOf(x);
  std::memset(array, 0, workBytes());
  array[1] = value;
}

bool CpuPlan::Finite(const Number& x) const { return WorkArrayIsFinite(ArrayOf(x), layout()); }

uint64_t CpuPlan::Hash(const Number& x) const { return ArrayHash(ArrayOf(x), layout()); }

// Filled through a local copy and moved at the end, so a failed allocation leaves the caller's
// host array as it was.
Allocation CpuPlan::Download(const Number& x, HostArray* host) const {
  HostArray copy;
  if (HostArray::Make(workBytes(), &copy) != Allocation::Made) return Allocation::OutOfMemory;
  std::memcpy(copy.data(), ArrayOf(x), workBytes());
  *host = std::move(copy);
  return Allocation::Made;
}

// The host array must hold at least workBytes() bytes, as one downloaded from a plan of the same
// layout does.
void CpuPlan::Upload(const HostArray& host, Number& x) {
  std::memcpy(ArrayOf(x), host.data(), workBytes());
}

namespace {

// The step loop's operations on one array of a CPU plan, which never fails.
struct CpuStepOps {
  CpuPlan& plan;
  double* array;
  int32_t b;
  void Square() { plan.Square(array); }
  void Normalize(const double& scale) { plan.Normalize(array, b, scale); }
  // The :: is needed: inside the struct the plain name finds this member, which takes no
  // arguments.
  void MergeNormErr() { ::MergeNormErr(&plan.figures()); }
  void NormalizeProduct(const double& scale) { plan.NormalizeProduct(array, b, scale); }
  static constexpr bool Failed() { return false; }
};

}  // namespace

StepsRun CpuPlan::Steps(double* array, int32_t b, const ExponentBits& bits, uint32_t from,
                        uint32_t to, const StepHooks& hooks) {
  CpuStepOps ops{*this, array, b};
  return StepLoop(ops, bits, from, to, hooks, 2.0 / static_cast<double>(m()));
}
