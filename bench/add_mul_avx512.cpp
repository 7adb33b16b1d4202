// The floor's 512-bit peak: fftw_carry::AddMulLoop on vectors of 8 doubles, the only
// code of bench/ compiled with AVX-512 (and without fused multiply-add), run only
// where the processor has it.
#include "bench/fftw_carry.h"

double AddMulLoopAvx512(uint64_t loops, double* flops) {
  typedef double V8 __attribute__((vector_size(64)));
  return fftw_carry::AddMulLoop<V8>(loops, flops);
}
