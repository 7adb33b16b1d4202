// The OpenCL plan (opencl_plan.h): its tables and buffers, and each operation as the
// kernels of engine/opencl/kernels/ enqueued in the CPU plan's order of passes.
#include "engine/opencl/opencl_plan.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "engine/digits.h"
#include "engine/tables.h"

namespace {

constexpr uint32_t kChainPrefix = 8;  // CHAIN_PREFIX of normalize.cl

// Clearing the lowest set bit of a power of two leaves zero: 16 & 15 is 0, while 12 & 11 is 8.
// Zero would pass that test, so it is refused first.
bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The layouts Plan::Create takes.
bool LayoutSquared(Layout l) {
  if (!IsPowerOfTwo(l.rowLength) || !IsPowerOfTwo(l.rowCount)) return false;
  if (l.rowLength < 16 || l.rowLength > 2048) return false;
  // One row is allowed (the column passes are then skipped) but two are not: the accepted row
  // counts are 1, 4, 8 and so on to 2048.
  if (l.rowCount == 2 || l.rowCount > 2048) return false;
  // Two digits an element. The product is taken in 64 bits; the largest layout, 2048 by 2048,
  // gives m = 8388608.
  const uint64_t m = 2 * uint64_t{l.rowLength} * l.rowCount;
  return m >= kMinExponent && m <= kLargestExponent;
}

// Chains of 16 ... 128 elements, at least 64 of them where the array allows.
uint32_t ChainLengthOf(uint32_t M) { return std::clamp<uint32_t>(M / 64, std::min<uint32_t>(16, M), 128); }

constexpr uint32_t kColumnBlock = 64;  // COLUMN_BLOCK of columns_global.cl

// The radix-4 passes of a column transform whose butterflies span more than a block
// (quarters above kColumnBlock / 4), which run on the array.
uint32_t ArrayColumnPasses(uint32_t N2) {
  // For 1024 rows Q runs 256, 64 and stops at 16: two passes on the array, the rest inside blocks.
  // For 2048 it runs 512, 128, 32: three. For 64 rows or fewer there are none, and the callers
  // then skip the array kernel.
  uint32_t passes = 0;
  for (uint32_t Q = N2 / 4; Q > kColumnBlock / 4; Q /= 4) ++passes;
  return passes;
}

// For example 200 gives 128 and 64 gives 64. The result is never below 1, so v must be at least 1
// for the name to hold.
size_t LargestPowerOfTwoAtMost(size_t v) {
  size_t p = 1;
  while (2 * p <= v) p *= 2;
  return p;
}

}  // namespace

ClNumber& ClNumber::operator=(ClNumber&& other) noexcept {
  // Moving a number onto itself must do nothing: Release would otherwise free the very buffer
  // about to be taken.
  if (this != &other) {
    Release();
    mem_ = other.mem_;
    bytes_ = other.bytes_;
    inUse_ = std::move(other.inUse_);
    // The buffer now has one owner. With a null handle the source's Release returns at once, so
    // the memory is neither freed twice nor subtracted twice from the count.
    other.mem_ = nullptr;
  }
  return *this;
}

void ClNumber::Release() {
  if (mem_ == nullptr) return;
  clReleaseMemObject(mem_);
  // The count is shared with the plan through a shared_ptr, so a number released after its plan
  // still has a live counter to subtract from. It must be lowered before bytes_ is cleared.
  if (inUse_ != nullptr) *inUse_ -= bytes_;
  mem_ = nullptr;
  bytes_ = 0;
  inUse_.reset();
}

std::unique_ptr<ClPlan> ClPlan::Create(std::shared_ptr<ClDevice> device, Layout layout,
                                       ClOutcome* outcome, uint64_t memoryLimit) {
  std::unique_ptr<ClPlan> plan(new (std::nothrow) ClPlan);
  if (plan == nullptr) {
    *outcome = {ClStatus::OutOfMemory, "no host memory for an OpenCL plan"};
    return nullptr;
  }
  *outcome = plan->Build(std::move(device), layout, memoryLimit);
  // A plan that failed half way is destroyed here, and the destructor frees those handles that
  // were made. Build can therefore return from any step without cleaning up.
  if (!outcome->ok()) return nullptr;
  return plan;
}

ClOutcome ClPlan::Allocate(size_t bytes, cl_mem* mem) {
  *mem = nullptr;
  const ClDeviceInfo& info = device_->info();
  // Two limits are tested before the driver is asked: the device's largest single buffer, then the
  // plan's own budget. Both refusals leave the count and the device as they were.
  if (bytes > info.maxAllocBytes) {
    return {ClStatus::OutOfMemory, "a buffer of " + std::to_string(bytes) +
                                       " bytes is more than the device allocates at once (" +
                                       std::to_string(info.maxAllocBytes) + ")"};
  }
  if (*bytesInUse_ + bytes > memoryLimit_) {
    return {ClStatus::OutOfMemory,
            "the device memory of the plan would reach " + std::to_string(*bytesInUse_ + bytes) +
                " bytes, beyond the " + std::to_string(memoryLimit_) + " it may take"};
  }
  // The driver may still refuse, and many drivers put off the real allocation until the buffer is
  // first used, so success here does not rule out a memory failure at a later command. The count
  // is raised only once the buffer exists.
  cl_int rc = CL_SUCCESS;
  *mem = clCreateBuffer(device_->context(), CL_MEM_READ_WRITE, bytes, nullptr, &rc);
  if (rc != CL_SUCCESS) {
    *mem = nullptr;
    return ClFailure("clCreateBuffer", rc);
  }
  *bytesInUse_ += bytes;
  return {};
}

