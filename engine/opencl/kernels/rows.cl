// The row kernels (engine/single_pass_scalar.cpp, engine/two_pass_scalar.cpp): one
// work-group a row, its work-items sharing each pass's butterflies, a barrier between
// passes. ROW_IN_LOCAL: the row is copied into local memory for its passes, else they
// run on the array. Every element gets the reference's operations in its order.

#if ROW_IN_LOCAL
#define ROWP __local double*
#define ROW_FENCE CLK_LOCAL_MEM_FENCE
#else
#define ROWP __global double*
#define ROW_FENCE CLK_GLOBAL_MEM_FENCE
#endif

inline Cx LoadAt(ROWP z, uint k) { return vload2(k, z); }
inline void StoreAt(ROWP z, uint k, Cx x) { vstore2(x, k, z); }

// Forward radix-4 passes while the quarter q >= 4, then the radix-2 step where log2 n is
// odd; the last length-4 transforms are left to the caller.
void ForwardPasses(__global const double* table, uint n, ROWP z, uint lid, uint ls) {
  const double r = table[1];
  uint q = n / 4, s = 1;
  do {
    for (uint t = lid; t < n / 4; t += ls) {
      const uint j = t % q, b = (t / q) * 4 * q;
      Cx p[4];
      ButterflyCx(LoadAt(z, b + j), LoadAt(z, b + q + j), LoadAt(z, b + 2 * q + j),
                  LoadAt(z, b + 3 * q + j), p);
      if (j > 0) {
        const uint w = 6 * (j * s);
        p[1] = MulConjCx(p[1], TableCx(table, w));
        p[2] = MulConjCx(p[2], TableCx(table, w + 2));
        p[3] = MulConjCx(p[3], TableCx(table, w + 4));
      }
      StoreAt(z, b + j, p[0]);
      StoreAt(z, b + q + j, p[2]);
      StoreAt(z, b + 2 * q + j, p[1]);
      StoreAt(z, b + 3 * q + j, p[3]);
    }
    barrier(ROW_FENCE);
    q /= 4;
    s *= 4;
  } while (q >= 4);
  if (q == 2) {
    for (uint t = lid; t < n / 8; t += ls) {
      const uint b = 8 * t;
      Cx x[8];
      for (uint k = 0; k < 8; ++k) x[k] = LoadAt(z, b + k);
      for (uint k = 0; k < 4; ++k) StoreAt(z, b + k, AddCx(x[k], x[k + 4]));
      StoreAt(z, b + 4, SubCx(x[0], x[4]));
      Cx d1 = SubCx(x[1], x[5]);
      Cx u = CX(d1.x * r, d1.y * r);
      StoreAt(z, b + 5, CX(u.x - u.y, u.y + u.x));
      StoreAt(z, b + 6, CX(x[6].y - x[2].y, x[2].x - x[6].x));
      Cx d7 = SubCx(x[7], x[3]);
      Cx v = CX(d7.x * r, d7.y * r);
      StoreAt(z, b + 7, CX(v.x + v.y, v.y - v.x));
    }
    barrier(ROW_FENCE);
  }
}

// The inverse radix-2 step (log2 n odd) and radix-4 passes of the finishing part, after
// the first inverse length-4 transforms.
void InverseTail(__global const double* table, uint n, ROWP z, uint lid, uint ls) {
  const double r = table[1];
  uint q = (31 - clz(n)) % 2 == 1 ? 2 : 1, s = n / (4 * q);
  if (q == 2) {
    for (uint t = lid; t < n / 8; t += ls) {
      const uint b = 8 * t;
      Cx x[8];
      for (uint k = 0; k < 8; ++k) x[k] = LoadAt(z, b + k);
      StoreAt(z, b, AddCx(x[0], x[4]));
      StoreAt(z, b + 4, SubCx(x[0], x[4]));
      Cx t1 = CX((x[5].x - x[5].y) * r, (x[5].y + x[5].x) * r);
      StoreAt(z, b + 1, AddCx(x[1], t1));
      StoreAt(z, b + 5, SubCx(x[1], t1));
      StoreAt(z, b + 2, SubICx(x[2], x[6]));
      StoreAt(z, b + 6, AddICx(x[2], x[6]));
      Cx t3 = CX((x[7].x + x[7].y) * r, (x[7].y - x[7].x) * r);
      StoreAt(z, b + 3, SubCx(x[3], t3));
      StoreAt(z, b + 7, AddCx(x[3], t3));
    }
    barrier(ROW_FENCE);
  }
  do {
    q *= 4;
    s /= 4;
    for (uint t = lid; t < n / 4; t += ls) {
      const uint j = t % q, b = (t / q) * 4 * q;
      Cx y0 = LoadAt(z, b + j), y2 = LoadAt(z, b + q + j);
      Cx y1 = LoadAt(z, b + 2 * q + j), y3 = LoadAt(z, b + 3 * q + j);
      if (j > 0) {
        const uint w = 6 * (j * s);
        y1 = MulConjCx(y1, TableCx(table, w));
        y2 = MulConjCx(y2, TableCx(table, w + 2));
        y3 = MulConjCx(y3, TableCx(table, w + 4));
      }
      Cx p[4];
      ButterflyCx(y0, y1, y2, y3, p);
      StoreAt(z, b + j, p[0]);
      StoreAt(z, b + q + j, p[1]);
      StoreAt(z, b + 2 * q + j, p[2]);
      StoreAt(z, b + 3 * q + j, p[3]);
    }
    barrier(ROW_FENCE);
  } while (4 * q < n);
}

