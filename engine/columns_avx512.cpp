// The column passes (columns_body.h) on eight-lane vectors, AVX-512 without fused
// multiply-add: one row of a group (four columns, one cache line) is one vector.
#include <immintrin.h>

#include "engine/v8.h"
#include "engine/columns_body.h"
#include "engine/kernels.h"

void ColumnForwardAvx512(const double* sines, double* base, uint32_t N2, uint32_t S) {
  columns::Forward<V8, true>(sines, base, N2, S);
  // Clean upper halves for the SSE code that may follow, as in columns_avx2.cpp.
  _mm256_zeroupper();
}

void ColumnInverseAvx512(const double* sines, double* base, uint32_t N2, uint32_t S) {
  columns::Inverse<V8, true>(sines, base, N2, S);
  _mm256_zeroupper();
}
