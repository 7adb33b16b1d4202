// Normalisation after each squaring or product, and the error figure of the chain.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/plan_view.h"

// Unweights, scales (2/m, or 4/m to also double), rounds, carries modulo b^m+1 and
// reweights the array in place; raises errors->normErr. Runs the view's kernels and
// workers, and gives the bits of NormalizeScalar (reference.h).
void Normalize(const PlanView& view, ErrorFigures* errors, double* array, int32_t b,
               const double& scale);

// The room the normalisation shared by view's workers needs (view.normalizeScratch);
// 0 where the caller normalises alone.
size_t NormalizeScratchDoubles(const PlanView& view);

// maxErr <- max(maxErr, float(normErr[1]), float(normErr[0])), strictly greater wins;
// a NaN wins too, so that the guard sees it.
void MergeNormErr(ErrorFigures* errors);
