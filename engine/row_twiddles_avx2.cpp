// The two-pass rows in AVX2 on split blocks of four elements (c4.h). The row twiddles
// have MultiplyRowTwiddlesScalar's operations: element n1 = 16c + x times
// conj(C_c F_x), F_x alone for c = 0, C_c alone for x = 0, element 0 unchanged. Before
// the row square they are a pass of their own (taken inside its first pass they
// measured slower: the row comes from the column pass out of L2); after it they are
// taken by its last pass's stores, from the factors the first pass kept.
#include "engine/kernels.h"
#include "engine/c4.h"
#include "engine/lanes.h"  // the vocabulary single_pass_body.h declares its templates with
#include "engine/single_pass_body.h"
#include "engine/split_row_body.h"

namespace {

// The factors of block 16c + 4i ... 16c + 4i + 3, c > 0, f the block of
// F_4i ... F_4i+3: (cc cf - sc sf, cc sf + sc cf), or C_c alone in lane 0 (x = 0) for
// i = 0.
template <uint32_t kI>
[[gnu::always_inline]] inline C4 Factors(C4 f, const double* c) {
  const __m256d sc = _mm256_broadcast_sd(c), cc = _mm256_broadcast_sd(c + 1);
  const C4 w = {_mm256_sub_pd(_mm256_mul_pd(cc, f.re), _mm256_mul_pd(sc, f.im)),
                _mm256_add_pd(_mm256_mul_pd(cc, f.im), _mm256_mul_pd(sc, f.re))};
  return kI == 0 ? Blend<1>(w, C4{cc, sc}) : w;
}

// The row twiddled in place; with kKeep every block's factors also stored split at the
// block's own offset in factors (2 N1 doubles).
template <bool kKeep>
void TwiddleRow(uint32_t N1, double* row, const double* block, double* factors) {
  const double* fine = block;
  const double* coarse = fine + 32;
  C4 f[4];
  for (uint32_t i = 0; i < 4; ++i) {
    f[i] = LoadInterleaved(fine + 8 * i);
    if (kKeep) StoreSplit(factors + 8 * i, f[i]);
    const C4 x = LoadInterleaved(row + 8 * i);
    const C4 y = MulConj(x, f[i]);
    StoreInterleaved(row + 8 * i, i == 0 ? Blend<1>(y, x) : y);
  }
  auto twiddle = [&]<uint32_t kI>(uint32_t c) {
    const size_t k = 32 * size_t{c} + 8 * kI;
    const C4 w = Factors<kI>(f[kI], coarse + 2 * c);
    if (kKeep) StoreSplit(factors + k, w);
    StoreInterleaved(row + k, MulConj(LoadInterleaved(row + k), w));
  };
  for (uint32_t c = 1; c < N1 / 16; ++c) {
    twiddle.template operator()<0>(c);
    twiddle.template operator()<1>(c);
    twiddle.template operator()<2>(c);
    twiddle.template operator()<3>(c);
  }
}

}  // namespace

void MultiplyRowTwiddlesAvx2(uint32_t N1, uint32_t offset, double* row, const double* table) {
  TwiddleRow<false>(N1, row, table + 2 * size_t{offset}, nullptr);
}

void SquareTwiddledRowAvx2(const double* split, uint32_t n, double* row, const double* twiddles) {
  if (n < 64) {
    MultiplyRowTwiddlesAvx2(n, 0, row, twiddles);
    SquareSinglePassAvx2(split, n, row);
    MultiplyRowTwiddlesAvx2(n, 0, row, twiddles);
    return;
  }
  alignas(64) double factors[2 * 2048];
  TwiddleRow<true>(n, row, twiddles, factors);
  splitrow::Row<singlepass::Part::kSquare>(split, n, row, nullptr, factors);
}
