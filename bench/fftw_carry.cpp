// The plain forms of fftw_carry.h, for processors without AVX2.
#include "bench/fftw_carry.h"

#include <algorithm>

// Advances the four chunks in lockstep, element j of each before j + 1 of any, with a separate
// pair of carries per chunk in cl[g] and ch[g].
void CarryGroupPlain(CarryGroup* q) {
  const double b = q->b, invB = 1.0 / b;
  double cl[4] = {}, ch[4] = {}, err = q->maxErr;
  const uint32_t common = std::min({q->rows[0], q->rows[1], q->rows[2], q->rows[3]});
  for (uint32_t r = 0; r < common; ++r) {
    double cr[4], ci[4], *z[4];
    for (int g = 0; g < 4; ++g) {
      const size_t row = q->row0[g] + r;
      cr[g] = q->coarse[2 * row];
      ci[g] = q->coarse[2 * row + 1];
      z[g] = q->z + 2 * row * q->F;
    }
    for (uint32_t j = 0; j < q->F; ++j) {
      const double fr = q->fine[2 * j], fi = q->fine[2 * j + 1];
      for (int g = 0; g < 4; ++g) {
        fftw_carry::Step(z[g] + 2 * size_t{j}, cr[g] * fr - ci[g] * fi, cr[g] * fi + ci[g] * fr, b,
                         invB, &cl[g], &ch[g], q->track, &err);
      }
    }
  }
  // Chunks with more than common rows go on from the same carries, so the outputs are copied only
  // after the tail has updated them.
  for (int g = 0; g < 4; ++g) {
    fftw_carry::ChunkTail(q, g, common, &cl[g], &ch[g], &err);
    q->outLow[g] = cl[g];
    q->outHigh[g] = ch[g];
  }
  q->maxErr = err;
}

void SquareScalePlain(double* z, size_t count, double scale) {
  // The imaginary part of a square is 2 re im, so the 2 is folded into the scale: 3 + 4i at scale
  // 0.5 gives -3.5 and 12.
  const double twice = 2.0 * scale;
  for (size_t k = 0; k < count; ++k) {
    const double re = z[2 * k], im = z[2 * k + 1];
    z[2 * k] = (re * re - im * im) * scale;
    z[2 * k + 1] = (re * im) * twice;
  }
}

double AddMulLoopPlain(uint64_t loops, double* flops) {
  typedef double V2 __attribute__((vector_size(16)));
  return fftw_carry::AddMulLoop<V2>(loops, flops);
}
