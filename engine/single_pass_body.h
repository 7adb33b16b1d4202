// The single-pass row kernels over the two-lane type V2, one element to a vector: the
// SSE3 square (single_pass_sse3.cpp) and the product's forward and finishing parts
// (multiply_sse3.cpp). The AVX2 row kernels run on split blocks (split_row_body.h) and
// share Butterfly, MiddleQuarter and Part. The scalar forms in single_pass_scalar.cpp
// are the reference; every element gets their IEEE operations in their order. Include
// after the vocabulary of the lane type (complex.h for V2; lanes.h declares it for the
// AVX2 files, which take only those three); internal linkage only, so no instance
// compiled for one instruction set can stand in for another's.
#pragma once

#include <bit>
#include <cstdint>

namespace {
namespace singlepass {

// Length-4 transform with kernel e^(-2 pi i jk/4).
template <class V>
inline void Butterfly(V x0, V x1, V x2, V x3, V p[4]) {
  V A = Add(x0, x2), E = Add(x1, x3), a = Sub(x0, x2), d = Sub(x1, x3);
  p[0] = Add(A, E);
  p[1] = SubI(a, d);
  p[2] = Sub(A, E);
  p[3] = AddI(a, d);
}

// p * e^(-ix) for the forward passes: two products and a horizontal add, the products,
// difference and sum of MulConj (x + -y is x - y, sums commute).
template <class V>
inline V MulConjFwd(V p, V w) {
  V forIm = Mul(p, Xor(Swap(w), SignSecond<V>()));  // (p.im cos, -p.re sin)
  V forRe = Mul(p, w);                               // (p.im sin, p.re cos)
  return HAdd(forIm, forRe);
}

// Table entry e of butterfly j: group j*s.
template <class V>
inline V Factors(const double* table, uint32_t j, uint32_t s, uint32_t e) {
  return Load<V>(table + 6 * (j * s) + e);
}

// Butterfly j of a forward pass, block quarters z0 ... z3. With kFirst
// (j = 0) butterfly 0 keeps its untwiddled values.
template <class V, bool kFirst>
inline void ForwardGroup(double* z0, double* z1, double* z2, double* z3, const double* table,
                         uint32_t j, uint32_t s) {
  V p[4];
  Butterfly(Load<V>(z0 + 2 * j), Load<V>(z1 + 2 * j), Load<V>(z2 + 2 * j), Load<V>(z3 + 2 * j),
            p);
  V t1 = p[1], t2 = p[2], t3 = p[3];
  if constexpr (!kFirst) {
    t1 = MulConjFwd<V>(t1, Factors<V>(table, j, s, 0));
    t2 = MulConjFwd<V>(t2, Factors<V>(table, j, s, 2));
    t3 = MulConjFwd<V>(t3, Factors<V>(table, j, s, 4));
  }
  Store(z0 + 2 * j, p[0]);
  Store(z1 + 2 * j, t2);
  Store(z2 + 2 * j, t1);
  Store(z3 + 2 * j, t3);
}

template <class V, bool kFirst>
inline void InverseGroup(double* z0, double* z1, double* z2, double* z3, const double* table,
                         uint32_t j, uint32_t s) {
  V y0 = Load<V>(z0 + 2 * j), y2 = Load<V>(z1 + 2 * j);
  V y1 = Load<V>(z2 + 2 * j), y3 = Load<V>(z3 + 2 * j);
  V t1 = y1, t2 = y2, t3 = y3;
  if constexpr (!kFirst) {
    t1 = MulConj(t1, Factors<V>(table, j, s, 0));
    t2 = MulConj(t2, Factors<V>(table, j, s, 2));
    t3 = MulConj(t3, Factors<V>(table, j, s, 4));
  }
  V p[4];
  Butterfly(y0, t1, t2, t3, p);
  Store(z0 + 2 * j, p[0]);
  Store(z1 + 2 * j, p[1]);
  Store(z2 + 2 * j, p[2]);
  Store(z3 + 2 * j, p[3]);
}

// conj(y*t) as ConjMulCx: c = (y.im t.re, y.re t.im); (-0 - (c0 + c1), P - (c0 - c1)).
template <class V>
inline V ConjMul(V y, V t) {
  const V P = Mul(Add(DupLow(y), DupHigh(y)), Sub(DupHigh(t), DupLow(t)));
  const V c = Mul(y, Swap(t));
  const V sums = AddSub(DupLow(c), Xor(DupHigh(c), SignBoth<V>()));  // (c0 + c1, c0 - c1)
  return Sub(Blend01(SignBoth<V>(), P), sums);
}

// The q ForwardPasses leaves: 1 (log2 n even) or 2 (odd), with s = n/(4q).
inline uint32_t MiddleQuarter(uint32_t n) { return std::countr_zero(n) % 2 == 1 ? 2 : 1; }

// Forward radix-4 passes, decimation in frequency, while the block quarter q >= 4;
// *q and *s end as the radix-2 step and the middle need them.
template <class V>
void ForwardPasses(const double* table, uint32_t n, double* z, uint32_t* qOut, uint32_t* sOut) {
  uint32_t q = n / 4, s = 1;
  do {
    for (uint32_t b = 0; b < n; b += 4 * q) {
      double* z0 = z + 2 * b;
      double* z1 = z0 + 2 * q;
      double* z2 = z1 + 2 * q;
      double* z3 = z2 + 2 * q;
      ForwardGroup<V, true>(z0, z1, z2, z3, table, 0, s);
      for (uint32_t j = 1; j < q; ++j) ForwardGroup<V, false>(z0, z1, z2, z3, table, j, s);
    }
    q /= 4;
    s *= 4;
  } while (q >= 4);
  *qOut = q;
  *sOut = s;
}

// Inverse radix-4 passes, decimation in time, over the same block lengths in reverse
// order, from the q and s ForwardPasses left.
template <class V>
void InversePasses(const double* table, uint32_t n, double* z, uint32_t q, uint32_t s) {
  do {
    q *= 4;
    s /= 4;
    for (uint32_t b = 0; b < n; b += 4 * q) {
      double* z0 = z + 2 * b;
      double* z1 = z0 + 2 * q;
      double* z2 = z1 + 2 * q;
      double* z3 = z2 + 2 * q;
      InverseGroup<V, true>(z0, z1, z2, z3, table, 0, s);
      for (uint32_t j = 1; j < q; ++j) InverseGroup<V, false>(z0, z1, z2, z3, table, j, s);
    }
  } while (4 * q < n);
}

// conj(y^2): (-(y.re y.im) 2, (y.re + y.im)(y.re - y.im)), SquareCx's products, sum
// and difference; the conjugation is the -2.
template <class V>
inline V ConjSquare(V y) {
  const V re = DupHigh(y), im = DupLow(y);
  const V difSum = AddSub(re, im);         // (re - im, re + im)
  const V sq = Mul(difSum, Swap(difSum));  // (re + im)(re - im) in the second lane
  const V twice = Mul(Mul(re, im), Set<V>(-2.0, 2.0));
  return Blend01(twice, sq);
}

// ---- Radix-2 steps (log2 n odd), each block of 8 as positions k and k+4 ----

// (x_k - x_(k+4)) e^(-2 pi i k/8), a = x_k, c = x_(k+4), r = sqrt(1/2), each part
// formed as the scalar form forms it.
template <class V>
inline V ForwardDifference(uint32_t k, V a, V c, V r) {
  switch (k) {
    case 0: return Sub(a, c);
    case 1: {
      const V u = Mul(Sub(a, c), r);
      return AddSub(u, Swap(u));  // (u.im - u.re, u.re + u.im)
    }
    case 2: return Sub(Cross(c, a), Cross(a, c));  // (x6.re - x2.re, x2.im - x6.im)
    default: {
      const V v = Mul(Sub(c, a), r);
      return Add(v, Xor(Swap(v), SignSecond<V>()));  // (v.im + v.re, v.re - v.im)
    }
  }
}

// The term h_k the inverse step adds to and takes from x_k, c = x_(k+4).
template <class V>
inline V InverseTerm(uint32_t k, V c, V r) {
  switch (k) {
    case 0: return c;
    case 1: return Mul(AddSub(c, Swap(c)), r);     // ((x5.im - x5.re) r, (x5.re + x5.im) r)
    case 2: return Xor(Swap(c), SignSecond<V>());  // i x6 as (x6.re, -x6.im)
    default: return Mul(Add(c, Xor(Swap(c), SignSecond<V>())), r);  // ((x7.im + x7.re) r, (x7.re - x7.im) r)
  }
}

// Forward: x_k + x_(k+4) at k, ForwardDifference at k+4. Inverse: x_k + h_k at k and
// x_k - h_k at k+4 for k < 2, the other way round for k >= 2 (at k = 2 the scalar
// form's SubI and AddI: x - (-y) is x + y, x + (-y) is x - y), h_k = InverseTerm. The
// loop unrolled, so that k is a constant and the switches fold.
template <class V, bool kInverse>
void Radix2(const double* table, uint32_t n, double* z) {
  const V r = Splat<V>(table[1]);
  for (uint32_t b = 0; b < n; b += 8) {
    double* x = z + 2 * b;
#pragma GCC unroll 4
    for (uint32_t k = 0; k < 4; ++k) {
      const V a = Load<V>(x + 2 * k), c = Load<V>(x + 2 * k + 8);
      if constexpr (kInverse) {
        const V h = InverseTerm(k, c, r);
        Store(x + 2 * k, k < 2 ? Add(a, h) : Sub(a, h));
        Store(x + 2 * k + 8, k < 2 ? Sub(a, h) : Add(a, h));
      } else {
        Store(x + 2 * k, Add(a, c));
        Store(x + 2 * k + 8, ForwardDifference(k, a, c, r));
      }
    }
  }
}

// ---- The row kernels ----

// What a row kernel does: the square (SquareSinglePassScalar's bits), the product's
// forward part (ForwardRowScalar's) or its finishing part (FinishRowScalar's, t the
// other number's forward transform). The square is the forward part, the square of
// each element and the finishing part with the square in place of the product.
enum class Part { kSquare, kForward, kFinish };

template <class V, Part P>
void Row(const double* table, uint32_t n, double* z, const double* t) {
  uint32_t q, s;
  if constexpr (P != Part::kFinish) {
    ForwardPasses<V>(table, n, z, &q, &s);
    if (q == 2) Radix2<V, false>(table, n, z);
  } else {
    q = MiddleQuarter(n);
    s = n / (4 * q);
  }
  // The last forward length-4 transform; the square or the product (in natural order)
  // and conjugate; the first inverse length-4 transform.
  for (uint32_t g = 0; g < n; g += 4) {
    double* x = z + 2 * g;
    V y[4];
#pragma GCC unroll 4
    for (uint32_t k = 0; k < 4; ++k) {
      y[k] = Load<V>(x + 2 * k);
      if constexpr (P == Part::kFinish) y[k] = ConjMul(y[k], Load<V>(t + 2 * g + 2 * k));
    }
    if constexpr (P != Part::kFinish) Butterfly(y[0], y[1], y[2], y[3], y);
    if constexpr (P == Part::kSquare) {
      Butterfly(ConjSquare(y[0]), ConjSquare(y[1]), ConjSquare(y[2]), ConjSquare(y[3]), y);
    } else if constexpr (P == Part::kFinish) {
      Butterfly(y[0], y[1], y[2], y[3], y);
    }
#pragma GCC unroll 4
    for (uint32_t k = 0; k < 4; ++k) Store(x + 2 * k, y[k]);
  }
  if constexpr (P != Part::kForward) {
    if (q == 2) Radix2<V, true>(table, n, z);
    InversePasses<V>(table, n, z, q, s);
  }
}

}  // namespace singlepass
}  // namespace