ClOutcome ClPlan::Build(std::shared_ptr<ClDevice> device, Layout layout, uint64_t memoryLimit) {
  device_ = std::move(device);
  layout_ = layout;
  // The counter must exist before the first Allocate, which reads it, and NewNumber hands it on to
  // each number.
  bytesInUse_ = std::make_shared<uint64_t>(0);
  if (!LayoutSquared(layout)) {
    return {ClStatus::BadLayout, "no plan for rows of " + std::to_string(layout.rowLength) +
                                     " elements, " + std::to_string(layout.rowCount) + " rows"};
  }
  const ClDeviceInfo& info = device_->info();
  // A limit of 0 means the whole of the device's global memory; a larger limit than that is cut
  // down to it.
  memoryLimit_ = memoryLimit != 0 ? std::min(memoryLimit, info.globalBytes) : info.globalBytes;
  const uint32_t N1 = layout.rowLength, N2 = layout.rowCount, M = N1 * N2;
  // With 65536 elements M / 64 is 1024, cut to 128: 512 chains, in blocks of 16 (half of log2 = 9,
  // rounded down, is 4), so 32 blocks. With 1024 elements the length is 16: 64 chains in 8 blocks
  // of 8. All are powers of two, so the divisions are exact.
  chainLength_ = ChainLengthOf(M);
  chainCount_ = M / chainLength_;
  // About sqrt(C) chains a block: as many blocks side by side as chains in each.
  chainBlock_ = 1u << (IntLog2(chainCount_) / 2);

  cl_int rc = CL_SUCCESS;
  // Properties of 0 make the queue run its commands in the order they are enqueued. The whole plan
  // rests on this: no launch, fill or copy passes an event, yet each sees the results of those
  // before it.
  queue_ = clCreateCommandQueue(device_->context(), device_->id(), 0, &rc);
  if (rc != CL_SUCCESS) return ClFailure("clCreateCommandQueue", rc);

  // The tables, built on the host as the CPU plan builds them, then uploaded.
  std::vector<double> rowSines(SineTableDoubles(N1), 0.0);
  BuildSineTable(rowSines.data(), N1);
  // The weights are kept in a member, unlike the other tables, because hostView gives them to the
  // host's digit code after Build has returned.
  weights_.assign(WeightTableDoubles(layout), 0.0);
  BuildWeightTable(weights_.data(), layout);
  // With a single row the column tables have no content, but an OpenCL buffer cannot have size
  // zero and RunRows passes the row twiddles whatever the layout. Eight zeros stand in for each.
  std::vector<double> columnSines(8, 0.0), rowTwiddles(8, 0.0);
  if (N2 > 1) {
    columnSines.assign(SineTableDoubles(N2), 0.0);
    BuildSineTable(columnSines.data(), N2);
    rowTwiddles.assign(RowTwiddleDoubles(layout), 0.0);
    BuildRowTwiddles(rowTwiddles.data(), layout);
  }
  struct Table {
    const std::vector<double>* host;
    cl_mem* mem;
  };
  for (const Table& t : {Table{&rowSines, &rowSines_}, Table{&weights_, &weightsMem_},
                         Table{&columnSines, &columnSines_}, Table{&rowTwiddles, &rowTwiddles_}}) {
    const size_t bytes = t.host->size() * sizeof(double);
    if (ClOutcome o = Allocate(bytes, t.mem); !o.ok()) return o;
    // The write blocks (CL_TRUE) since three of these vectors are local to Build: a write still
    // pending at its return would read freed memory.
    rc = clEnqueueWriteBuffer(queue_, *t.mem, CL_TRUE, 0, bytes, t.host->data(), 0, nullptr, nullptr);
    if (rc != CL_SUCCESS) return ClFailure("clEnqueueWriteBuffer", rc);
    counts_.hostBytes += bytes;
    ++counts_.waits;
  }
  // For 65536 elements (512 chains, 32 blocks) the kept carries take 512 * 8 * 16 = 65536 bytes,
  // the carries in 513 * 16 = 8208, the block carries 512 and the digits 131072 * 4 = 524288. The
  // sizes must follow what the kernels index, kChainPrefix included.
  const size_t C = chainCount_, blocks = chainCount_ / chainBlock_;
  const struct {
    cl_mem* mem;
    size_t bytes;
  } scratch[] = {{&kept_, C * kChainPrefix * 16}, {&out_, C * 16},    {&carryIn_, (C + 1) * 16},
                 {&blockOut_, blocks * 16},       {&chainErr_, C * 16},
                 {&finiteFlag_, 4},               {&carryElements_, (2 + blocks) * 8},
                 {&chain_.mem, 32},               {&product_.mem, 32},
                 {&digits_, sizeof(cl_int) * size_t{m()}}};
  for (const auto& s : scratch) {
    if (ClOutcome o = Allocate(s.bytes, s.mem); !o.ok()) return o;
  }
  // The plan needs room for two numbers at least, the chain's and a product's.
  if (*bytesInUse_ + 2 * workBytes() > memoryLimit_) {
    return {ClStatus::OutOfMemory,
            "m = " + std::to_string(m()) + " needs " + std::to_string(*bytesInUse_ + 2 * workBytes()) +
                " bytes of device memory, more than the " + std::to_string(memoryLimit_) +
                " it may take"};
  }
  // A new buffer's contents are undefined, so the figures are written before a kernel or a read
  // can meet them. The next fill does the same for the two totals that CarryElements reads.
  if (ClOutcome o = SetErrors(ErrorFigures{}); !o.ok()) return o;
  if (ClOutcome o = SetProductErrors(ErrorFigures{}); !o.ok()) return o;
  const cl_ulong none64[2] = {0, 0};
  if (ClOutcome o = FillBytes(carryElements_, 0, 16, none64); !o.ok()) return o;

  const struct {
    cl_kernel* kernel;
    const char* name;
  } kernels[] = {{&rowSquare_, "RowSquare"},         {&rowForward_, "RowForward"},
                 {&rowProduct_, "RowProduct"},       {&columnForward_, "ColumnForward"},
                 {&columnInverse_, "ColumnInverse"}, {&columnForwardBlock_, "ColumnForwardBlock"},
                 {&columnInverseBlock_, "ColumnInverseBlock"}, {&speculate_, "NormalizeSpeculate"},
                 {&blockCarries_, "NormalizeBlockCarries"},
                 {&trueCarries_, "NormalizeTrueCarries"},  {&apply_, "NormalizeApply"},
                 {&finish_, "NormalizeFinish"},      {&merge_, "MergeNormErr"},
                 {&finite_, "CheckFinite"},          {&arrayDigits_, "ArrayDigits"},
                 {&reweight_, "ReweightDigits"}};
  // Each plan makes its own kernel objects, because the arguments are state of the kernel object.
  // The first name the program lacks ends the build, with that name in the failure.
  for (const auto& k : kernels) {
    *k.kernel = clCreateKernel(device_->program(), k.name, &rc);
    if (rc != CL_SUCCESS) return ClFailure(k.name, rc);
  }
  // Work-group sizes: 64 work-items (a wavefront; the short rows and columns leave some
  // idle) where every kernel of the kind takes them. One size for all layouts: a
  // compiler that specialises kernels by their group size (PoCL) builds each once.
  auto groupMax = [&](cl_kernel k) {
    size_t v = 0;
    // The query's return code is not needed: when it fails v stays 0, and the result is then 1, a
    // group size that divides every global size.
    clGetKernelWorkGroupInfo(k, device_->id(), CL_KERNEL_WORK_GROUP_SIZE, sizeof v, &v, nullptr);
    return std::max<size_t>(1, v);
  };
  rowGroup_ = std::min<size_t>({64, groupMax(rowSquare_), groupMax(rowForward_), groupMax(rowProduct_)});
  columnGroup_ = std::min<size_t>({64, groupMax(columnForward_), groupMax(columnInverse_),
                                   groupMax(columnForwardBlock_), groupMax(columnInverseBlock_)});
  // Rounded down to a power of two, unlike the row and column sizes: a device limit of 48 gives
  // 32. NormalizeInto sizes the kernel's local buffer from it, 16 bytes a work-item.
  finishGroup_ = LargestPowerOfTwoAtMost(std::min<size_t>(64, groupMax(finish_)));
  return {};
}

