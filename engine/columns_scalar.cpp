// Column transforms of the two-pass layout: length-N2 transforms down four adjacent
// columns at a time, the kernel e^(-2*pi*i/N2) in both directions. ColumnForward is
// radix-4 decimation in frequency (natural rows in, bit-reversed rows out),
// ColumnInverse radix-4 decimation in time (bit-reversed in, natural out); the
// inverse works because the rows hand it conjugated data. A radix-2 stage covers odd
// log2(N2). Each row of a group is one aligned 64-byte block of four elements; the
// columns never mix. Every product is rounded before it is added.
//
// This file holds the scalar reference (reference.h), one element at a time; the vector
// forms are one text over a lane type (columns_body.h), compiled by columns_sse3.cpp and
// columns_avx2.cpp, and give its bits.
#include "engine/complex.h"
#include "engine/layout.h"
#include "engine/reference.h"

namespace {

// ---- Scalar reference: one element at a time, the lane formulas written out ----

inline Cx ScaleCx(Cx h, double r) { return {r * h.im, r * h.re}; }
// (1 - i)*h and (1 + i)*h
inline Cx OneMinusICx(Cx h) { return {h.im - h.re, h.re + h.im}; }
inline Cx OnePlusICx(Cx h) { return {h.im + h.re, h.re - h.im}; }

// Rows r0 ... r3 (element pointers of column 0 of the group); w = group of three
// factors W1, W2, W3, or nullptr for none.
void ForwardButterflyScalar(double* r0, double* r1, double* r2, double* r3, const double* w) {
  for (int t = 0; t < 8; t += 2) {
    Cx a0 = LoadCx(r0 + t), a1 = LoadCx(r1 + t), a2 = LoadCx(r2 + t), a3 = LoadCx(r3 + t);
    Cx t0 = AddCx(a0, a2), t1 = SubCx(a0, a2), t2 = AddCx(a1, a3), t3 = SubCx(a1, a3);
    Cx y0 = AddCx(t0, t2), y1 = SubCx(t0, t2), y2 = SubICx(t1, t3), y3 = AddICx(t1, t3);
    if (w != nullptr) {
      y1 = MulConjCx(y1, w + 2);
      y2 = MulConjCx(y2, w);
      y3 = MulConjCx(y3, w + 4);
    }
    StoreCx(r0 + t, y0);
    StoreCx(r1 + t, y1);
    StoreCx(r2 + t, y2);
    StoreCx(r3 + t, y3);
  }
}

void InverseButterflyScalar(double* r0, double* r1, double* r2, double* r3, const double* w) {
  for (int t = 0; t < 8; t += 2) {
    Cx p0 = LoadCx(r0 + t), q1 = LoadCx(r1 + t), q2 = LoadCx(r2 + t), q3 = LoadCx(r3 + t);
    if (w != nullptr) {
      q1 = MulConjCx(q1, w + 2);
      q2 = MulConjCx(q2, w);
      q3 = MulConjCx(q3, w + 4);
    }
    Cx s01 = AddCx(p0, q1), d01 = SubCx(p0, q1), s23 = AddCx(q2, q3), d23 = SubCx(q2, q3);
    StoreCx(r0 + t, AddCx(s01, s23));
    StoreCx(r2 + t, SubCx(s01, s23));
    StoreCx(r1 + t, SubICx(d01, d23));
    StoreCx(r3 + t, AddICx(d01, d23));
  }
}

// Rows b ... b+7 from row pointer r (rowStep doubles apart): (u - v) * e^(-2*pi*i*j/8).
void ForwardRadix2Scalar(double* r, size_t rowStep, double sqrtHalf) {
  for (int t = 0; t < 8; t += 2) {
    for (int j = 0; j < 4; ++j) {
      double* pu = r + j * rowStep + t;
      double* pv = r + (j + 4) * rowStep + t;
      Cx u = LoadCx(pu), v = LoadCx(pv);
      Cx hi;
      switch (j) {
        case 0: hi = SubCx(u, v); break;
        case 1: hi = OneMinusICx(ScaleCx(SubCx(u, v), sqrtHalf)); break;
        case 2: hi = {v.re - u.re, u.im - v.im}; break;
        default: hi = OnePlusICx(ScaleCx(SubCx(v, u), sqrtHalf)); break;
      }
      StoreCx(pu, AddCx(u, v));
      StoreCx(pv, hi);
    }
  }
}

// Rows b ... b+7: u +- v * e^(-2*pi*i*j/8).
void InverseRadix2Scalar(double* r, size_t rowStep, double sqrtHalf) {
  for (int t = 0; t < 8; t += 2) {
    for (int j = 0; j < 4; ++j) {
      double* pu = r + j * rowStep + t;
      double* pv = r + (j + 4) * rowStep + t;
      Cx u = LoadCx(pu), v = LoadCx(pv);
      Cx lo, hi;
      switch (j) {
        case 0: lo = AddCx(u, v); hi = SubCx(u, v); break;
        case 1: {
          Cx h = ScaleCx(OneMinusICx(v), sqrtHalf);
          lo = AddCx(u, h);
          hi = SubCx(u, h);
          break;
        }
        case 2: lo = SubICx(u, v); hi = AddICx(u, v); break;
        default: {
          Cx h = ScaleCx(OnePlusICx(v), sqrtHalf);
          lo = SubCx(u, h);
          hi = AddCx(u, h);
          break;
        }
      }
      StoreCx(pu, lo);
      StoreCx(pv, hi);
    }
  }
}

}  // namespace

