// The two-pass layout's transform: the length-N = N1*N2 transform as N2-point column
// transforms, a twiddle by e^(-2*pi*i*n1*k2/N) and N1-point row transforms.
#pragma once

#include <cstdint>

#include "engine/plan_view.h"

// Stripes of the passes shared among the workers (kMinSharedElements) on threads
// threads: one a thread, of adjacent column groups or adjacent rows (stripes.h).
uint32_t ColumnTasks(uint32_t N1, uint32_t threads);
uint32_t RowTasks(uint32_t N2, uint32_t threads);

// The square and the product share one schedule (two_pass.cpp); none touches the spare
// elements. Square: element n <- N * conj((V*V cyclic)[n]) over the whole array.
// Forward: array <- its forward transform (columns forward, rows twiddled and forward),
// as MultiplyTwoPass keeps it. Multiply: array <- N * conj of the cyclic convolution of
// its number and the one whose forward transform is transform, unscaled.
void SquareTwoPass(const PlanView& view, double* array);
void ForwardTwoPass(const PlanView& view, double* array);
void MultiplyTwoPass(const PlanView& view, double* array, const double* transform);
