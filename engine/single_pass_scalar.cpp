// Single-pass square: radix-4 decimation in frequency to digit-reversed order,
// square and conjugate in the middle, the same-direction transform in decimation
// in time back to natural order. The result is n * conj of the cyclic
// self-convolution, unscaled. Elements are (im, re) pairs; w(g, e) is entry e of
// group g of the row sine table, (sin x, cos x), and is used conjugated.
//
// This file holds the scalar references (reference.h) of the row kernels, the square
// and the product's forward and finishing parts, which share their passes; the vector
// forms are one text over the lane type (single_pass_body.h, split_row_body.h).
#include "engine/complex.h"
#include "engine/reference.h"
#include "engine/single_pass_body.h"

namespace {

// ---- Scalar reference -------------------------------------------------------

inline Cx LoadAt(const double* z, uint32_t k) { return LoadCx(z + 2 * k); }
inline void StoreAt(double* z, uint32_t k, Cx x) { StoreCx(z + 2 * k, x); }
inline Cx ConjCx(Cx z) { return {-z.im, z.re}; }

// Length-4 transform with kernel e^(-2 pi i jk/4).
inline void ButterflyCx(Cx x0, Cx x1, Cx x2, Cx x3, Cx p[4]) {
  Cx A = AddCx(x0, x2), E = AddCx(x1, x3), a = SubCx(x0, x2), d = SubCx(x1, x3);
  p[0] = AddCx(A, E);
  p[1] = SubICx(a, d);
  p[2] = SubCx(A, E);
  p[3] = AddICx(a, d);
}

inline Cx SquareCx(Cx y) { return {(y.re * y.im) * 2.0, (y.re + y.im) * (y.re - y.im)}; }

// conj(y*t); for t = y the square's conj(y^2): the inner difference is +0 and the
// doubled product exact.
inline Cx ConjMulCx(Cx y, Cx t) {
  double re = (y.re + y.im) * (t.re - t.im) - (y.im * t.re - y.re * t.im);
  double im = -(y.re * t.im + y.im * t.re);
  return {im, re};
}

// The inverse radix-2 step (log2 n odd) and radix-4 passes of the finishing part.
void InverseTailScalar(const double* table, uint32_t n, double* z) {
  const double r = table[1];
  uint32_t q = singlepass::MiddleQuarter(n), s = n / (4 * q);
  // Radix-2 step: x_k +- x_(k+4) e^(-2 pi i k/8), the sum before the product by r.
  if (q == 2) {
    for (uint32_t b = 0; b < n; b += 8) {
      Cx x[8];
      for (uint32_t k = 0; k < 8; ++k) x[k] = LoadAt(z, b + k);
      StoreAt(z, b, AddCx(x[0], x[4]));
      StoreAt(z, b + 4, SubCx(x[0], x[4]));
      Cx t1 = {(x[5].im - x[5].re) * r, (x[5].re + x[5].im) * r};
      StoreAt(z, b + 1, AddCx(x[1], t1));
      StoreAt(z, b + 5, SubCx(x[1], t1));
      StoreAt(z, b + 2, SubICx(x[2], x[6]));
      StoreAt(z, b + 6, AddICx(x[2], x[6]));
      Cx t3 = {(x[7].im + x[7].re) * r, (x[7].re - x[7].im) * r};
      StoreAt(z, b + 3, SubCx(x[3], t3));
      StoreAt(z, b + 7, AddCx(x[3], t3));
    }
  }
  // Inverse radix-4 passes over the forward block lengths in reverse order.
  do {
    q *= 4;
    s /= 4;
    for (uint32_t b = 0; b < n; b += 4 * q) {
      for (uint32_t j = 0; j < q; ++j) {
        Cx y0 = LoadAt(z, b + j), y2 = LoadAt(z, b + q + j);
        Cx y1 = LoadAt(z, b + 2 * q + j), y3 = LoadAt(z, b + 3 * q + j);
        if (j > 0) {
          const double* w = table + 6 * (j * s);
          y1 = MulConjCx(y1, w);
          y2 = MulConjCx(y2, w + 2);
          y3 = MulConjCx(y3, w + 4);
        }
        Cx p[4];
        ButterflyCx(y0, y1, y2, y3, p);
        StoreAt(z, b + j, p[0]);
        StoreAt(z, b + q + j, p[1]);
        StoreAt(z, b + 2 * q + j, p[2]);
        StoreAt(z, b + 3 * q + j, p[3]);
      }
    }
  } while (4 * q < n);
}

}  // namespace

