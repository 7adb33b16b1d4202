// The column passes (columns_body.h) on four-lane vectors, AVX2 without fused
// multiply-add: one row of a group is two vectors (columns 0-1 and 2-3).
#include <immintrin.h>

#include "engine/v4.h"
#include "engine/columns_body.h"
#include "engine/kernels.h"

void ColumnForwardAvx2(const double* sines, double* base, uint32_t N2, uint32_t S) {
  columns::Forward<V4, true>(sines, base, N2, S);
  // GCC at -O2 leaves the upper halves dirty here, which slows the SSE code after it.
  _mm256_zeroupper();
}

void ColumnInverseAvx2(const double* sines, double* base, uint32_t N2, uint32_t S) {
  columns::Inverse<V4, true>(sines, base, N2, S);
  _mm256_zeroupper();
}