ClPlan::~ClPlan() {
  productScratch_.Release();
  for (cl_kernel k : {rowSquare_, rowForward_, rowProduct_, columnForward_, columnInverse_,
                      columnForwardBlock_, columnInverseBlock_,
                      speculate_, blockCarries_, trueCarries_, apply_, finish_, merge_, finite_,
                      arrayDigits_, reweight_}) {
    // Handles are null where Build stopped early. Launches may still be queued at this point:
    // OpenCL keeps a released kernel or buffer until the commands that use it have finished.
    if (k != nullptr) clReleaseKernel(k);
  }
  for (cl_mem m : {rowSines_, columnSines_, rowTwiddles_, weightsMem_, kept_, out_, carryIn_, blockOut_,
                   chainErr_, finiteFlag_, carryElements_, chain_.mem, product_.mem, digits_}) {
    if (m != nullptr) clReleaseMemObject(m);
  }
  if (queue_ != nullptr) {
    // The queue is drained before it is let go, so no work of this plan is left running when the
    // destructor returns.
    clFinish(queue_);
    clReleaseCommandQueue(queue_);
  }
}

namespace {

// Sets the kernel's arguments in order.
struct Args {
  // Collects the arguments of one launch: the first error stays in rc and the later calls are
  // skipped, so a caller tests once at the end. The index moves on regardless, and the order of
  // the << must be the order of the kernel's parameters.
  cl_kernel kernel;
  ClCounts* counts;
  cl_uint index = 0;
  cl_int rc = CL_SUCCESS;
  template <class T>
  Args& operator<<(const T& v) {
    // OpenCL copies the value at once, so a temporary will do. The size comes from the C++ type
    // and must equal the kernel parameter's, which is why the callers hold their counts in cl_uint
    // rather than size_t.
    if (rc == CL_SUCCESS) rc = clSetKernelArg(kernel, index, sizeof(T), &v);
    ++index;
    ++counts->argumentsSet;
    return *this;
  }
  // A local buffer of bytes.
  Args& Local(size_t bytes) {
    if (rc == CL_SUCCESS) rc = clSetKernelArg(kernel, index, bytes, nullptr);
    ++index;
    ++counts->argumentsSet;
    return *this;
  }
};

}  // namespace

