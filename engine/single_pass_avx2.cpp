// Single-pass square on four-lane vectors: the radix-4 passes (single_pass_body.h)
// take butterflies j and j+1 in one vector, the middle two groups of four, the radix-2
// steps two elements of a block. Every element gets the same IEEE operations as in the
// scalar and two-lane forms; where two neighbours need different formulas both are
// computed and blended. The forward twiddles use the add-subtract form: the same two
// products and the same difference and sum as the horizontal-add form (x + -y is
// x - y, sums commute), and the square forms the same difference, sum and products as
// there.
#include "engine/engine.h"
#include "engine/v4.h"
#include "engine/single_pass_body.h"

namespace {

using singlepass::Butterfly;

// conj(y^2): (-(y.re y.im) 2, (y.re - y.im)(y.re + y.im)); the conjugation is the -2.
inline V4 ConjSquare(V4 y) {
  V4 re = DupHigh(y), im = DupLow(y);
  V4 difSum = AddSub(re, im);         // (re - im, re + im)
  V4 sq = Mul(difSum, Swap(difSum));  // (re - im)(re + im) in both lanes
  V4 twice = Mul(Mul(re, im), Set<V4>(-2.0, 2.0));
  return Blend01(twice, sq);
}

}  // namespace

void SquareSinglePassAvx2(const double* table, uint32_t n, double* z) {
  const V4 r = Splat<V4>(table[1]);
  uint32_t q, s;
  singlepass::ForwardPasses<V4, false>(table, n, z, &q, &s);
  if (q == 2) {
    for (uint32_t b = 0; b < n; b += 8) {
      double* x = z + 2 * b;
      V4 x01 = Load<V4>(x), x23 = Load<V4>(x + 4), x45 = Load<V4>(x + 8), x67 = Load<V4>(x + 12);
      Store(x, Add(x01, x45));
      Store(x + 4, Add(x23, x67));
      // position 4: x0 - x4; position 5: u = (x1 - x5) r, (u.im - u.re, u.re + u.im)
      V4 d = Sub(x01, x45);
      V4 u = Mul(d, r);
      Store(x + 8, LowHigh(d, AddSub(u, Swap(u))));
      // position 6: (x6.re - x2.re, x2.im - x6.im); position 7: v = (x7 - x3) r,
      // (v.im + v.re, v.re - v.im)
      V4 six = Sub(Cross(x67, x23), Cross(x23, x67));
      V4 v = Mul(Sub(x67, x23), r);
      Store(x + 12, LowHigh(six, Add(v, Xor(Swap(v), SignSecond<V4>()))));
    }
  }
  for (uint32_t g = 0; g < n; g += 8) {
    double* x = z + 2 * g;
    V4 a01 = Load<V4>(x), a23 = Load<V4>(x + 4), b01 = Load<V4>(x + 8), b23 = Load<V4>(x + 12);
    V4 y[4], p[4];
    Butterfly(Lows(a01, b01), Highs(a01, b01), Lows(a23, b23), Highs(a23, b23), y);
    Butterfly(ConjSquare(y[0]), ConjSquare(y[1]), ConjSquare(y[2]), ConjSquare(y[3]), p);
    Store(x, Lows(p[0], p[1]));
    Store(x + 4, Lows(p[2], p[3]));
    Store(x + 8, Highs(p[0], p[1]));
    Store(x + 12, Highs(p[2], p[3]));
  }
  if (q == 2) {
    for (uint32_t b = 0; b < n; b += 8) {
      double* x = z + 2 * b;
      V4 x01 = Load<V4>(x), x23 = Load<V4>(x + 4), x45 = Load<V4>(x + 8), x67 = Load<V4>(x + 12);
      // (x4, t1), t1 = ((x5.im - x5.re) r, (x5.re + x5.im) r)
      V4 h45 = LowHigh(x45, Mul(AddSub(x45, Swap(x45)), r));
      Store(x, Add(x01, h45));
      Store(x + 8, Sub(x01, h45));
      // t3 = ((x7.im + x7.re) r, (x7.re - x7.im) r)
      V4 t3 = Mul(Add(x67, Xor(Swap(x67), SignSecond<V4>())), r);
      Store(x + 4, LowHigh(SubI(x23, x67), Sub(x23, t3)));
      Store(x + 12, LowHigh(AddI(x23, x67), Add(x23, t3)));
    }
  }
  singlepass::InversePasses<V4>(table, n, z, q, s);
}
