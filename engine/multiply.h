// Products modulo b^m+1 in the squaring's representation. The square's row is split in
// two: the forward part (radix-4 decimation in frequency to digit-reversed order, the
// last length-4 transform included) and the finishing part (the pointwise conjugated
// product with another number's forward transform, then decimation in time back to
// natural order). Forward transform, product and inverse give n * conj of the cyclic
// convolution, unscaled, as the square gives n * conj of the self-convolution; the same
// Normalize (2/m, or 4/m to also double) brings the product to digits.
//
// The pointwise product conj(y*t) is formed as (-(y.re t.im + y.im t.re),
// (y.re + y.im)(t.re - t.im) - (y.im t.re - y.re t.im)): for t = y these are the
// square's operations, so a number times itself gives the square's bits.
#pragma once

#include <cstdint>

#include "engine/engine.h"

// One row of n elements (16 <= n <= 2048, a power of two), sines: the sine table for n,
// split: its split copy (BuildSplitSines), both as RowKernelSines gives them.
// Forward: z <- the forward transform in the order the finishing part reads.
// Finish: z (a forward transform) <- n * conj of the cyclic convolution of the two
// numbers whose forward transforms are z and t. t is only read.
void ForwardRowScalar(const double* sines, uint32_t n, double* z);
void ForwardRow(const double* sines, uint32_t n, double* z);
void ForwardRowAvx2(const double* split, uint32_t n, double* z);
void FinishRowScalar(const double* sines, uint32_t n, double* z, const double* t);
void FinishRow(const double* sines, uint32_t n, double* z, const double* t);
void FinishRowAvx2(const double* split, uint32_t n, double* z, const double* t);

// The row kernels of one set; all sets give the scalar form's bits.
struct ProductKernels {
  void (*forwardRow)(const double* sines, uint32_t n, double* z);
  void (*finishRow)(const double* sines, uint32_t n, double* z, const double* t);
};
const ProductKernels& ProductKernelsOf(KernelSet set);

// transform <- the forward transform of array (both arrays of the view's layout; array
// is only read). In two passes: columns forward, rows twiddled and forward.
void ForwardArray(const PlanView& view, const double* array, double* transform);
void ForwardArrayScalar(const PlanView& view, const double* array, double* transform);
// array <- N * conj of the cyclic convolution of array's number and the one whose
// forward transform is kept in transform, unscaled (as SquareArray leaves a square).
// In two passes each row is twiddled, forward, finished and twiddled back in one visit
// between the column passes. The spare elements are not touched.
void MultiplyByTransform(const PlanView& view, double* array, const double* transform);
void MultiplyByTransformScalar(const PlanView& view, double* array, const double* transform);

// The m digits of a normalised array (a number between operations), least significant
// first: element n unweighted and rounded, a_n from the real part, a_(n+M) from the
// imaginary part. Balanced, not reduced: ReduceDigits brings them to 0 ... b-1.
void ArrayDigits(const PlanView& view, const double* array, int32_t* digits);
