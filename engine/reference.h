// The scalar reference forms: one element at a time, the formulas of the kernels
// written out plainly. Every SSE3 and AVX2 form gives their bits; tests and benchmarks
// compare against them, and the program never runs them.
#pragma once

#include <cstdint>

#include "engine/plan_view.h"

// The row, twiddle and column kernels (kernels.h); sines: the sine table for n or N2.
void SquareSinglePassScalar(const double* sines, uint32_t n, double* data);
void ForwardRowScalar(const double* sines, uint32_t n, double* z);
void FinishRowScalar(const double* sines, uint32_t n, double* z, const double* t);
void MultiplyRowTwiddlesScalar(uint32_t N1, uint32_t offset, double* row, const double* table);
void ColumnForwardScalar(const double* sines, double* base, uint32_t N2, uint32_t S);
void ColumnInverseScalar(const double* sines, double* base, uint32_t N2, uint32_t S);

// The array operations (two_pass.h, multiply.h, normalize.h) on the view's tables.
void SquareTwoPassScalar(const PlanView& view, double* array);
void ForwardArrayScalar(const PlanView& view, const double* array, double* transform);
void MultiplyByTransformScalar(const PlanView& view, double* array, const double* transform);
void NormalizeScalar(const PlanView& view, ErrorFigures* errors, double* array, int32_t b,
                     const double& scale);
