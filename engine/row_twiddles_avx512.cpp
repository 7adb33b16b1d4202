// The two-pass rows in AVX-512 on split blocks of eight elements (c8.h), the row twiddles
// of split_twiddles_body.h. Before the row square they are taken by its first pass
// (TwiddledFirstPass), after it by its last pass's stores, from the factors the first
// pass kept.
#include "engine/kernels.h"
#include "engine/c8.h"
#include "engine/lanes.h"  // the vocabulary single_pass_body.h declares its templates with
#include "engine/single_pass_body.h"
#include "engine/split_row_body.h"
#include "engine/split_twiddles_body.h"

void MultiplyRowTwiddlesAvx512(uint32_t N1, uint32_t offset, double* row, const double* table) {
  splittwiddles::TwiddleRow<false, C8>(N1, row, table + 2 * size_t{offset}, nullptr);
}

void SquareTwiddledRowAvx512(const double* split, uint32_t n, double* row, const double* twiddles) {
  if (n < 64) {
    MultiplyRowTwiddlesAvx512(n, 0, row, twiddles);
    SquareSinglePassAvx512(split, n, row);
    MultiplyRowTwiddlesAvx512(n, 0, row, twiddles);
    return;
  }
  alignas(64) double factors[2 * 2048];
  splittwiddles::TwiddledFirstPass<C8>(split, n, row, twiddles, factors);
  splitrow::Row<singlepass::Part::kSquare, C8>(split, n, row, nullptr, factors, true);
}
