// The single-pass row kernels on split blocks, written once over the block type B:
// C4 (c4.h, AVX2) and C8 (c8.h, two C4 side by side, AVX-512): the square and the
// product's forward and finishing parts. Inside one call every block of four elements is
// held split (LoadHeld: a C8 keeps a run of eight elements as its two vectors, so that
// the passes of adjacent butterflies load and store whole vectors), converted from the
// interleaved elements by the first forward pass's loads and back by the last inverse
// pass's stores (the middle's, for the parts ending or starting there), so the row is
// interleaved outside. Every element gets the IEEE
// operations of the scalar forms (single_pass_scalar.cpp) in their order: the radix-4
// passes are lane-parallel over butterflies j ... j+3 (a C8: and j+4 ... j+7; where a
// pass's quarter holds one block of four, the same butterflies of two sub-blocks), the
// radix-2 steps take each lane's position by blends, and the middle transposes four
// blocks so that one length-4 transform serves four groups; the passes next to the
// middle run in registers (Core) where that measured faster. A C8 pairs the same
// positions of two sub-blocks there, so n = 16 and 32 (one sub-block) run on C4. Twiddles
// come from the split table (BuildSplitSines), whose blocks of four a C8 takes two at a
// time. Include after c4.h (c8.h) and single_pass_body.h (Butterfly, MiddleQuarter, Part).
#pragma once

#include <cstddef>
#include <cstdint>

