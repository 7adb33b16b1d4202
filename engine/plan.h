// The plan of one m: its layout, its tables (row sines, column sines, weights, row
// twiddles, each sized for its layout), its kernel table, chosen once, and its worker
// threads, owned or lent; the error figures of the chain it squares; and the arrays of
// its numbers. Several plans, of the same m or of others, live side by side and give
// the bits each gives alone.
//
// Products (multiply.h) take the squaring's path: the forward transform of one number
// kept in an array of the plan, the pointwise product in place of the row square, the
// inverse and the same Normalize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/digits.h"
#include "engine/kernels.h"
#include "engine/layout.h"
#include "engine/multiply.h"
#include "engine/normalize.h"
#include "engine/plan_view.h"
#include "engine/workers.h"

// What the caller chooses for a plan.
struct PlanConfig {
  KernelSet kernelSet = KernelSet::Sse3;
  // Threads for the two-pass layout, the caller included; one row is too short to share,
  // and the plan starts none below kMinSharedElements.
  uint32_t threads = 1;
  // Workers lent by the caller (used in place of threads of the plan's own); it must
  // outlive the plan and serve one plan at a time.
  WorkerPool* pool = nullptr;
};

// An array of a plan, released by AlignedFree.
struct ArrayDeleter {
  void operator()(double* p) const { AlignedFree(p); }
};
using WorkArray = std::unique_ptr<double, ArrayDeleter>;

class Plan {
 public:
  // The plan for m (a power of two, kMinExponent <= m <= kLargestExponent) in its
  // default layout, or in a given one (rowLength * rowCount = m/2, rowLength a power
  // of two 16 ... 2048 and a multiple of 16 in two passes, rowCount 1 or 4 ... 2048).
  // nullptr when memory cannot be had; nothing is left allocated then.
  static std::unique_ptr<Plan> Create(uint32_t m, const PlanConfig& config);
  static std::unique_ptr<Plan> Create(Layout layout, const PlanConfig& config);
  ~Plan();
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;

  Layout layout() const { return view_.layout; }
  uint32_t m() const { return 2 * view_.layout.rowLength * view_.layout.rowCount; }
  // Bytes of one array of the plan.
  size_t workBytes() const { return WorkBytes(view_.layout); }
  const PlanView& view() const { return view_; }
  KernelSet kernelSet() const { return view_.kernels->set; }
  // The plan's threads, the caller included: those of its pool, below threadsAsked()
  // when the system refused some; a two-pass plan below kMinSharedElements starts none
  // and counts the ones asked for, which its caller alone stands in for. 1 for one row.
  uint32_t threads() const;
  uint32_t threadsAsked() const;

  // A new array, 64-byte aligned, workBytes() long, holding (0, seed) in element 0 and
  // zeros elsewhere; nullptr when memory cannot be had.
  WorkArray NewArray(double seed) const;

  // The error figures of the plan's chain; Square, Normalize and ToDigits raise them.
  ErrorFigures& errors() { return errors_; }
  const ErrorFigures& errors() const { return errors_; }
  void ResetErrors() { errors_ = ErrorFigures{}; }

  // One squaring of an array of the plan: the single-pass square in one row, the
  // two-pass square else.
  void Square(double* array) const;
  // Normalize with the plan's weights, raising normErr; then the figure of the chain.
  void Normalize(double* array, int32_t b, const double& scale) {
    ::Normalize(view_, &errors_, array, b, scale);
  }
  void MergeNormErr() { ::MergeNormErr(&errors_); }
  // The final conversion of a squared array into m digits (see ToDigits).
  void ToDigits(const double* array, int32_t b, int32_t* digits, float* err) {
    ::ToDigits(view_, &errors_, array, b, digits, err);
  }

  // Products (engine/multiply.h), left unscaled as Square leaves a square. Copy: to
  // <- from, both arrays of the plan.
  void Copy(const double* from, double* to) const;
  // The forward transform of array, kept for products with it; nullptr when memory
  // cannot be had. The second form writes it into an array of the plan.
  WorkArray Forward(const double* array) const;
  void Forward(const double* array, double* transform) const {
    ForwardArray(view_, array, transform);
  }
  // array <- array times the number whose transform is kept in transform.
  void MultiplyByTransform(double* array, const double* transform) const {
    ::MultiplyByTransform(view_, array, transform);
  }
  // a <- a*b through a transform of b in a scratch array of the plan (made on first
  // use); false, a unchanged, when memory cannot be had. b may be a.
  bool Multiply(double* a, const double* b);
  // Normalize of a product with the products' own error figures, merged into their
  // maxErr; the chain's figures stay as the squarings leave them.
  void NormalizeProduct(double* array, int32_t b, const double& scale) {
    ::Normalize(view_, &productErrors_, array, b, scale);
    ::MergeNormErr(&productErrors_);
  }
  ErrorFigures& productErrors() { return productErrors_; }
  const ErrorFigures& productErrors() const { return productErrors_; }

 private:
  Plan() = default;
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
