// Single-pass square on split blocks of eight elements, two of four side by side
// (split_row_body.h, c8.h): the radix-4 passes take butterflies j ... j+7 in one split
// vector (a pass whose quarter is one block of four: the same butterflies of two
// blocks), the passes next to the middle two sub-blocks side by side.
#include "engine/kernels.h"
#include "engine/c8.h"
#include "engine/lanes.h"  // the vocabulary single_pass_body.h declares its templates with
#include "engine/single_pass_body.h"
#include "engine/split_row_body.h"

void SquareSinglePassAvx512(const double* split, uint32_t n, double* z) {
  splitrow::Row<singlepass::Part::kSquare, C8>(split, n, z, nullptr);
}
