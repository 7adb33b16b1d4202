// The product's row kernels on split blocks of eight (split_row_body.h, c8.h), as the
// AVX-512 square's passes split at the middle: the forward transform kept between them
// is interleaved, as the scalar form's.
#include "engine/kernels.h"
#include "engine/c8.h"
#include "engine/lanes.h"  // the vocabulary single_pass_body.h declares its templates with
#include "engine/single_pass_body.h"
#include "engine/split_row_body.h"

void ForwardRowAvx512(const double* split, uint32_t n, double* z) {
  splitrow::Row<singlepass::Part::kForward, C8>(split, n, z, nullptr);
}

void FinishRowAvx512(const double* split, uint32_t n, double* z, const double* t) {
  splitrow::Row<singlepass::Part::kFinish, C8>(split, n, z, t);
}
