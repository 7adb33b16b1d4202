// Single-pass square on four-lane vectors (single_pass_body.h): the radix-4 passes take
// butterflies j and j+1 in one vector, the middle two groups of four, the radix-2 steps
// two elements of a block. The forward twiddles use the add-subtract form: the same two
// products and the same difference and sum as the horizontal-add form (x + -y is x - y,
// sums commute).
#include "engine/engine.h"
#include "engine/v4.h"
#include "engine/single_pass_body.h"

void SquareSinglePassAvx2(const double* table, uint32_t n, double* z) {
  singlepass::Row<V4, false, singlepass::Part::kSquare>(table, n, z, nullptr);
}