ClOutcome ClPlan::Launch(cl_kernel kernel, size_t global, size_t local, uint64_t bytes) {
  // Launches are numbered from 1 here, so a setting of 0 matches none. A launch that fails is not
  // counted: the next one has the same number and fails again while the setting stands.
  if (counts_.launches + 1 == device_->failingLaunch()) {
    if (device_->launchOutOfResources()) {
      return ClFailure("clEnqueueNDRangeKernel", CL_OUT_OF_RESOURCES);
    }
    return {ClStatus::DeviceFailed, "kernel launch " + std::to_string(counts_.launches + 1) +
                                        " failed (a test's injected fault)"};
  }
  // Success means queued, not run: the host sees results only after a blocking read or Finish. A
  // local size of 0 leaves the group size to the driver; any other must divide the global size.
  const cl_int rc = clEnqueueNDRangeKernel(queue_, kernel, 1, nullptr, &global,
                                           local != 0 ? &local : nullptr, 0, nullptr, nullptr);
  if (rc != CL_SUCCESS) return ClFailure("clEnqueueNDRangeKernel", rc);
  ++counts_.launches;
  counts_.kernelBytes += bytes;
  return {};
}

ClOutcome ClPlan::RunRows(cl_kernel kernel, cl_mem array, const cl_mem* transform) {
  const cl_uint N1 = layout_.rowLength;
  const uint64_t M = uint64_t{N1} * layout_.rowCount;
  Args a{kernel, &counts_};
  // The kept transform, where there is one, is the second parameter, so the product kernel's later
  // arguments all sit one place further on than those of the square and forward kernels.
  a << array;
  if (transform != nullptr) a << *transform;
  a << rowSines_ << rowTwiddles_ << N1;
  // Room for one row of 16-byte elements, 16384 bytes for a row of 1024. Where the device works
  // without it the kernel still has the parameter, and a local buffer may not have size zero, so
  // it gets one element. The launch itself is one work-group a row.
  a.Local(device_->rowInLocal() ? 16 * size_t{N1} : 16);
  if (a.rc != CL_SUCCESS) return ClFailure("clSetKernelArg", a.rc);
  // Each element read and written once, the kept transform's read too.
  return Launch(kernel, rowGroup_ * layout_.rowCount, rowGroup_,
                32 * M + (transform != nullptr ? 16 * M : 0));
}

ClOutcome ClPlan::ColumnsForward(cl_mem array) {
  const cl_uint N1 = layout_.rowLength, N2 = layout_.rowCount, R = std::min(N2, kColumnBlock);
  const uint64_t pass = 32 * uint64_t{N1} * N2;
  // The wide butterflies come first, on the whole array, all their passes in a single launch; the
  // block kernel then finishes each block of R rows. The order is part of the transform, and
  // ColumnsInverse runs it backwards.
  if (const uint32_t passes = ArrayColumnPasses(N2); passes > 0) {
    Args a{columnForward_, &counts_};
    a << array << columnSines_ << N1 << N2;
    if (a.rc != CL_SUCCESS) return ClFailure("clSetKernelArg", a.rc);
    if (ClOutcome o = Launch(columnForward_, columnGroup_ * (N1 / 4), columnGroup_, pass * passes);
        !o.ok()) {
      return o;
    }
  }
  Args b{columnForwardBlock_, &counts_};
  b << array << columnSines_ << N1 << N2;
  // Four columns of R elements, 16 bytes each: 4096 bytes for R = 64. That matches the launch,
  // which has a group for every four columns in each block: with 1024 by 1024 elements, 256 * 16 =
  // 4096 groups.
  b.Local(16 * 4 * size_t{R});
  if (b.rc != CL_SUCCESS) return ClFailure("clSetKernelArg", b.rc);
  return Launch(columnForwardBlock_, columnGroup_ * (N1 / 4) * (N2 / R), columnGroup_, pass);
}

ClOutcome ClPlan::ColumnsInverse(cl_mem array) {
  const cl_uint N1 = layout_.rowLength, N2 = layout_.rowCount, R = std::min(N2, kColumnBlock);
  const uint64_t pass = 32 * uint64_t{N1} * N2;
  // The mirror of ColumnsForward: the blocks first, then the wide butterflies on the array. With
  // 64 rows or fewer the block kernel does the whole transform.
  Args b{columnInverseBlock_, &counts_};
  b << array << columnSines_ << N1 << N2;
  b.Local(16 * 4 * size_t{R});
  if (b.rc != CL_SUCCESS) return ClFailure("clSetKernelArg", b.rc);
  if (ClOutcome o = Launch(columnInverseBlock_, columnGroup_ * (N1 / 4) * (N2 / R), columnGroup_, pass);
      !o.ok()) {
    return o;
  }
  const uint32_t passes = ArrayColumnPasses(N2);
  if (passes == 0) return {};
  Args a{columnInverse_, &counts_};
  a << array << columnSines_ << N1 << N2;
  if (a.rc != CL_SUCCESS) return ClFailure("clSetKernelArg", a.rc);
  return Launch(columnInverse_, columnGroup_ * (N1 / 4), columnGroup_, pass * passes);
}

