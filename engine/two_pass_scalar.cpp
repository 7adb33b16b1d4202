// The scalar references of the array operations (reference.h): the row twiddles, the
// two-pass square, and the product's forward transform and product in either layout,
// each pass over the whole array in order, one element at a time.
#include <cstring>

#include "engine/reference.h"

// Element n1 = 16j + x of the row <- D * conj(C_j * F_x); element 0 unchanged.
// F_x is entry offset + x of table, C_j entry offset + 16 + j. N1 a multiple of 16.
void MultiplyRowTwiddlesScalar(uint32_t N1, uint32_t offset, double* row, const double* table) {
  const double* fine = table + 2 * size_t{offset};
  const double* coarse = fine + 32;
  for (uint32_t n1 = 1; n1 < N1; ++n1) {
    uint32_t j = n1 / 16, x = n1 % 16;
    double pIm, pRe;
    if (j == 0) {
      pIm = fine[2 * x];
      pRe = fine[2 * x + 1];
    } else if (x == 0) {
      pIm = coarse[2 * j];
      pRe = coarse[2 * j + 1];
    } else {
      double sc = coarse[2 * j], cc = coarse[2 * j + 1];
      double sf = fine[2 * x], cf = fine[2 * x + 1];
      pRe = cc * cf - sc * sf;
      pIm = cc * sf + sc * cf;
    }
    double* d = row + 2 * n1;
    double dIm = d[0], dRe = d[1];
    d[0] = dIm * pRe - dRe * pIm;
    d[1] = dRe * pRe + dIm * pIm;
  }
}

void SquareTwoPassScalar(const PlanView& view, double* array) {
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount;
  const double* rowTwiddles = view.rowTwiddles;
  const double* columnSines = view.columnSines;
  const uint32_t S = N1 + 4;
  for (uint32_t g = 0; g < N1 / 4; ++g) {
    ColumnForwardScalar(columnSines, array + 8 * size_t{g}, N2, S);
  }
  uint32_t offset = 0;
  for (uint32_t r = 0; r < N2; ++r) {
    double* row = array + 2 * size_t{r} * S;
    if (offset != 0) MultiplyRowTwiddlesScalar(N1, offset, row, rowTwiddles);
    SquareSinglePassScalar(view.rowSines, N1, row);
    if (offset != 0) MultiplyRowTwiddlesScalar(N1, offset, row, rowTwiddles);
    offset += N1 / 16 + 16;
  }
  for (uint32_t g = 0; g < N1 / 4; ++g) {
    ColumnInverseScalar(columnSines, array + 8 * size_t{g}, N2, S);
  }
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
