// The two-pass schedule (two_pass.h), one for the square and the product: the forward
// column pass, each row's work in one visit (row 0 has no twiddle), then the inverse
// column pass. The rows are squared (or multiplied) where they lie; the conjugated
// result lets the same-signed column transform serve as the inverse. Rows are
// independent and so are groups of four columns: the workers share them out in
// stripes, a thread's own first (stripes.h), each computed exactly as on one thread,
// whoever takes it.
#include "engine/two_pass.h"

#include <algorithm>

#include "engine/stripes.h"

namespace {

// What a row gets between the column passes: twiddled, then squared, forward, or
// forward and finished with the kept row; twiddled back after a square or a product.
enum class RowWork { kSquare, kForward, kProduct };

// One operation's share-out: column groups and rows in stripes.
struct TwoPassJob {
  const PlanView* view;
  double* array;
  const double* transform;  // the kept forward transform of a product
  uint32_t N1, N2;
  Stripes columns, rows;
};

void ForwardColumnsTask(void* ctx, uint32_t, uint32_t thread) {
  TwoPassJob& j = *static_cast<TwoPassJob*>(ctx);
  j.columns.Take(thread, [&](uint32_t g) {
    j.view->kernels->columnForward(j.view->columnSines, j.array + 8 * size_t{g}, j.N2, j.N1 + 4);
  });
}

void InverseColumnsTask(void* ctx, uint32_t, uint32_t thread) {
  TwoPassJob& j = *static_cast<TwoPassJob*>(ctx);
  j.columns.Take(thread, [&](uint32_t g) {
    j.view->kernels->columnInverse(j.view->columnSines, j.array + 8 * size_t{g}, j.N2, j.N1 + 4);
  });
}

// The rows a thread takes. The square takes the twiddled row square, whose AVX2 form
// folds the second twiddle into its last pass.
template <RowWork W>
void RowsTask(void* ctx, uint32_t, uint32_t thread) {
  TwoPassJob& j = *static_cast<TwoPassJob*>(ctx);
  const Kernels& k = *j.view->kernels;
  const double* sines = RowKernelSines(*j.view);
  const double* twiddles = j.view->rowTwiddles;
  j.rows.Take(thread, [&](uint32_t r) {
    double* row = j.array + 2 * size_t{r} * (j.N1 + 4);
    const uint32_t offset = r * (j.N1 / 16 + 16);
    if constexpr (W == RowWork::kSquare) {
      if (offset != 0) {
        k.squareTwiddledRow(sines, j.N1, row, twiddles + 2 * size_t{offset});
      } else {
        k.squareRow(sines, j.N1, row);
      }
    } else {
      if (offset != 0) k.multiplyRowTwiddles(j.N1, offset, row, twiddles);
      k.forwardRow(sines, j.N1, row);
      if constexpr (W == RowWork::kProduct) {
        k.finishRow(sines, j.N1, row, j.transform + 2 * size_t{r} * (j.N1 + 4));
        if (offset != 0) k.multiplyRowTwiddles(j.N1, offset, row, twiddles);
      }
    }
  });
}

// The forward column pass, the rows, and but for the forward transform alone the
// inverse column pass.
template <RowWork W>
void RunTwoPass(const PlanView& view, double* array, const double* transform) {
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount;
  WorkerPool* pool = N1 * N2 < kMinSharedElements ? nullptr : view.pool;
  const uint32_t threads = ThreadsOf(pool);
  TwoPassJob job = {&view, array, transform, N1, N2, {}, {}};
  job.columns.Reset(N1 / 4, ColumnTasks(N1, threads));
  ParallelForByThread(pool, job.columns.Count(), ForwardColumnsTask, &job);
  job.rows.Reset(N2, RowTasks(N2, threads));
  ParallelForByThread(pool, job.rows.Count(), RowsTask<W>, &job);
  if constexpr (W != RowWork::kForward) {
    job.columns.Reset(N1 / 4, ColumnTasks(N1, threads));
    ParallelForByThread(pool, job.columns.Count(), InverseColumnsTask, &job);
  }
}

}  // namespace

uint32_t ColumnTasks(uint32_t N1, uint32_t threads) {
  return threads == 1 ? 1 : std::min(threads, N1 / 4);
}

uint32_t RowTasks(uint32_t N2, uint32_t threads) { return std::min(threads, N2); }

void SquareTwoPass(const PlanView& view, double* array) {
  RunTwoPass<RowWork::kSquare>(view, array, nullptr);
}

void ForwardTwoPass(const PlanView& view, double* array) {
  RunTwoPass<RowWork::kForward>(view, array, nullptr);
}

void MultiplyTwoPass(const PlanView& view, double* array, const double* transform) {
  RunTwoPass<RowWork::kProduct>(view, array, transform);
}
