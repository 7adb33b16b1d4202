// The OpenCL back end's plan of one layout on one device: its tables (computed on the
// host by engine/tables.cpp and uploaded), its kernels, the normalisation's scratch
// buffers and the error figures, kept on the device. Its numbers are device buffers
// holding the CPU plan's array bit for bit (same layout, spare elements included), so
// that an upload, a download and a checkpoint are interchangeable with it; every
// operation gives the bits of the CPU plan (engine/plan.h) on the same array. Every
// operation returns its outcome: a failing OpenCL call (out of memory above all) is
// said, never taken for a result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "engine/layout.h"
#include "engine/opencl/opencl_device.h"
#include "engine/plan_view.h"

// A number of an OpenCL plan: one device buffer, released with it.
class ClNumber {
 public:
  ClNumber() = default;
  ~ClNumber() { Release(); }
  ClNumber(ClNumber&& other) noexcept
      : mem_(other.mem_), bytes_(other.bytes_), inUse_(std::move(other.inUse_)) {
    other.mem_ = nullptr;
  }
  ClNumber& operator=(ClNumber&& other) noexcept;
  ClNumber(const ClNumber&) = delete;
  ClNumber& operator=(const ClNumber&) = delete;

  bool valid() const { return mem_ != nullptr; }
  void Release();

 private:
  friend class ClPlan;
  cl_mem mem_ = nullptr;
  size_t bytes_ = 0;
  std::shared_ptr<uint64_t> inUse_;  // the plan's count of device bytes in use
};

// What a plan has done, counted as it enqueues: kernel launches, the kernel arguments
// it sets (the host's calls beside the launches), the bytes of the array and scratch
// buffers its kernels read and write in global memory (each element once a pass, a
// row once a row kernel when the rows are worked in local memory; tables not counted),
// the bytes it moves between host and device (a fill's pattern included), and the calls
// in which the host waits for the device (a blocking read or write, a finish): on a card
// each is a round trip behind everything queued.
struct ClCounts {
  uint64_t launches = 0;
  uint64_t argumentsSet = 0;
  uint64_t kernelBytes = 0;
  uint64_t hostBytes = 0;
  uint64_t waits = 0;
};

class ClPlan {
 public:
  // The plan of a layout (as Plan::Create takes it) on device. memoryLimit: bytes of
  // device memory the plan may take, tables and numbers together (0: the device's
  // global memory); a plan or a number beyond it, or beyond the device's largest
  // allocation, is OutOfMemory.
  static std::unique_ptr<ClPlan> Create(std::shared_ptr<ClDevice> device, Layout layout,
                                        ClOutcome* outcome, uint64_t memoryLimit = 0);
  ~ClPlan();
  ClPlan(const ClPlan&) = delete;
  ClPlan& operator=(const ClPlan&) = delete;

  Layout layout() const { return layout_; }
  uint32_t m() const { return 2 * layout_.rowLength * layout_.rowCount; }
  size_t workBytes() const { return WorkBytes(layout_); }
  const ClDevice& device() const { return *device_; }
  const ClCounts& counts() const { return counts_; }
  // Device bytes the plan holds: tables, scratch and live numbers.
  uint64_t bytesInUse() const { return *bytesInUse_; }

  // A new number holding (0, seed) in element 0 and zeros elsewhere (Plan::NewArray).
  ClOutcome NewNumber(double seed, ClNumber* number);
  // x <- (0, value) in element 0 and zeros elsewhere, as NewNumber leaves it.
  ClOutcome SetValue(ClNumber& x, double value);
  // Copy and Upload make to anew where it holds no number of this plan.
  ClOutcome Copy(const ClNumber& from, ClNumber& to);
  // to <- the array of a CPU plan of this layout (workBytes() bytes); from -> array.
  ClOutcome Upload(const double* array, ClNumber& to);
  ClOutcome Download(const ClNumber& from, double* array);

  // The operations of the CPU plan, with its bits. A number released, or made by a plan
  // of another size, is refused (BadNumber) before anything is enqueued.
  ClOutcome Square(ClNumber& x);
  ClOutcome Normalize(ClNumber& x, int32_t b, double scale);
  ClOutcome MergeNormErr();
  // The final conversion of a squared number into m digits (Plan::ToDigits), on the
  // host from the downloaded array: it runs once a test and its carries are exact
  // integers; the chain's maxErr is raised on the device as on the CPU.
  ClOutcome ToDigits(const ClNumber& x, int32_t b, int32_t* digits, float* err);
  ClOutcome Forward(const ClNumber& x, ClNumber& transform);
  ClOutcome MultiplyByTransform(ClNumber& x, const ClNumber& transform);
  // a <- a*b through a transform of b in a scratch number of the plan; b may be a.
  // OutOfMemory only where the scratch number cannot be had, a unchanged; a failure
  // after that, memory refused included, is DeviceFailed.
  ClOutcome Multiply(ClNumber& a, const ClNumber& b);
  ClOutcome NormalizeProduct(ClNumber& x, int32_t b, double scale);

  // The error figures, read from the device at the caller's request, or set.
  ClOutcome Errors(ErrorFigures* figures);
  ClOutcome ProductErrors(ErrorFigures* figures);
  ClOutcome SetErrors(const ErrorFigures& figures);
  ClOutcome ResetErrors() { return SetErrors(ErrorFigures{}); }
  ClOutcome SetProductErrors(const ErrorFigures& figures);