// Four columns from base, N2 rows (a power of two >= 4), row stride S elements:
// row r <- X[bitrev(r)], X[k] = sum_n x[n] e^(-2*pi*i*n*k/N2). table: the sine table
// for N2, sqrt(1/2) included.
void ColumnForwardScalar(const double* table, double* base, uint32_t N2, uint32_t S) {
  const double sqrtHalf = table[1];
  const size_t rowStep = 2 * size_t{S};
  uint32_t Q = N2 / 4, s = 1;
  for (; Q > 2; Q /= 4, s *= 4) {
    const size_t quarter = Q * rowStep;
    for (uint32_t b = 0; b < N2; b += 4 * Q) {
      for (uint32_t j = 0; j < Q; ++j) {
        double* r0 = base + (b + j) * rowStep;
        const double* w = j == 0 ? nullptr : table + 6 * size_t{j} * s;
        ForwardButterflyScalar(r0, r0 + quarter, r0 + 2 * quarter, r0 + 3 * quarter, w);
      }
    }
  }
  if (Q == 2) {
    for (uint32_t b = 0; b < N2; b += 8) ForwardRadix2Scalar(base + b * rowStep, rowStep, sqrtHalf);
  }
  for (uint32_t b = 0; b < N2; b += 4) {
    double* r0 = base + b * rowStep;
    ForwardButterflyScalar(r0, r0 + rowStep, r0 + 2 * rowStep, r0 + 3 * rowStep, nullptr);
  }
}

// Four columns from base: row n <- sum_k Y[k] e^(-2*pi*i*n*k/N2), Y[k] the entry value
// of row bitrev(k). Same tables and preconditions as ColumnForwardScalar.
void ColumnInverseScalar(const double* table, double* base, uint32_t N2, uint32_t S) {
  const double sqrtHalf = table[1];
  const size_t rowStep = 2 * size_t{S};
  for (uint32_t b = 0; b < N2; b += 4) {
    double* r0 = base + b * rowStep;
    InverseButterflyScalar(r0, r0 + rowStep, r0 + 2 * rowStep, r0 + 3 * rowStep, nullptr);
  }
  uint32_t Q = 4;
  if (IntLog2(N2) % 2 == 1) {
    for (uint32_t b = 0; b < N2; b += 8) InverseRadix2Scalar(base + b * rowStep, rowStep, sqrtHalf);
    Q = 8;
  }
  for (uint32_t s = N2 / (4 * Q); Q <= N2 / 4; Q *= 4, s /= 4) {
    const size_t quarter = Q * rowStep;
    for (uint32_t b = 0; b < N2; b += 4 * Q) {
      for (uint32_t j = 0; j < Q; ++j) {
        double* r0 = base + (b + j) * rowStep;
        const double* w = j == 0 ? nullptr : table + 6 * size_t{j} * s;
        InverseButterflyScalar(r0, r0 + quarter, r0 + 2 * quarter, r0 + 3 * quarter, w);
      }
    }
  }
}
