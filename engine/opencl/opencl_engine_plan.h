// The OpenCL plan behind the engine's seam (engine/plan.h): its numbers' stores are
// device buffers of a ClPlan, so that prp/ runs on it as on the CPU plan, with its bits.
// The step loop is engine/steps.h's, its failure test each step. Between steps the
// digits out, the reweighting, the digit edits and a small value set run on the device:
// only the digits, the element edited or nothing cross to the host; the hash, the
// final conversion and digits in run on the host with the CPU's code.
//
// The seam's operations return no outcome: the first OpenCL call that fails is kept
// (failure()), every later operation does nothing, and the plan then says what a test
// takes for a lost state: no number is finite, the error figures are infinite, the
// digits zero with an infinite error, a download out of memory. A failure is never
// taken for a result.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/opencl/opencl_plan.h"
#include "engine/plan.h"

class OpenClPlan final : public Plan {
 public:
  // The plan of layout on device; nullptr with *outcome said when it cannot be made.
  static std::unique_ptr<OpenClPlan> Create(std::shared_ptr<ClDevice> device, Layout layout,
                                            ClOutcome* outcome, uint64_t memoryLimit = 0);

  ClPlan& device() { return *cl_; }
  // The first failure of the device's work since the plan was made (ok() when none).
  const ClOutcome& failure() const { return failure_; }

  // The host's share (digits, a digit's fault, the hash) runs the CPU's plain code on
  // one thread; the steps run the device's kernels.
  KernelSet kernelSet() const override { return KernelSet::Sse3; }
  uint32_t threads() const override { return 1; }
  uint32_t threadsAsked() const override { return 1; }
  std::string kernelsName() const override { return "opencl"; }
  std::string deviceName() const override;
  std::string deviceFailure() const override;

  Allocation New(double seed, Number* number) override;
  void Set(Number& x, double value) override;
  void Copy(const Number& from, Number& to) override;
  void Square(Number& x) override;
  void Normalize(Number& x, int32_t b, double scale) override;
  void MergeNormErr() override;
  StepsRun Steps(Number& x, int32_t b, const ExponentBits& bits, uint32_t from, uint32_t to,
                 const StepHooks& hooks = {}) override;
  void ToDigits(const Number& x, int32_t b, int32_t* digits, float* err) override;
  void Forward(const Number& x, Number& transform) override;
  void MultiplyByTransform(Number& x, const Number& transform) override;
  Allocation Multiply(Number& a, const Number& b) override;
  void NormalizeProduct(Number& x, int32_t b, double scale) override;
  void Digits(const Number& x, int32_t* digits) const override;
  void SetDigits(Number& x, const int32_t* digits) override;
  void Reweight(Number& x) override;
  void AddToDigit(Number& x, uint32_t n, int32_t amount) override;
  void AddToFirstElement(Number& x, double amount) override;
  bool Finite(const Number& x) const override;
  uint64_t Hash(const Number& x) const override;
  Allocation Download(const Number& x, HostArray* host) const override;
  void Upload(const HostArray& host, Number& x) override;
  ErrorFigures errors() const override;
  void SetErrors(const ErrorFigures& figures) override;
  ErrorFigures productErrors() const override;
  void SetProductErrors(const ErrorFigures& figures) override;

 private:
  struct StepOps;
  explicit OpenClPlan(Layout layout) : Plan(layout) {}
  // Keeps the first failure; true while there is none.
  bool Keep(const ClOutcome& outcome) const;
  bool Failed() const { return !failure_.ok(); }
  // x's array on the host, or false (a failure kept).
  bool Fetch(const Number& x, HostArray* host) const;
  void Put(const HostArray& host, Number& x);

  std::unique_ptr<ClPlan> cl_;
  mutable ClOutcome failure_;
};
