// Row twiddles (row_twiddles_body.h) on four-lane vectors, AVX2 without fused
// multiply-add: elements n1 and n1+1 (n1 even) in one vector, the factors spread over
// the lanes.
#include "engine/engine.h"
#include "engine/v4.h"
#include "engine/row_twiddles_body.h"

void MultiplyRowTwiddlesAvx2(uint32_t N1, uint32_t offset, double* row, const double* table) {
  rowtwiddles::Multiply<V4, true>(N1, offset, row, table);
}