namespace {
namespace splitrow {

using singlepass::Butterfly;
using singlepass::Part;

// The part type of B (__m256d, __m512d).
template <class B>
using PartOf = decltype(B::re);

// A vector of blocks at p and, for a C8, p + pair doubles: interleaved elements, or the
// blocks held split (LoadHeld; odd: the block at p starts 4 mod 8 elements into the row).
template <class B, bool kInterleaved>
inline B LoadBlock(const double* p, size_t pair, bool odd = false) {
  return kInterleaved ? LoadInterleavedPair<B>(p, pair) : LoadHeld<B>(p, pair, odd);
}
template <bool kInterleaved, class B>
inline void StoreBlock(double* p, size_t pair, B a, bool odd = false) {
  if (kInterleaved) {
    StoreInterleavedPair(p, pair, a);
  } else {
    StoreHeld(p, pair, odd, a);
  }
}

// The three factors of butterflies j ... j+3 of a pass, 24 doubles of its table (a C8:
// and of those pair doubles on, 24 for butterflies j+4 ... j+7, 0 for the same ones).
template <class B>
inline void Factors(const double* w, uint32_t j, size_t pair, B f[3]) {
  for (uint32_t e = 0; e < 3; ++e) f[e] = LoadSplitPair<B>(w + 6 * j + 8 * e, pair);
}

// Butterflies of a forward pass on the blocks at j, q+j, 2q+j, 3q+j, left in their
// places (the scalar form's stores: p0, p2 twiddled, p1 twiddled, p3 twiddled). The
// lanes of kFirst (butterfly 0) keep their untwiddled values.
template <int kFirst, class B>
inline void ForwardButterflies(B& x0, B& x1, B& x2, B& x3, const B f[3]) {
  B p[4];
  Butterfly(x0, x1, x2, x3, p);
  B t1 = MulConj(p[1], f[0]);
  B t2 = MulConj(p[2], f[1]);
  B t3 = MulConj(p[3], f[2]);
  if constexpr (kFirst != 0) {
    t1 = Blend<kFirst>(t1, p[1]);
    t2 = Blend<kFirst>(t2, p[2]);
    t3 = Blend<kFirst>(t3, p[3]);
  }
  x0 = p[0];
  x1 = t2;
  x2 = t1;
  x3 = t3;
}

// The inverse butterflies on the same places: y1 is read from 2q+j, y2 from q+j.
template <int kFirst, class B>
inline void InverseButterflies(B& x0, B& x1, B& x2, B& x3, const B f[3]) {
  B t1 = MulConj(x2, f[0]);
  B t2 = MulConj(x1, f[1]);
  B t3 = MulConj(x3, f[2]);
  if constexpr (kFirst != 0) {
    t1 = Blend<kFirst>(t1, x2);
    t2 = Blend<kFirst>(t2, x1);
    t3 = Blend<kFirst>(t3, x3);
  }
  B p[4];
  Butterfly(x0, t1, t2, t3, p);
  x0 = p[0];
  x1 = p[1];
  x2 = p[2];
  x3 = p[3];
}

template <bool kInverse, int kFirst, class B>
inline void Butterflies(B& x0, B& x1, B& x2, B& x3, const B f[3]) {
  if constexpr (kInverse) {
    InverseButterflies<kFirst>(x0, x1, x2, x3, f);
  } else {
    ForwardButterflies<kFirst>(x0, x1, x2, x3, f);
  }
}

// The butterflies of the vectors at z0 ... z3 + 2j (second halves pair doubles on),
// factors from j (second halves factorPair doubles on). kTwo: quarters of one block of
// four, z1 and z3 odd.
template <class B, bool kInverse, bool kInterleavedIn, bool kInterleavedOut, int kFirst,
          bool kTwo = false>
inline void PassGroup(double* z0, double* z1, double* z2, double* z3, const double* w,
                      uint32_t j, size_t pair, size_t factorPair) {
  B x0 = LoadBlock<B, kInterleavedIn>(z0 + 2 * j, pair);
  B x1 = LoadBlock<B, kInterleavedIn>(z1 + 2 * j, pair, kTwo);
  B x2 = LoadBlock<B, kInterleavedIn>(z2 + 2 * j, pair);
  B x3 = LoadBlock<B, kInterleavedIn>(z3 + 2 * j, pair, kTwo);
  B f[3];
  Factors(w, j, factorPair, f);
  Butterflies<kInverse, kFirst>(x0, x1, x2, x3, f);
  StoreBlock<kInterleavedOut>(z0 + 2 * j, pair, x0);
  StoreBlock<kInterleavedOut>(z1 + 2 * j, pair, x1, kTwo);
  StoreBlock<kInterleavedOut>(z2 + 2 * j, pair, x2);
  StoreBlock<kInterleavedOut>(z3 + 2 * j, pair, x3, kTwo);
}

// One radix-4 pass over blocks of 4q elements, factors w (the pass's part of the table);
// interleaved in for the first forward pass, out for the last inverse one. Butterflies
// j ... j + kLanes - 1 of a block to a vector; a C8 on a pass of q = 4 takes
// butterflies 0 ... 3 of two blocks.
template <class B, bool kInverse, bool kInterleaved>
void Pass(const double* w, uint32_t n, double* z, uint32_t q) {
  constexpr bool kIn = kInterleaved && !kInverse, kOut = kInterleaved && kInverse;
  constexpr uint32_t W = kLanes<B>;
  const bool two = q < W;
  const size_t pair = two ? 8 * size_t{q} : 8, factorPair = two ? 0 : 24;
  for (uint32_t b = 0; b < n; b += two ? 8 * q : 4 * q) {
    double* z0 = z + 2 * b;
    double* z1 = z0 + 2 * q;
    double* z2 = z1 + 2 * q;
    double* z3 = z2 + 2 * q;
    if (two) {
      PassGroup<B, kInverse, kIn, kOut, kFirstOfFours<B>, true>(z0, z1, z2, z3, w, 0, pair,
                                                                 factorPair);
      continue;
    }
    PassGroup<B, kInverse, kIn, kOut, kFirstLane<B>>(z0, z1, z2, z3, w, 0, pair, factorPair);
    for (uint32_t j = W; j < q; j += W) {
      PassGroup<B, kInverse, kIn, kOut, 0>(z0, z1, z2, z3, w, j, pair, factorPair);
    }
  }
}

// The last inverse pass (q = n/4) with each block times conj of its factors (split
// blocks at the element's own offset) before its interleaved store; element 0 keeps
// its bits.
template <class B, int kFirst>
inline void FactoredGroup(double* z, uint32_t q, const double* w, uint32_t j, const double* f) {
  constexpr size_t kPair = 8;
  B x0 = LoadHeld<B>(z + 2 * j, kPair, false), x1 = LoadHeld<B>(z + 2 * (q + j), kPair, false);
  B x2 = LoadHeld<B>(z + 2 * (2 * q + j), kPair, false);
  B x3 = LoadHeld<B>(z + 2 * (3 * q + j), kPair, false);
  B fw[3];
  Factors(w, j, 24, fw);
  InverseButterflies<kFirst>(x0, x1, x2, x3, fw);
  const B y0 = MulConj(x0, LoadHeld<B>(f + 2 * j, kPair, false));
  StoreInterleavedPair(z + 2 * j, kPair, kFirst != 0 ? Blend<kFirst>(y0, x0) : y0);
  StoreInterleavedPair(z + 2 * (q + j), kPair,
                       MulConj(x1, LoadHeld<B>(f + 2 * (q + j), kPair, false)));
  StoreInterleavedPair(z + 2 * (2 * q + j), kPair,
                       MulConj(x2, LoadHeld<B>(f + 2 * (2 * q + j), kPair, false)));
  StoreInterleavedPair(z + 2 * (3 * q + j), kPair,
                       MulConj(x3, LoadHeld<B>(f + 2 * (3 * q + j), kPair, false)));
}
template <class B>
inline void FactoredLastPass(const double* split, uint32_t n, double* z, const double* f) {
  const uint32_t q = n / 4;
  FactoredGroup<B, kFirstLane<B>>(z, q, split + 4, 0, f);
  for (uint32_t j = kLanes<B>; j < q; j += kLanes<B>) FactoredGroup<B, 0>(z, q, split + 4, j, f);
}

// The part of the split table for the pass of block quarter q.
inline const double* PassFactors(const double* split, uint32_t n, uint32_t q) {
  const double* w = split + 4;
  for (uint32_t p = n / 4; p > q; p /= 4) w += 6 * p;
  return w;
}

// The sign bit in lane k alone (of each four); x + (y with it) is x - y in lane k.
template <class R, int k>
inline R SignIn() {
  return parts::Blend<1 << k>(parts::Splat<R>(0.0), parts::Splat<R>(-0.0));
}

// ---- Radix-2 steps (log2 n odd): blocks of 8 as two split blocks, a = x_0 ... x_3 and
// c = x_4 ... x_7, lanes 0 ... 3 holding positions k = 0, 2, 1, 3 (c4.h; a C8 the same
// in each four) ----

// (x_k - x_(k+4)) e^(-2 pi i k/8), each lane's parts formed as the scalar form forms
// them: k = 0 d = a - c; k = 1 u = d r, (u.im - u.re, u.re + u.im); k = 2
// (x6.re - x2.re, x2.im - x6.im); k = 3 v = (c - a) r, (v.im + v.re, v.re - v.im).
// Each difference is one subtraction of blended operands: x holds a - c in lanes 0
// and 2 (k = 0, 1), c - a in lane 3 (k = 3), and in lane 1 (k = 2) c.re - a.re and
// a.im - c.im, swapped into place.
template <class B, class R = PartOf<B>>
inline B ForwardDifference(B a, B c, R r) {
  using namespace parts;
  const B minuend = {Blend<0b1010>(a.re, c.re), Blend<0b1000>(a.im, c.im)};
  const B subtrahend = {Blend<0b1010>(c.re, a.re), Blend<0b1000>(c.im, a.im)};
  const B x = ::Sub(minuend, subtrahend);
  const R ure = Mul(x.re, r), uim = Mul(x.im, r);
  const R im = Add(uim, Xor(ure, SignIn<R, 2>()));  // lanes 2, 3
  const R re = Add(ure, Xor(uim, SignIn<R, 3>()));
  return {Blend<0b1100>(Blend<0b0010>(x.re, x.im), re),
          Blend<0b1100>(Blend<0b0010>(x.im, x.re), im)};
}

// The term h_k the inverse step adds to and takes from x_k, c = x_(k+4): k = 0 c;
// k = 1 ((c.im - c.re) r, (c.re + c.im) r); k = 2 i c as (c.re, -c.im); k = 3
// ((c.im + c.re) r, (c.re - c.im) r).
template <class B, class R = PartOf<B>>
inline B InverseTerm(B c, R r) {
  using namespace parts;
  const R him = Mul(Add(c.im, Xor(c.re, SignIn<R, 2>())), r);
  const R hre = Mul(Add(c.re, Xor(c.im, SignIn<R, 3>())), r);
  const R negIm = Xor(c.im, parts::Splat<R>(-0.0));
  return {Blend<0b1100>(Blend<0b0010>(c.re, negIm), hre),
          Blend<0b1100>(Blend<0b0010>(c.im, c.re), him)};
}

// Forward: x_k + x_(k+4) at k, ForwardDifference at k+4. Inverse: x_k + h_k at k and
// x_k - h_k at k+4 for k < 2 (lanes 0 and 2), the other way round for k >= 2 (at k = 2
// the scalar form's SubI and AddI: x - (-y) is x + y, x + (-y) is x - y).
template <bool kInverse, class B, class R = PartOf<B>>
inline void Radix2(B& a, B& c, R r) {
  constexpr int kUpper = kLanes<B> == 8 ? 0b10101010 : 0b1010;  // lanes of k = 2, 3
  if constexpr (kInverse) {
    const B h = InverseTerm(c, r);
    const B plus = Add(a, h), minus = Sub(a, h);
    a = Blend<kUpper>(plus, minus);
    c = Blend<kUpper>(minus, plus);
  } else {
    const B sum = Add(a, c);
    c = ForwardDifference(a, c, r);
    a = sum;
  }
}

// ---- The middle: four groups of four (four blocks of four) at a time ----

// conj(y^2): ((y.re + y.im)(y.re - y.im), (y.re y.im) -2), SquareCx's products, sum and
// difference; the conjugation is the -2.
template <class B, class R = PartOf<B>>
inline B ConjSquare(B y) {
  using namespace parts;
  return {Mul(Add(y.re, y.im), Sub(y.re, y.im)), Mul(Mul(y.re, y.im), parts::Splat<R>(-2.0))};
}

// conj(y*t) as ConjMulCx: ((y.re + y.im)(t.re - t.im) - (y.im t.re - y.re t.im),
// -(y.re t.im + y.im t.re)).
template <class B, class R = PartOf<B>>
inline B ConjMul(B y, B t) {
  using namespace parts;
  const R p = Mul(Add(y.re, y.im), Sub(t.re, t.im));
  const R a = Mul(y.im, t.re), b = Mul(y.re, t.im);
  return {Sub(p, Sub(a, b)), Xor(Add(b, a), parts::Splat<R>(-0.0))};
}

// Four groups of four, one to a block of four (for kFinish already the conjugated
// products). After Transpose y[0], y[1], y[2], y[3] hold elements 0, 2, 1, 3 of each
// group.
template <Part P, class B>
[[gnu::always_inline]] inline void Middle(B y[4]) {
  Transpose(y);
  B p[4];
  if constexpr (P == Part::kFinish) {
    p[0] = y[0];
    p[1] = y[2];
    p[2] = y[1];
    p[3] = y[3];
  } else {
    Butterfly(y[0], y[2], y[1], y[3], p);
  }
  if constexpr (P == Part::kSquare) {
    Butterfly(ConjSquare(p[0]), ConjSquare(p[1]), ConjSquare(p[2]), ConjSquare(p[3]), p);
  } else if constexpr (P == Part::kFinish) {
    Butterfly(p[0], p[1], p[2], p[3], p);
  }
  y[0] = p[0];
  y[1] = p[2];
  y[2] = p[1];
  y[3] = p[3];
  Transpose(y);
}

// ---- The passes next to the middle, on blocks of 4Q elements (Q = 4 for log2 n even,
// 8 for odd) held in registers: the last forward radix-4 pass (block quarter Q), the
// radix-2 step (Q = 8), the middle, the radix-2 step and the first inverse pass, or the
// part of them P runs. kIn, kOut: interleaved in and out. A C8 takes two blocks of 4Q
// elements, the same positions of each in its halves ----

template <Part P, uint32_t Q, bool kIn, bool kOut, class B>
void Core(const double* split, uint32_t n, double* z, const double* t) {
  using R = PartOf<B>;
  constexpr uint32_t kBlocks = Q;      // blocks of four in 4Q elements
  constexpr uint32_t kStride = Q / 4;  // blocks from one quarter to the next
  constexpr uint32_t kSpan = 4 * Q * (kLanes<B> / 4);  // elements a vector's blocks cover
  constexpr size_t kPair = 8 * Q;      // doubles from a block to its second half's
  constexpr int kFirst = kFirstOfFours<B>;
  const double* w = PassFactors(split, n, Q);
  const R r = parts::Splat<R>(split[0]);
  for (uint32_t b = 0; b < n; b += kSpan) {
    double* x = z + 2 * b;
    B y[kBlocks];
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kBlocks; ++i) {
      y[i] = LoadBlock<B, kIn>(x + 8 * i, kPair, i % 2 == 1);
      if constexpr (P == Part::kFinish) {
        y[i] = ConjMul(y[i], LoadInterleavedPair<B>(t + 2 * b + 8 * i, kPair));
      }
    }
    if constexpr (P != Part::kFinish) {
#pragma GCC unroll 2
      for (uint32_t j = 0; j < kStride; ++j) {
        B f[3];
        Factors(w, 4 * j, 0, f);
        if (j == 0) {
          ForwardButterflies<kFirst>(y[0], y[kStride], y[2 * kStride], y[3 * kStride], f);
        } else {
          ForwardButterflies<0>(y[j], y[j + kStride], y[j + 2 * kStride], y[j + 3 * kStride], f);
        }
      }
      if constexpr (Q == 8) {
#pragma GCC unroll 4
        for (uint32_t i = 0; i < kBlocks; i += 2) Radix2<false>(y[i], y[i + 1], r);
      }
    }
#pragma GCC unroll 2
    for (uint32_t g = 0; g < kBlocks; g += 4) Middle<P>(y + g);
    if constexpr (P != Part::kForward) {
      if constexpr (Q == 8) {
#pragma GCC unroll 4
        for (uint32_t i = 0; i < kBlocks; i += 2) Radix2<true>(y[i], y[i + 1], r);
      }
#pragma GCC unroll 2
      for (uint32_t j = 0; j < kStride; ++j) {
        B f[3];
        Factors(w, 4 * j, 0, f);
        if (j == 0) {
          InverseButterflies<kFirst>(y[0], y[kStride], y[2 * kStride], y[3 * kStride], f);
        } else {
          InverseButterflies<0>(y[j], y[j + kStride], y[j + 2 * kStride], y[j + 3 * kStride], f);
        }
      }
    }
#pragma GCC unroll 8
    for (uint32_t i = 0; i < kBlocks; ++i) StoreBlock<kOut>(x + 8 * i, kPair, y[i], i % 2 == 1);
  }
}

// The middle alone on each block of 16 elements (four groups), log2 n even, for
// n >= 64 on a C4: measured faster than the core there (a C8 takes the core).
template <Part P, class B>
void Middle(uint32_t n, double* z, const double* t) {
  constexpr bool kIn = P == Part::kFinish, kOut = P == Part::kForward;
  constexpr uint32_t kSpan = 16 * (kLanes<B> / 4);
  constexpr size_t kPair = 32;
  for (uint32_t b = 0; b < n; b += kSpan) {
    double* x = z + 2 * b;
    B y[4];
#pragma GCC unroll 4
    for (uint32_t i = 0; i < 4; ++i) {
      y[i] = LoadBlock<B, kIn>(x + 8 * i, kPair, i % 2 == 1);
      if constexpr (P == Part::kFinish) {
        y[i] = ConjMul(y[i], LoadInterleavedPair<B>(t + 2 * b + 8 * i, kPair));
      }
    }
    Middle<P>(y);
#pragma GCC unroll 4
    for (uint32_t i = 0; i < 4; ++i) StoreBlock<kOut>(x + 8 * i, kPair, y[i], i % 2 == 1);
  }
}

// ---- The row kernels: P as single_pass_body.h's Row. The row's ends are interleaved,
// and so is the forward transform the product keeps and reads. factorsOut (n >= 64,
// parts that end the row): the last pass stores each block times conj of its factors
// there (FactoredLastPass). firstPassDone (n >= 64): the first forward pass has run
// (split_twiddles_body.h's TwiddledFirstPass) ----

template <Part P, class B>
void Row(const double* split, uint32_t n, double* z, const double* t,
         const double* factorsOut = nullptr, bool firstPassDone = false) {
  constexpr bool kIn = P == Part::kFinish, kOut = P == Part::kForward;
  // n = 16, 32: the core's passes are the first and the last; one block of 4Q.
  if (n == 16) return Core<P, 4, true, true, C4>(split, n, z, t);
  if (n == 32) return Core<P, 8, true, true, C4>(split, n, z, t);
  // The passes down to block quarter Q, then Q's pass in the core (log2 n odd; even for
  // a C8 too, measured faster) or the middle alone (even).
  const bool odd = singlepass::MiddleQuarter(n) == 2;
  const bool core = odd || kLanes<B> == 8;
  const uint32_t Q = odd ? 8 : 4;
  if constexpr (P != Part::kFinish) {
    if (!firstPassDone) Pass<B, false, true>(split + 4, n, z, n / 4);
    for (uint32_t q = n / 16; q > Q; q /= 4) {
      Pass<B, false, false>(PassFactors(split, n, q), n, z, q);
    }
    if (!core) Pass<B, false, false>(PassFactors(split, n, Q), n, z, Q);
  }
  if (odd) {
    Core<P, 8, kIn, kOut, B>(split, n, z, t);
  } else if (core) {
    Core<P, 4, kIn, kOut, B>(split, n, z, t);
  } else {
    Middle<P, B>(n, z, t);
  }
  if constexpr (P != Part::kForward) {
    if (!core) Pass<B, true, false>(PassFactors(split, n, Q), n, z, Q);
    for (uint32_t q = 4 * Q; q < n / 4; q *= 4) {
      Pass<B, true, false>(PassFactors(split, n, q), n, z, q);
    }
    if (factorsOut != nullptr) {
      FactoredLastPass<B>(split, n, z, factorsOut);
    } else {
      Pass<B, true, true>(split + 4, n, z, n / 4);
    }
  }
}

}  // namespace splitrow
}  // namespace
