// The product's row kernels on two-lane vectors, SSE3 (single_pass_body.h): the
// square's passes split at the middle, the pointwise conjugated product in place of the
// square.
#include "engine/complex.h"
#include "engine/kernels.h"
#include "engine/single_pass_body.h"

void ForwardRow(const double* table, uint32_t n, double* z) {
  singlepass::Row<V2, singlepass::Part::kForward>(table, n, z, nullptr);
}

void FinishRow(const double* table, uint32_t n, double* z, const double* t) {
  singlepass::Row<V2, singlepass::Part::kFinish>(table, n, z, t);
}