ClOutcome ClPlan::Check(const ClNumber& x, const char* what) const {
  // Besides guarding the operations, this serves Copy and Upload as the question whether the
  // target must be made anew, so a failure here is not always an error for the user.
  if (x.valid() && x.bytes_ == workBytes()) return {};
  return {ClStatus::BadNumber,
          std::string(what) + ": " +
              (x.valid() ? "a number of " + std::to_string(x.bytes_) + " bytes, not the plan's " +
                               std::to_string(workBytes())
                         : std::string("a number released or never made"))};
}

ClOutcome ClPlan::Square(ClNumber& x) {
  if (ClOutcome o = Check(x, "Square"); !o.ok()) return o;
  // Columns forward, rows, columns back, all in x's own buffer. A single row needs the row kernel
  // alone. The result is not yet digits: it has to go through Normalize, and a failure between the
  // launches leaves x part transformed.
  if (layout_.rowCount > 1) {
    if (ClOutcome o = ColumnsForward(x.mem_); !o.ok()) return o;
  }
  if (ClOutcome o = RunRows(rowSquare_, x.mem_, nullptr); !o.ok()) return o;
  if (layout_.rowCount > 1) return ColumnsInverse(x.mem_);
  return {};
}

ClOutcome ClPlan::ForwardInPlace(cl_mem array) {
  if (layout_.rowCount > 1) {
    if (ClOutcome o = ColumnsForward(array); !o.ok()) return o;
  }
  // There is no way back here: the array stays transformed, in the form ProductInPlace expects as
  // its second operand.
  return RunRows(rowForward_, array, nullptr);
}

ClOutcome ClPlan::ProductInPlace(cl_mem array, cl_mem transform) {
  if (layout_.rowCount > 1) {
    if (ClOutcome o = ColumnsForward(array); !o.ok()) return o;
  }
  // array comes in untransformed and leaves as the product, while transform must have been through
  // ForwardInPlace and is read only, so one transform can serve many products.
  if (ClOutcome o = RunRows(rowProduct_, array, &transform); !o.ok()) return o;
  if (layout_.rowCount > 1) return ColumnsInverse(array);
  return {};
}

ClOutcome ClPlan::Forward(const ClNumber& x, ClNumber& transform) {
  if (ClOutcome o = Check(x, "Forward"); !o.ok()) return o;
  // Copy makes the target, or replaces one of the wrong size, so the caller may pass an empty
  // number. x itself keeps its value, as the transform runs on the copy.
  if (ClOutcome o = Copy(x, transform); !o.ok()) return o;
  return ForwardInPlace(transform.mem_);
}

ClOutcome ClPlan::MultiplyByTransform(ClNumber& x, const ClNumber& transform) {
  if (ClOutcome o = Check(x, "MultiplyByTransform"); !o.ok()) return o;
  if (ClOutcome o = Check(transform, "MultiplyByTransform"); !o.ok()) return o;
  return ProductInPlace(x.mem_, transform.mem_);
}

ClOutcome ClPlan::Multiply(ClNumber& a, const ClNumber& b) {
  if (ClOutcome o = Check(a, "Multiply"); !o.ok()) return o;
  if (ClOutcome o = Check(b, "Multiply"); !o.ok()) return o;
  // The scratch number is made at the first product and kept for the later ones. Running out of
  // memory at this point leaves a untouched, and the status stays OutOfMemory so that the caller
  // can tell. Since b is copied before a changes, b may be a itself.
  if (!productScratch_.valid()) {
    if (ClOutcome o = NewNumber(0.0, &productScratch_); !o.ok()) return o;
  }
  // Memory refused from here on is no longer "a unchanged": the product's launches
  // may have written a part of it, so the failure is the device's and the state lost.
  ClOutcome o = Forward(b, productScratch_);
  if (o.ok()) o = ProductInPlace(a.mem_, productScratch_.mem_);
  if (o.status == ClStatus::OutOfMemory) o.status = ClStatus::DeviceFailed;
  return o;
}

