// Products in the single-pass and two-pass layouts: the square's passes split at the
// middle, the pointwise conjugated product in place of the square. This file holds the
// SSE3 row kernels (single_pass_body.h; the scalar references are single_pass.cpp's)
// and the array-level products.
// Elements are (im, re) pairs; w(g, e) is entry e of group g of the row sine table,
// used conjugated.
#include "engine/multiply.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/column_stripes.h"
#include "engine/complex.h"
#include "engine/single_pass_body.h"

void ForwardRow(const double* table, uint32_t n, double* z) {
  singlepass::Row<V2, singlepass::Part::kForward>(table, n, z, nullptr);
}

void FinishRow(const double* table, uint32_t n, double* z, const double* t) {
  singlepass::Row<V2, singlepass::Part::kFinish>(table, n, z, t);
}

const ProductKernels& ProductKernelsOf(KernelSet set) {
  static const ProductKernels kSse3 = {ForwardRow, FinishRow};
  static const ProductKernels kAvx2 = {ForwardRowAvx2, FinishRowAvx2};
  return set == KernelSet::Avx2 ? kAvx2 : kSse3;
}

namespace {

// One product's share-out, as the two-pass square's: column groups in stripes, rows in
// contiguous ranges.
struct ProductJob {
  const PlanView* view;
  const ProductKernels* product;
  double* array;
  const double* transform;
  uint32_t N1, N2, rowTasks, stripes;
  ColumnStripes columns;
  uint32_t FirstRow(uint32_t t) const {
    return static_cast<uint32_t>(uint64_t{N2} * t / rowTasks);
  }
  double* Row(double* a, uint32_t r) const { return a + 2 * size_t{r} * (N1 + 4); }
};

void ForwardColumnsTask(void* ctx, uint32_t t) {
  ProductJob& j = *static_cast<ProductJob*>(ctx);
  j.columns.Take(t, [&](uint32_t g) {
    j.view->kernels->columnForward(j.view->columnSines, j.array + 8 * size_t{g}, j.N2, j.N1 + 4);
  });
}

void InverseColumnsTask(void* ctx, uint32_t t) {
  ProductJob& j = *static_cast<ProductJob*>(ctx);
  j.columns.Take(t, [&](uint32_t g) {
    j.view->kernels->columnInverse(j.view->columnSines, j.array + 8 * size_t{g}, j.N2, j.N1 + 4);
  });
}

// A column pass over the job's array on the workers.
void ColumnPass(WorkerPool* pool, ProductJob* job, void (*task)(void*, uint32_t)) {
  job->columns.Reset(job->N1 / 4, job->stripes);
  ParallelFor(pool, job->stripes, task, job);
}

// Row r twiddled (not row 0) and forward.
void ForwardRowsTask(void* ctx, uint32_t t) {
  const ProductJob& j = *static_cast<const ProductJob*>(ctx);
  for (uint32_t r = j.FirstRow(t); r < j.FirstRow(t + 1); ++r) {
    double* row = j.Row(j.array, r);
    const uint32_t offset = r * (j.N1 / 16 + 16);
    if (offset != 0) j.view->kernels->multiplyRowTwiddles(j.N1, offset, row, j.view->rowTwiddles);
    j.product->forwardRow(RowKernelSines(*j.view), j.N1, row);
  }
}

// Row r twiddled, forward, finished with the kept row and twiddled back in one visit.
void ProductRowsTask(void* ctx, uint32_t t) {
  const ProductJob& j = *static_cast<const ProductJob*>(ctx);
  const Kernels& k = *j.view->kernels;
  const double* twiddles = j.view->rowTwiddles;
  for (uint32_t r = j.FirstRow(t); r < j.FirstRow(t + 1); ++r) {
    double* row = j.Row(j.array, r);
    const double* kept = j.transform + 2 * size_t{r} * (j.N1 + 4);
    const uint32_t offset = r * (j.N1 / 16 + 16);
    if (offset != 0) k.multiplyRowTwiddles(j.N1, offset, row, twiddles);
    j.product->forwardRow(RowKernelSines(*j.view), j.N1, row);
    j.product->finishRow(RowKernelSines(*j.view), j.N1, row, kept);
    if (offset != 0) k.multiplyRowTwiddles(j.N1, offset, row, twiddles);
  }
}

void SetUpJob(ProductJob* job, const PlanView& view, double* array, const double* transform,
              WorkerPool** pool) {
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount;
  *pool = N1 * N2 < kMinSharedTwoPassElements ? nullptr : view.pool;
  const uint32_t threads = ThreadsOf(*pool);
  job->view = &view;
  job->product = &ProductKernelsOf(view.kernels->set);
  job->array = array;
  job->transform = transform;
  job->N1 = N1;
  job->N2 = N2;
  job->rowTasks = RowTasks(N2, threads);
  job->stripes = ColumnTasks(N1, threads);
}

}  // namespace

