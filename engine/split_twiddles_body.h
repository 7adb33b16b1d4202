// The row twiddles of the two-pass layout on split blocks, written once over the block
// type B (C4, C8; split_row_body.h's vocabulary), with MultiplyRowTwiddlesScalar's
// operations: element n1 = 16c + x times conj(C_c F_x), F_x alone for c = 0, C_c alone
// for x = 0, element 0 unchanged. A vector holds kLanes<B> adjacent elements of a block
// of 16. Include after c4.h (c8.h); internal linkage only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace {
namespace splittwiddles {

// The factors of the elements 16c + x of the vector f holds F_x of, c > 0:
// (cc cf - sc sf, cc sf + sc cf), or C_c alone in lane 0 (x = 0) for the vector kI = 0.
template <uint32_t kI, class B>
[[gnu::always_inline]] inline B Factors(B f, const double* c) {
  using R = decltype(B::re);
  using namespace parts;
  const R sc = parts::Splat<R>(c[0]), cc = parts::Splat<R>(c[1]);
  const B w = {Sub(Mul(cc, f.re), Mul(sc, f.im)), Add(Mul(cc, f.im), Mul(sc, f.re))};
  return kI == 0 ? Blend<kFirstLane<B>>(w, B{cc, sc}) : w;
}

// The row twiddled in place; with kKeep every block's factors also kept at the block's
// own offset in factors (2 N1 doubles), held as the row kernels hold blocks (LoadHeld).
template <bool kKeep, class B>
void TwiddleRow(uint32_t N1, double* row, const double* block, double* factors) {
  constexpr uint32_t W = kLanes<B>, kVectors = 16 / W;
  constexpr size_t kPair = 8;  // a C8's second four elements
  const double* fine = block;
  const double* coarse = fine + 32;
  B f[kVectors];
  for (uint32_t i = 0; i < kVectors; ++i) {
    f[i] = LoadInterleavedPair<B>(fine + 2 * W * i, kPair);
    if (kKeep) StoreHeld(factors + 2 * W * i, kPair, false, f[i]);
    const B x = LoadInterleavedPair<B>(row + 2 * W * i, kPair);
    const B y = MulConj(x, f[i]);
    StoreInterleavedPair(row + 2 * W * i, kPair, i == 0 ? Blend<kFirstLane<B>>(y, x) : y);
  }
  auto twiddle = [&]<uint32_t kI>(uint32_t c) {
    const size_t k = 32 * size_t{c} + 2 * W * kI;
    const B w = Factors<kI>(f[kI], coarse + 2 * c);
    if (kKeep) StoreHeld(factors + k, kPair, false, w);
    StoreInterleavedPair(row + k, kPair, MulConj(LoadInterleavedPair<B>(row + k, kPair), w));
  };
  for (uint32_t c = 1; c < N1 / 16; ++c) {
    twiddle.template operator()<0>(c);
    twiddle.template operator()<1>(c);
    if constexpr (kVectors == 4) {
      twiddle.template operator()<2>(c);
      twiddle.template operator()<3>(c);
    }
  }
}

// TwiddleRow<true> and the row's first forward pass (split_row_body.h's Pass at q =
// N1/4) in one: each vector of the pass twiddled as TwiddleRow twiddles it, its factors
// kept, before its butterflies; the row held split after it. A C8, N1 >= 64.
template <class B>
void TwiddledFirstPass(const double* split, uint32_t N1, double* row, const double* block,
                       double* factors) {
  static_assert(kLanes<B> == 8);
  constexpr size_t kPair = 8;
  const double* coarse = block + 32;
  const B f[2] = {LoadInterleavedPair<B>(block, kPair), LoadInterleavedPair<B>(block + 16, kPair)};
  // Elements e ... e+7 twiddled (16c + x, x = 8 kI ... 8 kI + 7), their factors kept.
  auto twiddled = [&]<uint32_t kI>(uint32_t e) {
    const B x = LoadInterleavedPair<B>(row + 2 * size_t{e}, kPair);
    const uint32_t c = e / 16;
    if (c == 0) {
      StoreHeld(factors + 2 * size_t{e}, kPair, false, f[kI]);
      const B y = MulConj(x, f[kI]);
      return kI == 0 ? Blend<kFirstLane<B>>(y, x) : y;
    }
    const B w = Factors<kI>(f[kI], coarse + 2 * c);
    StoreHeld(factors + 2 * size_t{e}, kPair, false, w);
    return MulConj(x, w);
  };
  const uint32_t q = N1 / 4;
  const double* w = split + 4;
  auto group = [&]<uint32_t kI, int kFirst>(uint32_t j) {
    B x0 = twiddled.template operator()<kI>(j);
    B x1 = twiddled.template operator()<kI>(q + j);
    B x2 = twiddled.template operator()<kI>(2 * q + j);
    B x3 = twiddled.template operator()<kI>(3 * q + j);
    B fw[3];
    splitrow::Factors(w, j, 24, fw);
    splitrow::ForwardButterflies<kFirst>(x0, x1, x2, x3, fw);
    StoreHeld(row + 2 * size_t{j}, kPair, false, x0);
    StoreHeld(row + 2 * size_t{q + j}, kPair, false, x1);
    StoreHeld(row + 2 * size_t{2 * q + j}, kPair, false, x2);
    StoreHeld(row + 2 * size_t{3 * q + j}, kPair, false, x3);
  };
  group.template operator()<0, kFirstLane<B>>(0);
  group.template operator()<1, 0>(8);
  for (uint32_t j = 16; j < q; j += 16) {
    group.template operator()<0, 0>(j);
    group.template operator()<1, 0>(j + 8);
  }
}

}  // namespace splittwiddles
}  // namespace