ClOutcome ClPlan::NormalizeInto(ClNumber& x, int32_t b, double scale, const Figures& figures) {
  if (ClOutcome o = Check(x, "Normalize"); !o.ok()) return o;
  const cl_uint N1 = layout_.rowLength, L = chainLength_, C = chainCount_;
  // The reciprocal is worked out once on the host, so that all five kernels use the same double
  // for 1 / b. b must not be zero.
  const double bd = static_cast<double>(b), invB = 1.0 / bd;
  const uint64_t M = uint64_t{N1} * layout_.rowCount;
  // Speculate guesses each chain's carry out, the two carries kernels settle the true carries in,
  // Apply writes the elements, and Finish closes the pass and puts the errors into figures. Each
  // kernel reads buffers filled by those before it, so the order of the launches is fixed.
  Args s{speculate_, &counts_};
  s << x.mem_ << weightsMem_ << N1 << L << bd << invB << scale << kept_ << out_;
  const cl_uint G = chainBlock_, blocks = C / G;
  Args k{blockCarries_, &counts_};
  k << x.mem_ << weightsMem_ << N1 << L << G << bd << invB << scale << kept_ << out_ << carryIn_
    << blockOut_ << carryElements_;
  Args t{trueCarries_, &counts_};
  t << x.mem_ << weightsMem_ << N1 << L << G << blocks << bd << invB << scale << kept_ << out_
    << carryIn_ << blockOut_ << carryElements_;
  Args a{apply_, &counts_};
  a << x.mem_ << weightsMem_ << N1 << L << bd << invB << scale << carryIn_ << chainErr_;
  Args f{finish_, &counts_};
  f << x.mem_ << weightsMem_ << C << bd << invB << carryIn_ << chainErr_ << figures.mem;
  f.Local(16 * finishGroup_);
  // The arguments of all five are tested before the first launch, so a bad argument cannot leave x
  // half normalised.
  for (const Args* each : {&s, &k, &t, &a, &f}) {
    if (each->rc != CL_SUCCESS) return ClFailure("clSetKernelArg", each->rc);
  }
  const uint64_t chains = 16 * uint64_t{C};
  // One work-item a chain. Only reads of x are counted: x is not written until Apply. For 65536
  // elements in 512 chains this is 16 * 65536 + 8192 * 9 = 1122304 bytes.
  if (ClOutcome o = Launch(speculate_, C, 0, 16 * M + chains * (kChainPrefix + 1)); !o.ok()) return o;
  // The carries kernels read the kept carries and carries out, and write the carries in
  // (the blocks' all, the true pass those it mends); the elements they run again are
  // counted apart (CarryElements).
  if (ClOutcome o = Launch(blockCarries_, blocks, 0, chains * (kChainPrefix + 2)); !o.ok()) return o;
  // A single work-item, as a carry can pass from one block to the next: this part is serial by
  // nature, and the blocks exist to keep it short, 32 steps rather than 512 in the example of
  // Build.
  if (ClOutcome o = Launch(trueCarries_, 1, 1, 16 * 2 * uint64_t{blocks}); !o.ok()) return o;
  if (ClOutcome o = Launch(apply_, C, 0, 32 * M + 2 * chains); !o.ok()) return o;
  // Global and local size are equal, so this is one work-group sharing the local buffer set above.
  return Launch(finish_, finishGroup_, finishGroup_, chains + 16 + 6 * 16);
}

ClOutcome ClPlan::Normalize(ClNumber& x, int32_t b, double scale) {
  // The chain's figures are left unmerged here; MergeNormErr is the separate launch that merges
  // them.
  return NormalizeInto(x, b, scale, chain_);
}

ClOutcome ClPlan::MergeInto(const Figures& figures) {
  Args a{merge_, &counts_};
  a << figures.mem;
  if (a.rc != CL_SUCCESS) return ClFailure("clSetKernelArg", a.rc);
  return Launch(merge_, 1, 1, 24);
}

ClOutcome ClPlan::MergeNormErr() { return MergeInto(chain_); }

ClOutcome ClPlan::NormalizeProduct(ClNumber& x, int32_t b, double scale) {
  // A product has its own figures, so its errors do not mix with those of the chain of squarings.
  // Here the merge follows at once.
  if (ClOutcome o = NormalizeInto(x, b, scale, product_); !o.ok()) return o;
  return MergeInto(product_);
}

static_assert(offsetof(ErrorFigures, maxErr) == 16, "the figures' buffer holds maxErr at byte 16");

ClOutcome ClPlan::ReadBytes(cl_mem buffer, size_t offset, size_t bytes, void* host) {
  // The read blocks, and the queue is in order, so the bytes show the effect of everything
  // enqueued before it. This is one of the places where the host waits for the device.
  const cl_int rc = clEnqueueReadBuffer(queue_, buffer, CL_TRUE, offset, bytes, host, 0, nullptr, nullptr);
  if (rc != CL_SUCCESS) return ClFailure("clEnqueueReadBuffer", rc);
  counts_.hostBytes += bytes;
  ++counts_.waits;
  return {};
}

ClOutcome ClPlan::FillBytes(cl_mem buffer, size_t offset, size_t bytes, const void* pattern) {
  // A small write done as a fill of exactly one pattern: OpenCL copies the pattern at the call, so
  // the host's variable may go out of scope and no wait is needed. bytes must be a power of two up
  // to 128, and offset a multiple of it.
  const cl_int rc = clEnqueueFillBuffer(queue_, buffer, pattern, bytes, offset, bytes, 0, nullptr, nullptr);
  if (rc != CL_SUCCESS) return ClFailure("clEnqueueFillBuffer", rc);
  counts_.hostBytes += bytes;
  return {};
}

ClOutcome ClPlan::ReadFigures(const Figures& figures, ErrorFigures* out) {
  // The 16 bytes of normErr and the 4 of maxErr; the rest of the 32-byte buffer is padding and is
  // not read.
  unsigned char raw[20];
  if (ClOutcome o = ReadBytes(figures.mem, 0, sizeof raw, raw); !o.ok()) return o;
  std::memcpy(out->normErr, raw, 16);
  std::memcpy(&out->maxErr, raw + 16, 4);
  return {};
}

