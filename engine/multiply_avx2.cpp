// The product's row kernels on four-lane vectors (single_pass_body.h), as the AVX2
// square's passes split at the middle.
#include "engine/multiply.h"
#include "engine/v4.h"
#include "engine/single_pass_body.h"

void ForwardRowAvx2(const double* table, uint32_t n, double* z) {
  singlepass::Row<V4, false, singlepass::Part::kForward>(table, n, z, nullptr);
}

void FinishRowAvx2(const double* table, uint32_t n, double* z, const double* t) {
  singlepass::Row<V4, false, singlepass::Part::kFinish>(table, n, z, t);
}