void ForwardRowScalar(const double* table, uint32_t n, double* z) {
  const double r = table[1];
  uint32_t q = n / 4, s = 1;
  do {
    for (uint32_t b = 0; b < n; b += 4 * q) {
      for (uint32_t j = 0; j < q; ++j) {
        Cx p[4];
        ButterflyCx(LoadAt(z, b + j), LoadAt(z, b + q + j), LoadAt(z, b + 2 * q + j),
                    LoadAt(z, b + 3 * q + j), p);
        if (j > 0) {
          const double* w = table + 6 * (j * s);
          p[1] = MulConjCx(p[1], w);
          p[2] = MulConjCx(p[2], w + 2);
          p[3] = MulConjCx(p[3], w + 4);
        }
        StoreAt(z, b + j, p[0]);
        StoreAt(z, b + q + j, p[2]);
        StoreAt(z, b + 2 * q + j, p[1]);
        StoreAt(z, b + 3 * q + j, p[3]);
      }
    }
    q /= 4;
    s *= 4;
  } while (q >= 4);
  // Radix-2 step: (x_k - x_(k+4)) e^(-2 pi i k/8).
  if (q == 2) {
    for (uint32_t b = 0; b < n; b += 8) {
      Cx x[8];
      for (uint32_t k = 0; k < 8; ++k) x[k] = LoadAt(z, b + k);
      for (uint32_t k = 0; k < 4; ++k) StoreAt(z, b + k, AddCx(x[k], x[k + 4]));
      StoreAt(z, b + 4, SubCx(x[0], x[4]));
      Cx d1 = SubCx(x[1], x[5]);
      Cx u = {d1.im * r, d1.re * r};
      StoreAt(z, b + 5, {u.im - u.re, u.re + u.im});
      StoreAt(z, b + 6, {x[6].re - x[2].re, x[2].im - x[6].im});
      Cx d7 = SubCx(x[7], x[3]);
      Cx v = {d7.im * r, d7.re * r};
      StoreAt(z, b + 7, {v.im + v.re, v.re - v.im});
    }
  }
  // The last length-4 transform of each group.
  for (uint32_t g = 0; g < n; g += 4) {
    Cx y[4];
    ButterflyCx(LoadAt(z, g), LoadAt(z, g + 1), LoadAt(z, g + 2), LoadAt(z, g + 3), y);
    for (uint32_t k = 0; k < 4; ++k) StoreAt(z, g + k, y[k]);
  }
}

void FinishRowScalar(const double* table, uint32_t n, double* z, const double* t) {
  // Product, conjugate, first inverse length-4 transform.
  for (uint32_t g = 0; g < n; g += 4) {
    Cx y[4], p[4];
    for (uint32_t k = 0; k < 4; ++k) y[k] = ConjMulCx(LoadAt(z, g + k), LoadAt(t, g + k));
    ButterflyCx(y[0], y[1], y[2], y[3], p);
    for (uint32_t k = 0; k < 4; ++k) StoreAt(z, g + k, p[k]);
  }
  InverseTailScalar(table, n, z);
}

void SquareSinglePassScalar(const double* table, uint32_t n, double* z) {
  ForwardRowScalar(table, n, z);
  // Square, conjugate, first inverse length-4 transform.
  for (uint32_t g = 0; g < n; g += 4) {
    Cx p[4];
    ButterflyCx(ConjCx(SquareCx(LoadAt(z, g))), ConjCx(SquareCx(LoadAt(z, g + 1))),
                ConjCx(SquareCx(LoadAt(z, g + 2))), ConjCx(SquareCx(LoadAt(z, g + 3))), p);
    for (uint32_t k = 0; k < 4; ++k) StoreAt(z, g + k, p[k]);
  }
  InverseTailScalar(table, n, z);
}
