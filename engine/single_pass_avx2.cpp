// Single-pass square on split blocks of four elements (split_row_body.h, c4.h): the
// radix-4 passes take butterflies j ... j+3 in one split vector, the middle four groups
// of four transposed, the radix-2 steps a block of eight as two split vectors.
#include "engine/kernels.h"
#include "engine/c4.h"
#include "engine/lanes.h"  // the vocabulary single_pass_body.h declares its templates with
#include "engine/single_pass_body.h"
#include "engine/split_row_body.h"

void SquareSinglePassAvx2(const double* split, uint32_t n, double* z) {
  splitrow::Row<singlepass::Part::kSquare, C4>(split, n, z, nullptr);
}
