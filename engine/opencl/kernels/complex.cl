// Complex elements as (im, re) pairs of doubles, x the imaginary part, y the real part:
// the operations of engine/complex.h, the same IEEE operations in the same order.
// Contraction stays off: a product is rounded before it is added.
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#pragma OPENCL FP_CONTRACT OFF

typedef double2 Cx;

#define CX(im, re) ((Cx)((im), (re)))

inline Cx AddCx(Cx x, Cx y) { return CX(x.x + y.x, x.y + y.y); }
inline Cx SubCx(Cx x, Cx y) { return CX(x.x - y.x, x.y - y.y); }
// a - i*d
inline Cx SubICx(Cx a, Cx d) { return CX(a.x - d.y, a.y + d.x); }
// a + i*d
inline Cx AddICx(Cx a, Cx d) { return CX(a.x + d.y, a.y - d.x); }
// p * e^(-ix), w = (sin x, cos x)
inline Cx MulConjCx(Cx p, Cx w) { return CX(p.x * w.y - p.y * w.x, p.y * w.y + p.x * w.x); }
inline Cx ConjCx(Cx z) { return CX(-z.x, z.y); }
inline Cx SquareCx(Cx y) { return CX((y.y * y.x) * 2.0, (y.y + y.x) * (y.y - y.x)); }
// conj(y*t); for t = y the square's conj(y^2).
inline Cx ConjMulCx(Cx y, Cx t) {
  double re = (y.y + y.x) * (t.y - t.x) - (y.x * t.y - y.y * t.x);
  double im = -(y.y * t.x + y.x * t.y);
  return CX(im, re);
}

// Entry e of a sine table (sin x, cos x) from its double index.
inline Cx TableCx(__global const double* t, uint i) { return CX(t[i], t[i + 1]); }

// Length-4 transform with kernel e^(-2 pi i jk/4).
inline void ButterflyCx(Cx x0, Cx x1, Cx x2, Cx x3, Cx* p) {
  Cx A = AddCx(x0, x2), E = AddCx(x1, x3), a = SubCx(x0, x2), d = SubCx(x1, x3);
  p[0] = AddCx(A, E);
  p[1] = SubICx(a, d);
  p[2] = SubCx(A, E);
  p[3] = AddICx(a, d);
}
