// The plan of one m on a back end: what the test asks of the engine, whichever back end
// computes (the CPU's, engine/cpu_plan.h). Its numbers are handles to storage the plan
// keeps; the host reads them only through the plan's operations: digits in and out,
// finiteness, a hash, and a download into the CPU layout (a checkpoint's array), which
// an upload takes back, so that a state moves between back ends unchanged. The steps of
// the exponentiation run behind the plan (Steps), and the error figures are kept and
// merged there; the host reads them at its pauses.
//
// Products take the squaring's path: the forward transform of one number kept in a
// number of the plan, the pointwise product in place of the row square, the inverse
// and the same normalisation (engine/multiply.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/host_array.h"
#include "engine/kernels.h"
#include "engine/layout.h"
#include "engine/plan_view.h"
#include "engine/steps.h"
#include "engine/workers.h"

class Plan;

// A device beside the CPU that plans are made on (engine/device.h), opened once and
// shared by every plan on it.
class PlanDevice {
 public:
  virtual ~PlanDevice() = default;
  // "opencl:P:D NAME", as the records name it.
  virtual const std::string& tag() const = 0;
  // The plan of layout on the device; nullptr with *why when the device cannot make it
  // (its memory, a failed call).
  virtual std::unique_ptr<Plan> CreatePlan(Layout layout, std::string* why) = 0;
};

// What the caller chooses for a plan.
struct PlanConfig {
  KernelSet kernelSet = KernelSet::Sse3;
  // Threads for the two-pass layout, the caller included; one row is too short to share,
  // and the plan starts none below kMinSharedElements.
  uint32_t threads = 1;
  // Workers lent by the caller (used in place of threads of the plan's own); it must
  // outlive the plan and serve one plan at a time.
  WorkerPool* pool = nullptr;
  // The device the plan runs on; none: the CPU, with the kernel set and threads above.
  std::shared_ptr<PlanDevice> device = nullptr;
};

// What a back end keeps of one number (the CPU plan's array, a device buffer).
class NumberStore {
 public:
  virtual ~NumberStore() = default;
};

// A number of a plan: a handle to its store, which only the plan that made it reads or
// writes. It moves and never copies (Plan::Copy copies values); its store goes with it.
class Number {
 public:
  Number() = default;

 private:
  friend class Plan;
  std::unique_ptr<NumberStore> store_;
};

class Plan {
 public:
  // The plan for m (a power of two, kMinExponent <= m <= kLargestExponent) in its
  // default layout, or in a given one (rowLength * rowCount = m/2, rowLength a power
  // of two 16 ... 2048 and a multiple of 16 in two passes, rowCount 1 or 4 ... 2048),
  // on the CPU or config's device. nullptr when memory cannot be had or the device
  // cannot make it (*deviceFailure, when given, then holds the device's reason; it
  // stays empty for the host's memory); nothing is left allocated then.
  static std::unique_ptr<Plan> Create(uint32_t m, const PlanConfig& config,
                                      std::string* deviceFailure = nullptr);
  static std::unique_ptr<Plan> Create(Layout layout, const PlanConfig& config,
                                      std::string* deviceFailure = nullptr);
  virtual ~Plan() = default;
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  Layout layout() const { return layout_; }
  uint32_t m() const { return 2 * layout_.rowLength * layout_.rowCount; }
  // Bytes of a number in the CPU layout: a download's, a checkpoint's array.
  size_t workBytes() const { return WorkBytes(layout_); }
  virtual KernelSet kernelSet() const = 0;
  // The plan's threads, the caller included: those of its pool, below threadsAsked()
  // when the system refused some; a two-pass plan below kMinSharedElements starts none
  // and counts the ones asked for, which its caller alone stands in for. 1 for one row.
  virtual uint32_t threads() const = 0;
  virtual uint32_t threadsAsked() const = 0;
  // What computes the steps, as the records and -b name it: the kernels ("sse3",
  // "avx2", "avx512", "opencl") and the device ("cpu", "opencl:P:D NAME").
  virtual std::string kernelsName() const { return KernelSetName(kernelSet()); }
  virtual std::string deviceName() const { return "cpu"; }
  // The first failure of the plan's device, empty while there is none; once there,
  // every number of the plan is lost (not finite, infinite figures), never a result.
  virtual std::string deviceFailure() const { return {}; }

  // A new number holding seed (the element (0, seed) of the CPU layout, the value seed
  // for a normalised one); OutOfMemory, *number untouched, when memory cannot be had.
  virtual Allocation New(double seed, Number* number) = 0;
  // x <- the small value value, as New leaves it.
  virtual void Set(Number& x, double value) = 0;
  // to <- from.
  virtual void Copy(const Number& from, Number& to) = 0;