// Element n1 = 16j + x of the row <- D * conj(C_j * F_x), n1 >= 1; F_x is entry
// offset + x of the row twiddle table, C_j entry offset + 16 + j.
void MultiplyRowTwiddles(uint N1, uint offset, ROWP row, __global const double* table,
                         uint lid, uint ls) {
  __global const double* fine = table + 2 * offset;
  __global const double* coarse = fine + 32;
  for (uint n1 = 1 + lid; n1 < N1; n1 += ls) {
    const uint j = n1 / 16, x = n1 % 16;
    double pIm, pRe;
    if (j == 0) {
      pIm = fine[2 * x];
      pRe = fine[2 * x + 1];
    } else if (x == 0) {
      pIm = coarse[2 * j];
      pRe = coarse[2 * j + 1];
    } else {
      double sc = coarse[2 * j], cc = coarse[2 * j + 1];
      double sf = fine[2 * x], cf = fine[2 * x + 1];
      pRe = cc * cf - sc * sf;
      pIm = cc * sf + sc * cf;
    }
    ROWP d = row + 2 * n1;
    double dIm = d[0], dRe = d[1];
    d[0] = dIm * pRe - dRe * pIm;
    d[1] = dRe * pRe + dIm * pIm;
  }
  barrier(ROW_FENCE);
}

// What a row gets: squared, forward, or forward and finished with the kept row; in two
// passes a row other than row 0 is twiddled first and, but for the forward transform,
// twiddled back at the end.
#define ROW_SQUARE 0
#define ROW_FORWARD 1
#define ROW_PRODUCT 2

void RowWork(int work, __global double* array, __global const double* transform,
             __global const double* sines, __global const double* twiddles, uint N1,
             __local double* room) {
  const uint r = get_group_id(0), lid = get_local_id(0), ls = get_local_size(0);
  __global double* row = array + 2 * (size_t)r * (N1 + 4);
#if ROW_IN_LOCAL
  ROWP z = room;
  for (uint i = lid; i < 2 * N1; i += ls) z[i] = row[i];
  barrier(ROW_FENCE);
#else
  ROWP z = row;
#endif
  const uint offset = r * (N1 / 16 + 16);
  if (offset != 0) MultiplyRowTwiddles(N1, offset, z, twiddles, lid, ls);
  ForwardPasses(sines, N1, z, lid, ls);
  // The last forward length-4 transform of each group, and the middle step of the
  // square or the product on it: the same work-item, so no barrier between them.
  __global const double* t = transform + 2 * (size_t)r * (N1 + 4);
  for (uint g = 4 * lid; g < N1; g += 4 * ls) {
    Cx y[4], p[4];
    ButterflyCx(LoadAt(z, g), LoadAt(z, g + 1), LoadAt(z, g + 2), LoadAt(z, g + 3), y);
    if (work == ROW_FORWARD) {
      for (uint k = 0; k < 4; ++k) StoreAt(z, g + k, y[k]);
      continue;
    }
    if (work == ROW_SQUARE) {
      ButterflyCx(ConjCx(SquareCx(y[0])), ConjCx(SquareCx(y[1])), ConjCx(SquareCx(y[2])),
                  ConjCx(SquareCx(y[3])), p);
    } else {
      Cx u[4];
      for (uint k = 0; k < 4; ++k) u[k] = ConjMulCx(y[k], vload2(g + k, t));
      ButterflyCx(u[0], u[1], u[2], u[3], p);
    }
    for (uint k = 0; k < 4; ++k) StoreAt(z, g + k, p[k]);
  }
  barrier(ROW_FENCE);
  if (work != ROW_FORWARD) {
    InverseTail(sines, N1, z, lid, ls);
    if (offset != 0) MultiplyRowTwiddles(N1, offset, z, twiddles, lid, ls);
  }
#if ROW_IN_LOCAL
  for (uint i = lid; i < 2 * N1; i += ls) row[i] = z[i];
#endif
}

__kernel void RowSquare(__global double* array, __global const double* sines,
                        __global const double* twiddles, uint N1, __local double* room) {
  RowWork(ROW_SQUARE, array, array, sines, twiddles, N1, room);
}

__kernel void RowForward(__global double* array, __global const double* sines,
                         __global const double* twiddles, uint N1, __local double* room) {
  RowWork(ROW_FORWARD, array, array, sines, twiddles, N1, room);
}

__kernel void RowProduct(__global double* array, __global const double* transform,
                         __global const double* sines, __global const double* twiddles,
                         uint N1, __local double* room) {
  RowWork(ROW_PRODUCT, array, transform, sines, twiddles, N1, room);
}
