// What the operations on arrays read of a plan (the layout, its tables, its kernels and
// its workers), and the error figures they raise. A plan hands out its own view; tests
// may point one at tables of their own.
#pragma once

#include <cstdint>

#include "engine/kernels.h"
#include "engine/layout.h"
#include "engine/workers.h"

// Arrays of this many elements and more share their passes (the two-pass square and
// product, the normalisation) among the workers; below, the hand-over costs more than
// it saves (measured), the caller runs them alone, and a plan starts no workers.
constexpr uint32_t kMinSharedElements = 16384;

struct PlanView {
  Layout layout;
  const double* rowSines;       // sine table for rowLength
  const double* rowSplitSines;  // rowSines split per pass (BuildSplitSines)
  const double* columnSines;    // sine table for rowCount; two-pass only
  const double* weights;        // weight table
  const double* chainWeights;   // its fine entries in the split chains' order; without it
                                // Normalize takes the two-lane chains
  const double* rowTwiddles;    // row twiddle table; two-pass only
  const Kernels* kernels;
  WorkerPool* pool;             // nullptr: the caller alone; used from kMinSharedElements
  // Room of NormalizeScratchDoubles(view) doubles for the normalisation shared by the
  // workers (normalize.h); nullptr: the caller normalises alone.
  double* normalizeScratch = nullptr;
};

// The table the view's row kernels read: rowSplitSines for the AVX2 and AVX-512 sets,
// else rowSines.
inline const double* RowKernelSines(const PlanView& view) {
  return view.kernels->set == KernelSet::Sse3 ? view.rowSines : view.rowSplitSines;
}

// The error figures of a chain of squarings.
struct ErrorFigures {
  // [0] largest rounding error of the first-double lane (upper digits), [1] of the
  // second-double lane (lower digits); only ever raised.
  alignas(16) double normErr[2] = {0.0, 0.0};
  float maxErr = 0.0f;  // largest rounding error of the chain
};
