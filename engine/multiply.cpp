// Products in the single-pass and two-pass layouts (multiply.h): one row's forward and
// finishing parts, or the two-pass schedule the square runs with the product's rows.
#include "engine/multiply.h"

#include <cstring>

#include "engine/two_pass.h"

void ForwardArray(const PlanView& view, const double* array, double* transform) {
  std::memcpy(transform, array, WorkBytes(view.layout));
  if (view.layout.rowCount == 1) {
    view.kernels->forwardRow(RowKernelSines(view), view.layout.rowLength, transform);
  } else {
    ForwardTwoPass(view, transform);
  }
}

void MultiplyByTransform(const PlanView& view, double* array, const double* transform) {
  if (view.layout.rowCount == 1) {
    const Kernels& k = *view.kernels;
    k.forwardRow(RowKernelSines(view), view.layout.rowLength, array);
    k.finishRow(RowKernelSines(view), view.layout.rowLength, array, transform);
  } else {
    MultiplyTwoPass(view, array, transform);
  }
}
