// The single-pass square on two-lane vectors, SSE3 (single_pass_body.h).
#include "engine/complex.h"
#include "engine/kernels.h"
#include "engine/single_pass_body.h"

void SquareSinglePass(const double* table, uint32_t n, double* z) {
  singlepass::Row<V2, singlepass::Part::kSquare>(table, n, z, nullptr);
}
