// The CPU back end's plan of one m: its tables (row sines, column sines, weights, row
// twiddles, each sized for its layout), its kernel table, chosen once, and its worker
// threads, owned or lent; the error figures of the chain it squares and of its products;
// and the arrays of its numbers, in the layout of engine/layout.h, which a download
// copies as they are. Several plans, of the same m or of others, live side by side and
// give the bits each gives alone.
//
// Beside the operations on numbers it keeps those on its arrays themselves, which the
// engine's tests and benchmarks drive directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/digits.h"
#include "engine/multiply.h"
#include "engine/normalize.h"
#include "engine/plan.h"

// An array of a plan, released by AlignedFree.
struct ArrayDeleter {
  void operator()(double* p) const { AlignedFree(p); }
};
using WorkArray = std::unique_ptr<double, ArrayDeleter>;

class CpuPlan final : public Plan {
 public:
  // As Plan::Create, on the CPU.
  static std::unique_ptr<CpuPlan> Create(uint32_t m, const PlanConfig& config);
  static std::unique_ptr<CpuPlan> Create(Layout layout, const PlanConfig& config);
  ~CpuPlan() override;

  const PlanView& view() const { return view_; }
  KernelSet kernelSet() const override { return view_.kernels->set; }
  uint32_t threads() const override;
  uint32_t threadsAsked() const override;

  // The array of a number of a CPU plan.
  static double* ArrayOf(Number& x);
  static const double* ArrayOf(const Number& x);

  // The operations on numbers (plan.h).
  Allocation New(double seed, Number* number) override;
  void Set(Number& x, double value) override;
  void Copy(const Number& from, Number& to) override { Copy(ArrayOf(from), ArrayOf(to)); }
  void Square(Number& x) override { Square(ArrayOf(x)); }
  void Normalize(Number& x, int32_t b, double scale) override {
    Normalize(ArrayOf(x), b, scale);
  }
  void MergeNormErr() override { ::MergeNormErr(&errors_); }
  StepsRun Steps(Number& x, int32_t b, const ExponentBits& bits, uint32_t from, uint32_t to,
                 const StepHooks& hooks = {}) override {
    return Steps(ArrayOf(x), b, bits, from, to, hooks);
  }
  void ToDigits(const Number& x, int32_t b, int32_t* digits, float* err) override {
    ToDigits(ArrayOf(x), b, digits, err);
  }
  void Forward(const Number& x, Number& transform) override {
    Forward(ArrayOf(x), ArrayOf(transform));
  }
  void MultiplyByTransform(Number& x, const Number& transform) override {
    MultiplyByTransform(ArrayOf(x), ArrayOf(transform));
  }
  Allocation Multiply(Number& a, const Number& b) override {
    return Multiply(ArrayOf(a), ArrayOf(b)) ? Allocation::Made : Allocation::OutOfMemory;
  }
  void NormalizeProduct(Number& x, int32_t b, double scale) override {
    NormalizeProduct(ArrayOf(x), b, scale);
  }
  void Digits(const Number& x, int32_t* digits) const override {
    ArrayDigits(view_, ArrayOf(x), digits);
  }
  void SetDigits(Number& x, const int32_t* digits) override {
    ::SetDigits(view_, ArrayOf(x), digits);
  }
  void Reweight(Number& x) override { ReweightDigits(view_, ArrayOf(x)); }
  void AddToDigit(Number& x, uint32_t n, int32_t amount) override {
    ::AddToDigit(view_, ArrayOf(x), n, amount);
  }
  void AddToFirstElement(Number& x, double amount) override { ArrayOf(x)[1] += amount; }
  bool Finite(const Number& x) const override;
  uint64_t Hash(const Number& x) const override;
  Allocation Download(const Number& x, HostArray* host) const override;
  void Upload(const HostArray& host, Number& x) override;
  ErrorFigures errors() const override { return errors_; }
  void SetErrors(const ErrorFigures& figures) override { errors_ = figures; }
  ErrorFigures productErrors() const override { return productErrors_; }
  void SetProductErrors(const ErrorFigures& figures) override { productErrors_ = figures; }

  // The same on the plan's arrays. NewArray: 64-byte aligned, workBytes() long, (0, seed)
  // in element 0 and zeros elsewhere; nullptr when memory cannot be had.
  WorkArray NewArray(double seed) const;
  // The figures themselves, which the operations on arrays raise.
  ErrorFigures& figures() { return errors_; }
  ErrorFigures& productFigures() { return productErrors_; }
  // One squaring: the single-pass square in one row, the two-pass square else.
  void Square(double* array) const;
  void Normalize(double* array, int32_t b, const double& scale) {
    ::Normalize(view_, &errors_, array, b, scale);
  }
  StepsRun Steps(double* array, int32_t b, const ExponentBits& bits, uint32_t from,
                 uint32_t to, const StepHooks& hooks = {});
  void ToDigits(const double* array, int32_t b, int32_t* digits, float* err) {
    ::ToDigits(view_, &errors_, array, b, digits, err);
  }
  void Copy(const double* from, double* to) const;
  // The forward transform of array in a new array; nullptr when memory cannot be had.
  WorkArray Forward(const double* array) const;
  void Forward(const double* array, double* transform) const {
    ForwardArray(view_, array, transform);
  }
  void MultiplyByTransform(double* array, const double* transform) const {
    ::MultiplyByTransform(view_, array, transform);
  }
  // False, a unchanged, when memory for the scratch cannot be had.
  bool Multiply(double* a, const double* b);
  void NormalizeProduct(double* array, int32_t b, const double& scale) {
    ::Normalize(view_, &productErrors_, array, b, scale);
    ::MergeNormErr(&productErrors_);
  }

 private:
  explicit CpuPlan(Layout layout) : Plan(layout) {}
  bool Build(Layout layout, const PlanConfig& config);

  PlanView view_{};
  double* rowSines_ = nullptr;
  double* rowSplitSines_ = nullptr;
  double* columnSines_ = nullptr;
  double* weights_ = nullptr;
  double* chainWeights_ = nullptr;
  double* rowTwiddles_ = nullptr;
  double* normalizeScratch_ = nullptr;  // the shared normalisation's room
  std::unique_ptr<WorkerPool> ownPool_;
  WorkerPool* pool_ = nullptr;    // owned or lent; view_.pool from kMinSharedElements
  uint32_t threadsAsked_ = 1;     // without a pool
  ErrorFigures errors_;
  WorkArray productScratch_;
  ErrorFigures productErrors_;
};
