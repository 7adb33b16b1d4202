// Complex elements as (im, re) pairs of doubles: the scalar operations of the
// reference forms and the two-lane operations of the kernels, each pair the same
// IEEE operations in the same order.
#pragma once

#include "engine/v2.h"

struct Cx {
  double im, re;
};

inline Cx LoadCx(const double* p) { return {p[0], p[1]}; }
inline void StoreCx(double* p, Cx x) {
  p[0] = x.im;
  p[1] = x.re;
}
inline Cx AddCx(Cx x, Cx y) { return {x.im + y.im, x.re + y.re}; }
inline Cx SubCx(Cx x, Cx y) { return {x.im - y.im, x.re - y.re}; }
// a - i*d
inline Cx SubICx(Cx a, Cx d) { return {a.im - d.re, a.re + d.im}; }
// a + i*d
inline Cx AddICx(Cx a, Cx d) { return {a.im + d.re, a.re - d.im}; }
// p * e^(-ix), w = (sin x, cos x)
inline Cx MulConjCx(Cx p, const double* w) {
  double s = w[0], c = w[1];
  return {p.im * c - p.re * s, p.re * c + p.im * s};
}

// a - i*d: (a.im - d.re, a.re + d.im)
inline V2 SubI(V2 a, V2 d) { return AddSub(a, Swap(d)); }
// a + i*d: (a.im + d.re, a.re - d.im), the real part's sign flipped before the add
inline V2 AddI(V2 a, V2 d) { return Add(a, Xor(Swap(d), SignSecond())); }
// p * e^(-ix) from duplicated cosine and sine and an add-subtract.
inline V2 MulConj(V2 p, V2 w) { return AddSub(Mul(p, DupHigh(w)), Mul(Swap(p), DupLow(w))); }
