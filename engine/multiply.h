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

#include "engine/plan_view.h"

// transform <- the forward transform of array (both arrays of the view's layout; array
// is only read). In two passes: columns forward, rows twiddled and forward.
void ForwardArray(const PlanView& view, const double* array, double* transform);
// array <- N * conj of the cyclic convolution of array's number and the one whose
// forward transform is kept in transform, unscaled (as a square is left). In two passes
// each row is twiddled, forward, finished and twiddled back in one visit between the
// column passes. The spare elements are not touched.
void MultiplyByTransform(const PlanView& view, double* array, const double* transform);