ClOutcome ClPlan::Errors(ErrorFigures* figures) { return ReadFigures(chain_, figures); }
ClOutcome ClPlan::ProductErrors(ErrorFigures* figures) { return ReadFigures(product_, figures); }

ClOutcome ClPlan::SetErrors(const ErrorFigures& figures) { return WriteFigures(figures, chain_); }
ClOutcome ClPlan::SetProductErrors(const ErrorFigures& figures) {
  return WriteFigures(figures, product_);
}

PlanView ClPlan::hostView() const {
  // The view has the layout and the weights and is otherwise empty, so it suits only host code
  // that needs no more. It points into weights_ and must not outlive the plan.
  PlanView view{};
  view.layout = layout_;
  view.weights = weights_.data();
  return view;
}

ClOutcome ClPlan::WriteFigures(const ErrorFigures& figures, const Figures& into) {
  // 20 bytes would be no valid fill pattern, so the figures are padded with zeros to 32, the size
  // of the buffer.
  unsigned char pattern[32] = {};
  std::memcpy(pattern, figures.normErr, 16);
  std::memcpy(pattern + 16, &figures.maxErr, 4);
  return FillBytes(into.mem, 0, sizeof pattern, pattern);
}

ClOutcome ClPlan::NewNumber(double seed, ClNumber* number) {
  // The old buffer goes first, so that its bytes are free again when the limit is tested. The old
  // value is therefore lost even when the new allocation fails.
  number->Release();
  cl_mem mem = nullptr;
  if (ClOutcome o = Allocate(workBytes(), &mem); !o.ok()) return o;
  number->mem_ = mem;
  number->bytes_ = workBytes();
  // Set before the value is written: if SetValue fails, Release then takes the bytes off the count
  // again.
  number->inUse_ = bytesInUse_;
  if (ClOutcome o = SetValue(*number, seed); !o.ok()) {
    number->Release();
    return o;
  }
  return {};
}

ClOutcome ClPlan::SetValue(ClNumber& x, double value) {
  if (ClOutcome o = Check(x, "SetValue"); !o.ok()) return o;
  const double zero = 0.0;
  // The whole array is zeroed first and the value put in afterwards, at byte 8, the second double
  // of the first element. The other order would wipe the value out. AddToFirstElement edits the
  // same double.
  const cl_int rc = clEnqueueFillBuffer(queue_, x.mem_, &zero, sizeof zero, 0, workBytes(), 0, nullptr, nullptr);
  if (rc != CL_SUCCESS) return ClFailure("clEnqueueFillBuffer", rc);
  counts_.kernelBytes += workBytes();
  return FillBytes(x.mem_, 8, sizeof value, &value);
}

ClOutcome ClPlan::Copy(const ClNumber& from, ClNumber& to) {
  if (ClOutcome o = Check(from, "Copy"); !o.ok()) return o;
  // A target that is empty or of another size is made anew, and its first zeros are then
  // overwritten. If that allocation fails, the target is left empty.
  if (!Check(to, "Copy").ok()) {
    if (ClOutcome o = NewNumber(0.0, &to); !o.ok()) return o;
  }
  // The two must be different numbers, as OpenCL refuses a copy whose regions overlap in one
  // buffer. The copy stays on the device and is counted as a read and a write.
  const cl_int rc = clEnqueueCopyBuffer(queue_, from.mem_, to.mem_, 0, 0, workBytes(), 0, nullptr, nullptr);
  if (rc != CL_SUCCESS) return ClFailure("clEnqueueCopyBuffer", rc);
  counts_.kernelBytes += 2 * workBytes();
  return {};
}

ClOutcome ClPlan::Upload(const double* array, ClNumber& to) {
  if (!Check(to, "Upload").ok()) {
    if (ClOutcome o = NewNumber(0.0, &to); !o.ok()) return o;
  }
  // Blocking, so the caller may change or free the array on return. It must hold workBytes()
  // bytes, which cannot be checked from a bare pointer.
  const cl_int rc = clEnqueueWriteBuffer(queue_, to.mem_, CL_TRUE, 0, workBytes(), array, 0, nullptr, nullptr);
  if (rc != CL_SUCCESS) return ClFailure("clEnqueueWriteBuffer", rc);
  counts_.hostBytes += workBytes();
  ++counts_.waits;
  return {};
}

ClOutcome ClPlan::Download(const ClNumber& from, double* array) {
  if (ClOutcome o = Check(from, "Download"); !o.ok()) return o;
  return ReadBytes(from.mem_, 0, workBytes(), array);
}

ClOutcome ClPlan::ToDigits(const ClNumber& x, int32_t b, int32_t* digits, float* err) {
  if (ClOutcome o = Check(x, "ToDigits"); !o.ok()) return o;
  // The conversion runs on the host, so the whole array and the chain's figures are fetched first,
  // with two waits. x on the device is not changed.
  std::vector<double> array(workBytes() / sizeof(double));
  if (ClOutcome o = Download(x, array.data()); !o.ok()) return o;
  ErrorFigures figures;
  if (ClOutcome o = Errors(&figures); !o.ok()) return o;
  const PlanView view = hostView();
  ::ToDigits(view, &figures, array.data(), b, digits, err);
  // The host's conversion may have raised maxErr, so it goes back to byte 16, where the device
  // keeps it. Only those 4 bytes are written: normErr stays as it was.
  return FillBytes(chain_.mem, 16, sizeof figures.maxErr, &figures.maxErr);
}