void ForwardArray(const PlanView& view, const double* array, double* transform) {
  std::memcpy(transform, array, WorkBytes(view.layout));
  if (view.layout.rowCount == 1) {
    ProductKernelsOf(view.kernels->set)
        .forwardRow(RowKernelSines(view), view.layout.rowLength, transform);
    return;
  }
  WorkerPool* pool;
  ProductJob job;
  SetUpJob(&job, view, transform, nullptr, &pool);
  ColumnPass(pool, &job, ForwardColumnsTask);
  ParallelFor(pool, job.rowTasks, ForwardRowsTask, &job);
}

void MultiplyByTransform(const PlanView& view, double* array, const double* transform) {
  if (view.layout.rowCount == 1) {
    const ProductKernels& k = ProductKernelsOf(view.kernels->set);
    k.forwardRow(RowKernelSines(view), view.layout.rowLength, array);
    k.finishRow(RowKernelSines(view), view.layout.rowLength, array, transform);
    return;
  }
  WorkerPool* pool;
  ProductJob job;
  SetUpJob(&job, view, array, transform, &pool);
  ColumnPass(pool, &job, ForwardColumnsTask);
  ParallelFor(pool, job.rowTasks, ProductRowsTask, &job);
  ColumnPass(pool, &job, InverseColumnsTask);
}

namespace {

// z <- its forward transform in place: columns forward, rows twiddled and forward.
void ForwardInPlaceScalar(const PlanView& view, double* z) {
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount, S = N1 + 4;
  if (N2 > 1) {
    for (uint32_t g = 0; g < N1 / 4; ++g) {
      ColumnForwardScalar(view.columnSines, z + 8 * size_t{g}, N2, S);
    }
  }
  for (uint32_t r = 0; r < N2; ++r) {
    double* row = z + 2 * size_t{r} * S;
    const uint32_t offset = r * (N1 / 16 + 16);
    if (offset != 0) MultiplyRowTwiddlesScalar(N1, offset, row, view.rowTwiddles);
    ForwardRowScalar(view.rowSines, N1, row);
  }
}

}  // namespace

void ForwardArrayScalar(const PlanView& view, const double* array, double* transform) {
  std::memcpy(transform, array, WorkBytes(view.layout));
  ForwardInPlaceScalar(view, transform);
}

// Rows are independent between the column passes: all forward first, then each
// finished and twiddled back, gives the bits of one visit per row.
void MultiplyByTransformScalar(const PlanView& view, double* array, const double* transform) {
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount, S = N1 + 4;
  ForwardInPlaceScalar(view, array);
  for (uint32_t r = 0; r < N2; ++r) {
    double* row = array + 2 * size_t{r} * S;
    const uint32_t offset = r * (N1 / 16 + 16);
    FinishRowScalar(view.rowSines, N1, row, transform + 2 * size_t{r} * S);
    if (offset != 0) MultiplyRowTwiddlesScalar(N1, offset, row, view.rowTwiddles);
  }
  if (N2 > 1) {
    for (uint32_t g = 0; g < N1 / 4; ++g) {
      ColumnInverseScalar(view.columnSines, array + 8 * size_t{g}, N2, S);
    }
  }
}

void ArrayDigits(const PlanView& view, const double* array, int32_t* digits) {
  const double* w = view.weights;
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount;
  const uint32_t M = N1 * N2;
  for (uint32_t k = 0; k < N2; ++k) {
    const double* row = array + 2 * size_t{k} * (N1 + 4);
    const double sk = w[2 * (N1 + k)], ck = w[2 * (N1 + k) + 1];
    for (uint32_t j = 0; j < N1; ++j) {
      const double sj = w[2 * j], cj = w[2 * j + 1];
      // W_n = coarse k times fine j; the digits are Z * W.
      const double s = ck * sj + sk * cj, c = ck * cj - sk * sj;
      const double z1 = row[2 * j], z2 = row[2 * j + 1];
      const uint32_t n = k * N1 + j;
      digits[n] = static_cast<int32_t>(std::nearbyint(c * z2 - s * z1));
      digits[n + M] = static_cast<int32_t>(std::nearbyint(s * z2 + c * z1));
    }
  }
}
