// The column passes (columns_body.h) on two-lane vectors, SSE3.
#include "engine/complex.h"
#include "engine/columns_body.h"
#include "engine/kernels.h"

void ColumnForward(const double* sines, double* base, uint32_t N2, uint32_t S) {
  columns::Forward<V2, false>(sines, base, N2, S);
}

void ColumnInverse(const double* sines, double* base, uint32_t N2, uint32_t S) {
  columns::Inverse<V2, false>(sines, base, N2, S);
}