ClOutcome ClPlan::IsFinite(const ClNumber& x, bool* finite) {
  if (ClOutcome o = Check(x, "IsFinite"); !o.ok()) return o;
  const cl_int zero = 0;
  // The flag is cleared before each check, since a mark left by an earlier number would condemn
  // this one. The kernel looks at one double a work-item, and *finite is set only when every call
  // has worked.
  if (ClOutcome o = FillBytes(finiteFlag_, 0, sizeof zero, &zero); !o.ok()) return o;
  Args a{finite_, &counts_};
  a << x.mem_ << finiteFlag_;
  if (a.rc != CL_SUCCESS) return ClFailure("clSetKernelArg", a.rc);
  if (ClOutcome o = Launch(finite_, workBytes() / sizeof(double), 0, workBytes()); !o.ok()) return o;
  cl_int flag = 0;
  if (ClOutcome o = ReadBytes(finiteFlag_, 0, sizeof flag, &flag); !o.ok()) return o;
  *finite = flag == 0;
  return {};
}

ClOutcome ClPlan::CarryElements(uint64_t* elements, uint64_t* oneByOne) {
  cl_ulong v[2] = {0, 0};
  // Reads the two totals at the head of the buffer, not the slots of the blocks behind them. It
  // goes round ReadBytes, which would change the counts.
  const cl_int rc = clEnqueueReadBuffer(queue_, carryElements_, CL_TRUE, 0, 16, v, 0, nullptr, nullptr);
  if (rc != CL_SUCCESS) return ClFailure("clEnqueueReadBuffer", rc);
  // The counts' own read: not counted.
  *elements = v[0];
  *oneByOne = v[1];
  return {};
}

ClOutcome ClPlan::Finish() {
  const cl_int rc = clFinish(queue_);
  if (rc != CL_SUCCESS) return ClFailure("clFinish", rc);
  ++counts_.waits;
  return {};
}

ClOutcome ClPlan::Digits(const ClNumber& x, int32_t* digits) {
  if (ClOutcome o = Check(x, "Digits"); !o.ok()) return o;
  const cl_uint N1 = layout_.rowLength, M = N1 * layout_.rowCount;
  Args a{arrayDigits_, &counts_};
  a << x.mem_ << weightsMem_ << N1 << M << digits_;
  if (a.rc != CL_SUCCESS) return ClFailure("clSetKernelArg", a.rc);
  // Each element of 16 bytes gives two 4-byte digits, hence 24 bytes an element. Only the digits
  // then cross to the host: 524288 bytes for 65536 elements, half of what the array takes.
  if (ClOutcome o = Launch(arrayDigits_, M, 0, 16 * uint64_t{M} + 8 * uint64_t{M}); !o.ok()) return o;
  return ReadBytes(digits_, 0, sizeof(int32_t) * size_t{m()}, digits);
}

ClOutcome ClPlan::Reweight(ClNumber& x) {
  if (ClOutcome o = Check(x, "Reweight"); !o.ok()) return o;
  const cl_uint N1 = layout_.rowLength, M = N1 * layout_.rowCount;
  Args a{reweight_, &counts_};
  a << x.mem_ << weightsMem_ << N1;
  if (a.rc != CL_SUCCESS) return ClFailure("clSetKernelArg", a.rc);
  // One work-item an element, in place: 16 bytes read and 16 written. No wait follows, so a
  // failure while it runs can show only at a later call.
  return Launch(reweight_, M, 0, 32 * uint64_t{M});
}

ClOutcome ClPlan::AddToDigit(ClNumber& x, uint32_t n, int32_t amount) {
  if (ClOutcome o = Check(x, "AddToDigit"); !o.ok()) return o;
  // An index past the end would lead to an offset outside the buffer or to another digit's
  // element, so it is refused before anything is read.
  if (n >= m()) {
    return {ClStatus::BadNumber, "AddToDigit: digit " + std::to_string(n) + " of a number of " +
                                     std::to_string(m())};
  }
  // The element that holds the digit, alone.
  const size_t offset = sizeof(double) * DigitElementOffset(layout_, n);
  double z[2];
  // The blocking read gives the element as the earlier launches left it; the host's code edits it
  // and the 16 bytes go back as one fill. No neighbour is touched, so no carry is passed on here.
  if (ClOutcome o = ReadBytes(x.mem_, offset, sizeof z, z); !o.ok()) return o;
  AddToDigitOfElement(hostView(), z, n, amount);
  return FillBytes(x.mem_, offset, sizeof z, z);
}

ClOutcome ClPlan::AddToFirstElement(ClNumber& x, double amount) {
  if (ClOutcome o = Check(x, "AddToFirstElement"); !o.ok()) return o;
  double real = 0.0;
  // Byte 8 is the double that SetValue fills. Reading it waits for the queue, while writing it
  // back does not.
  if (ClOutcome o = ReadBytes(x.mem_, 8, sizeof real, &real); !o.ok()) return o;
  real += amount;
  return FillBytes(x.mem_, 8, sizeof real, &real);
}
