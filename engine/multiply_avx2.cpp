// The product's row kernels on four-lane vectors: the square's radix-4 passes and the
// pointwise product (single_pass_body.h), the radix-2 steps as in the AVX2 square, split
// at the middle; the pointwise product takes two elements a vector in natural order,
// then groups g and g+4 share the vectors of the inverse length-4 transform. Every
// element gets the scalar form's IEEE operations.
#include "engine/multiply.h"
#include "engine/v4.h"
#include "engine/single_pass_body.h"

namespace {

using singlepass::Butterfly;
using singlepass::ConjMul;

}  // namespace

void ForwardRowAvx2(const double* table, uint32_t n, double* z) {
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
  // The last length-4 transform of groups g and g+4 in one vector each.
  for (uint32_t g = 0; g < n; g += 8) {
    double* x = z + 2 * g;
    V4 a01 = Load<V4>(x), a23 = Load<V4>(x + 4), b01 = Load<V4>(x + 8), b23 = Load<V4>(x + 12);
    V4 y[4];
    Butterfly(Lows(a01, b01), Highs(a01, b01), Lows(a23, b23), Highs(a23, b23), y);
    Store(x, Lows(y[0], y[1]));
    Store(x + 4, Lows(y[2], y[3]));
    Store(x + 8, Highs(y[0], y[1]));
    Store(x + 12, Highs(y[2], y[3]));
  }
}

void FinishRowAvx2(const double* table, uint32_t n, double* z, const double* t) {
  const V4 r = Splat<V4>(table[1]);
  uint32_t q = singlepass::MiddleQuarter(n), s = n / (4 * q);
  for (uint32_t g = 0; g < n; g += 8) {
    double* x = z + 2 * g;
    const double* u = t + 2 * g;
    V4 a01 = ConjMul(Load<V4>(x), Load<V4>(u)), a23 = ConjMul(Load<V4>(x + 4), Load<V4>(u + 4));
    V4 b01 = ConjMul(Load<V4>(x + 8), Load<V4>(u + 8)), b23 = ConjMul(Load<V4>(x + 12), Load<V4>(u + 12));
    V4 p[4];
    Butterfly(Lows(a01, b01), Highs(a01, b01), Lows(a23, b23), Highs(a23, b23), p);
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
