// The product's row kernels on split blocks (split_row_body.h, c4.h), as the AVX2
// square's passes split at the middle: the forward transform kept between them is
// interleaved, as the scalar form's.
#include "engine/kernels.h"
#include "engine/c4.h"
#include "engine/lanes.h"  // the vocabulary single_pass_body.h declares its templates with
#include "engine/single_pass_body.h"
#include "engine/split_row_body.h"

void ForwardRowAvx2(const double* split, uint32_t n, double* z) {
  splitrow::Row<singlepass::Part::kForward, C4>(split, n, z, nullptr);
}

void FinishRowAvx2(const double* split, uint32_t n, double* z, const double* t) {
  splitrow::Row<singlepass::Part::kFinish, C4>(split, n, z, t);
}
