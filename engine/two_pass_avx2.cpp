// The row twiddles of the two-pass layout in AVX2 on split blocks of four elements
// (c4.h), with MultiplyRowTwiddlesScalar's operations: element n1 = 16c + x times
// conj(C_c F_x), F_x alone for c = 0, C_c alone for x = 0, element 0 unchanged. A pass
// of their own before and after the row square: taken inside its first and last passes
// they measured slower (the row comes from the column pass out of L2).
#include "engine/engine.h"
#include "engine/c4.h"

namespace {

// Block 16c + 4i ... 16c + 4i + 3 times conj of its factors, c > 0, f the block of
// F_4i ... F_4i+3: (cc cf - sc sf, cc sf + sc cf), or C_c alone in lane 0 (x = 0) for
// i = 0.
template <uint32_t kI>
[[gnu::always_inline]] inline C4 Twiddle(C4 x, C4 f, const double* c) {
  const __m256d sc = _mm256_broadcast_sd(c), cc = _mm256_broadcast_sd(c + 1);
  const C4 w = {_mm256_sub_pd(_mm256_mul_pd(cc, f.re), _mm256_mul_pd(sc, f.im)),
                _mm256_add_pd(_mm256_mul_pd(cc, f.im), _mm256_mul_pd(sc, f.re))};
  return MulConj(x, kI == 0 ? Blend<1>(w, C4{cc, sc}) : w);
}

}  // namespace

void MultiplyRowTwiddlesAvx2(uint32_t N1, uint32_t offset, double* row, const double* table) {
  const double* fine = table + 2 * size_t{offset};
  const double* coarse = fine + 32;
  C4 f[4];
  for (uint32_t i = 0; i < 4; ++i) {
    f[i] = LoadInterleaved(fine + 8 * i);
    const C4 x = LoadInterleaved(row + 8 * i);
    const C4 y = MulConj(x, f[i]);
    StoreInterleaved(row + 8 * i, i == 0 ? Blend<1>(y, x) : y);
  }
  for (uint32_t c = 1; c < N1 / 16; ++c) {
    double* d = row + 32 * size_t{c};
    StoreInterleaved(d, Twiddle<0>(LoadInterleaved(d), f[0], coarse + 2 * c));
    StoreInterleaved(d + 8, Twiddle<1>(LoadInterleaved(d + 8), f[1], coarse + 2 * c));
    StoreInterleaved(d + 16, Twiddle<2>(LoadInterleaved(d + 16), f[2], coarse + 2 * c));
    StoreInterleaved(d + 24, Twiddle<3>(LoadInterleaved(d + 24), f[3], coarse + 2 * c));
  }
}