  // One squaring, left unscaled for the normalisation.
  virtual void Square(Number& x) = 0;
  // Unweights, scales (2/m, or 4/m to also double), rounds, carries modulo b^m+1 and
  // reweights x, raising the chain's normErr; MergeNormErr then raises its maxErr.
  virtual void Normalize(Number& x, int32_t b, double scale) = 0;
  virtual void MergeNormErr() = 0;
  // Steps from, from-1, ..., to on x, a number in base b, reading the step's bit of bits
  // (nothing when from < to): per step one squaring, the normalisation (by the scale
  // times hooks.base where the bit is set), the merge of the error figure, the periodic
  // hook where its mask says, one read of the stop flag. Steps are numbered from 1:
  // step 0, the final squaring of a test, has no normalisation of its own (ToDigits
  // performs it), so a to of 0 runs down to step 1.
  virtual StepsRun Steps(Number& x, int32_t b, const ExponentBits& bits, uint32_t from,
                         uint32_t to, const StepHooks& hooks = {}) = 0;
  // The final conversion of a squared x into m signed digits (base b, least significant
  // first, not yet reduced to 0 ... b-1); *err and the chain's maxErr receive the
  // chain's largest rounding error.
  virtual void ToDigits(const Number& x, int32_t b, int32_t* digits, float* err) = 0;

  // transform <- the forward transform of x, kept for products with it.
  virtual void Forward(const Number& x, Number& transform) = 0;
  // x <- x times the number whose forward transform transform holds, unscaled.
  virtual void MultiplyByTransform(Number& x, const Number& transform) = 0;
  // a <- a*b, unscaled, through a transform of b in a scratch number of the plan (made
  // on first use); OutOfMemory, a unchanged, when memory cannot be had. b may be a.
  virtual Allocation Multiply(Number& a, const Number& b) = 0;
  // Normalize of a product with the products' own figures, merged into their maxErr;
  // the chain's figures stay as the squarings leave them.
  virtual void NormalizeProduct(Number& x, int32_t b, double scale) = 0;

  // The m digits of a normalised x, least significant first, balanced, not reduced
  // (engine/digits.h ArrayDigits).
  virtual void Digits(const Number& x, int32_t* digits) const = 0;
  // x <- the number of m balanced digits (as Digits gives them).
  virtual void SetDigits(Number& x, const int32_t* digits) = 0;
  // Every digit of x rounded to its integer and weighted again: a genuine number keeps
  // its bits, one uploaded with digits off their integers gets the state they name.
  virtual void Reweight(Number& x) = 0;
  // Digit n (0 ... m-1) of a normalised x gets amount added, x left a valid state of
  // another value: the fault a test injects.
  virtual void AddToDigit(Number& x, uint32_t n, int32_t amount) = 0;
  // The real part of element 0 of an unnormalised x gets amount added: the rounding
  // excursion a test injects into a product before its normalisation.
  virtual void AddToFirstElement(Number& x, double amount) = 0;
  // False when x holds a NaN or an infinity.
  virtual bool Finite(const Number& x) const = 0;
  // ArrayHash (engine/array_hash.h) of x in the CPU layout.
  virtual uint64_t Hash(const Number& x) const = 0;

  // *host <- x in the CPU layout, workBytes() bytes; OutOfMemory, *host untouched,
  // when memory cannot be had.
  virtual Allocation Download(const Number& x, HostArray* host) const = 0;
  // x <- host, an array of workBytes() bytes in the CPU layout.
  virtual void Upload(const HostArray& host, Number& x) = 0;

  // The error figures of the plan's chain (Normalize, MergeNormErr, Steps and ToDigits
  // raise them) and of its products (NormalizeProduct, the steps with productFigures).
  virtual ErrorFigures errors() const = 0;
  virtual void SetErrors(const ErrorFigures& figures) = 0;
  void ResetErrors() { SetErrors(ErrorFigures{}); }
  virtual ErrorFigures productErrors() const = 0;
  virtual void SetProductErrors(const ErrorFigures& figures) = 0;

 protected:
  explicit Plan(Layout layout) : layout_(layout) {}
  // A back end's own store of a number it made.
  template <class Store>
  static Store& StoreOf(Number& x) {
    return static_cast<Store&>(*x.store_);
  }
  template <class Store>
  static const Store& StoreOf(const Number& x) {
    return static_cast<const Store&>(*x.store_);
  }
  static void Hold(Number* x, std::unique_ptr<NumberStore> store) { x->store_ = std::move(store); }

 private:
  Layout layout_;
};