  // The host's view of the layout and weights: what the digit operations on a
  // downloaded array read (engine/digits.h).
  PlanView hostView() const;

  // The digit operations of engine/digits.h on the device, with their bits: only the
  // digits (4m bytes) or the one element edited cross to the host.
  // digits <- the m balanced digits of a normalised x (ArrayDigits).
  ClOutcome Digits(const ClNumber& x, int32_t* digits);
  // Every digit of x rounded and weighted again (ReweightDigits).
  ClOutcome Reweight(ClNumber& x);
  // Digit n (n < m) of a normalised x gets amount added (AddToDigit).
  ClOutcome AddToDigit(ClNumber& x, uint32_t n, int32_t amount);
  // The real part of element 0 gets amount added (Plan::AddToFirstElement).
  ClOutcome AddToFirstElement(ClNumber& x, double amount);

  // Whether every double of the number (spare elements included) is finite.
  ClOutcome IsFinite(const ClNumber& x, bool* finite);
  // The elements the normalisation's carries pass has run again since the plan was made
  // (read from the device): in all, and those its true pass ran one after another.
  ClOutcome CarryElements(uint64_t* elements, uint64_t* oneByOne);
  // Waits for everything enqueued; the outcome of the work.
  ClOutcome Finish();

  // The normalisation's chains: C chains of L elements (L * C = m/2), in blocks of G
  // chains for the carries.
  uint32_t chainLength() const { return chainLength_; }
  uint32_t chainCount() const { return chainCount_; }
  uint32_t chainBlock() const { return chainBlock_; }

 private:
  // One buffer, so that the host reads the figures in one call: normErr[2] (doubles at
  // bytes 0 and 8), maxErr (a float at byte 16), padded to 32 bytes, a fill's pattern.
  struct Figures {
    cl_mem mem = nullptr;
  };
  ClPlan() = default;
  ClOutcome Build(std::shared_ptr<ClDevice> device, Layout layout, uint64_t memoryLimit);
  ClOutcome Allocate(size_t bytes, cl_mem* mem);
  ClOutcome Launch(cl_kernel kernel, size_t global, size_t local, uint64_t bytes);
  ClOutcome RunRows(cl_kernel kernel, cl_mem array, const cl_mem* transform);
  ClOutcome ColumnsForward(cl_mem array);
  ClOutcome ColumnsInverse(cl_mem array);
  ClOutcome NormalizeInto(ClNumber& x, int32_t b, double scale, const Figures& figures);
  ClOutcome MergeInto(const Figures& figures);
  ClOutcome ReadFigures(const Figures& figures, ErrorFigures* out);
  ClOutcome WriteFigures(const ErrorFigures& figures, const Figures& into);
  // bytes at offset of buffer into host: a blocking read; from host: a fill, which copies
  // its pattern when enqueued, so the host does not wait (bytes: 1, 2, 4, ... 128).
  ClOutcome ReadBytes(cl_mem buffer, size_t offset, size_t bytes, void* host);
  ClOutcome FillBytes(cl_mem buffer, size_t offset, size_t bytes, const void* pattern);
  ClOutcome ForwardInPlace(cl_mem array);
  ClOutcome ProductInPlace(cl_mem array, cl_mem transform);
  // BadNumber for a number that holds no array of this plan's size.
  ClOutcome Check(const ClNumber& x, const char* what) const;

  std::shared_ptr<ClDevice> device_;
  Layout layout_{};
  uint32_t chainLength_ = 0, chainCount_ = 0, chainBlock_ = 0;
  uint64_t memoryLimit_ = 0;
  std::shared_ptr<uint64_t> bytesInUse_;
  ClCounts counts_;
  cl_command_queue queue_ = nullptr;
  // The host's tables (ToDigits reads the weights) and their device copies.
  std::vector<double> weights_;
  cl_mem rowSines_ = nullptr, columnSines_ = nullptr, rowTwiddles_ = nullptr, weightsMem_ = nullptr;
  // The normalisation's scratch: kept carries, carries out, true carries in, errors.
  cl_mem kept_ = nullptr, out_ = nullptr, carryIn_ = nullptr, blockOut_ = nullptr, chainErr_ = nullptr;
  cl_mem finiteFlag_ = nullptr, carryElements_ = nullptr;
  cl_mem digits_ = nullptr;  // m digits for Digits
  Figures chain_, product_;
  ClNumber productScratch_;
  cl_kernel rowSquare_ = nullptr, rowForward_ = nullptr, rowProduct_ = nullptr;
  cl_kernel columnForward_ = nullptr, columnInverse_ = nullptr;
  cl_kernel columnForwardBlock_ = nullptr, columnInverseBlock_ = nullptr;
  cl_kernel speculate_ = nullptr, blockCarries_ = nullptr, trueCarries_ = nullptr;
  cl_kernel apply_ = nullptr, finish_ = nullptr;
  cl_kernel merge_ = nullptr, finite_ = nullptr;
  cl_kernel arrayDigits_ = nullptr, reweight_ = nullptr;
  size_t rowGroup_ = 0, columnGroup_ = 0, finishGroup_ = 0;
};
