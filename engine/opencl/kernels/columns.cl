// The column transforms of the two-pass layout (engine/columns_scalar.cpp): one
// work-group a group of four adjacent columns, its work-items sharing each pass's
// butterflies (a column and a butterfly each), a barrier between passes. Columns never
// mix; every product is rounded before it is added.

// Element c (0 ... 3) of row r of the group at base; rowStep doubles a row.
inline Cx LoadCol(__global const double* base, size_t rowStep, uint r, uint c) {
  return vload2(0, base + r * rowStep + 2 * c);
}
inline void StoreCol(__global double* base, size_t rowStep, uint r, uint c, Cx x) {
  vstore2(x, 0, base + r * rowStep + 2 * c);
}
inline Cx ScaleCx(Cx h, double r) { return CX(r * h.x, r * h.y); }
// (1 - i)*h and (1 + i)*h
inline Cx OneMinusICx(Cx h) { return CX(h.x - h.y, h.y + h.x); }
inline Cx OnePlusICx(Cx h) { return CX(h.x + h.y, h.y - h.x); }

// Column c of rows i0 ... i3; w: the group of three factors at double w of the table,
// none when hasW is 0.
void ForwardButterfly(__global double* base, size_t rs, uint c, uint i0, uint Q,
                      __global const double* table, uint w, int hasW) {
  Cx a0 = LoadCol(base, rs, i0, c), a1 = LoadCol(base, rs, i0 + Q, c);
  Cx a2 = LoadCol(base, rs, i0 + 2 * Q, c), a3 = LoadCol(base, rs, i0 + 3 * Q, c);
  Cx t0 = AddCx(a0, a2), t1 = SubCx(a0, a2), t2 = AddCx(a1, a3), t3 = SubCx(a1, a3);
  Cx y0 = AddCx(t0, t2), y1 = SubCx(t0, t2), y2 = SubICx(t1, t3), y3 = AddICx(t1, t3);
  if (hasW) {
    y1 = MulConjCx(y1, TableCx(table, w + 2));
    y2 = MulConjCx(y2, TableCx(table, w));
    y3 = MulConjCx(y3, TableCx(table, w + 4));
  }
  StoreCol(base, rs, i0, c, y0);
  StoreCol(base, rs, i0 + Q, c, y1);
  StoreCol(base, rs, i0 + 2 * Q, c, y2);
  StoreCol(base, rs, i0 + 3 * Q, c, y3);
}

void InverseButterfly(__global double* base, size_t rs, uint c, uint i0, uint Q,
                      __global const double* table, uint w, int hasW) {
  Cx p0 = LoadCol(base, rs, i0, c), q1 = LoadCol(base, rs, i0 + Q, c);
  Cx q2 = LoadCol(base, rs, i0 + 2 * Q, c), q3 = LoadCol(base, rs, i0 + 3 * Q, c);
  if (hasW) {
    q1 = MulConjCx(q1, TableCx(table, w + 2));
    q2 = MulConjCx(q2, TableCx(table, w));
    q3 = MulConjCx(q3, TableCx(table, w + 4));
  }
  Cx s01 = AddCx(p0, q1), d01 = SubCx(p0, q1), s23 = AddCx(q2, q3), d23 = SubCx(q2, q3);
  StoreCol(base, rs, i0, c, AddCx(s01, s23));
  StoreCol(base, rs, i0 + 2 * Q, c, SubCx(s01, s23));
  StoreCol(base, rs, i0 + Q, c, SubICx(d01, d23));
  StoreCol(base, rs, i0 + 3 * Q, c, AddICx(d01, d23));
}

// Rows b + j and b + j + 4 of column c: (u - v) * e^(-2*pi*i*j/8) into the second.
void ForwardRadix2(__global double* base, size_t rs, uint c, uint b, uint j, double sqrtHalf) {
  Cx u = LoadCol(base, rs, b + j, c), v = LoadCol(base, rs, b + j + 4, c);
  Cx hi;
  switch (j) {
    case 0: hi = SubCx(u, v); break;
    case 1: hi = OneMinusICx(ScaleCx(SubCx(u, v), sqrtHalf)); break;
    case 2: hi = CX(v.y - u.y, u.x - v.x); break;
    default: hi = OnePlusICx(ScaleCx(SubCx(v, u), sqrtHalf)); break;
  }
  StoreCol(base, rs, b + j, c, AddCx(u, v));
  StoreCol(base, rs, b + j + 4, c, hi);
}

// Rows b + j and b + j + 4 of column c: u +- v * e^(-2*pi*i*j/8).
void InverseRadix2(__global double* base, size_t rs, uint c, uint b, uint j, double sqrtHalf) {
  Cx u = LoadCol(base, rs, b + j, c), v = LoadCol(base, rs, b + j + 4, c);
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
  StoreCol(base, rs, b + j, c, lo);
  StoreCol(base, rs, b + j + 4, c, hi);
}

// The radix-4 pass of quarter Q and table stride s over the group's 4 * N2/4 butterflies.
#define COLUMN_PASS(Butterfly)                                                        \
  for (uint t = lid; t < N2; t += ls) {                                               \
    const uint c = t & 3, u = t >> 2, j = u % Q, b = (u / Q) * 4 * Q;                 \
    Butterfly(base, rs, c, b + j, Q, table, 6 * j * s, j != 0);                       \
  }                                                                                   \
  barrier(CLK_GLOBAL_MEM_FENCE)

// Group g of four columns: row r <- X[bitrev(r)], X[k] = sum_n x[n] e^(-2*pi*i*n*k/N2).
__kernel void ColumnForward(__global double* array, __global const double* table, uint N1,
                            uint N2) {
  const uint lid = get_local_id(0), ls = get_local_size(0);
  __global double* base = array + 8 * (size_t)get_group_id(0);
  const size_t rs = 2 * (size_t)(N1 + 4);
  const double sqrtHalf = table[1];
  uint Q = N2 / 4, s = 1;
  for (; Q > 2; Q /= 4, s *= 4) {
    COLUMN_PASS(ForwardButterfly);
  }
  if (Q == 2) {
    for (uint t = lid; t < 2 * N2; t += ls) {
      const uint c = t & 3, u = t >> 2;
      ForwardRadix2(base, rs, c, 8 * (u / 4), u % 4, sqrtHalf);
    }
    barrier(CLK_GLOBAL_MEM_FENCE);
  }
  Q = 1;
  s = 0;
  COLUMN_PASS(ForwardButterfly);
}

// Group g: row n <- sum_k Y[k] e^(-2*pi*i*n*k/N2), Y[k] the entry value of row bitrev(k).
__kernel void ColumnInverse(__global double* array, __global const double* table, uint N1,
                            uint N2) {
  const uint lid = get_local_id(0), ls = get_local_size(0);
  __global double* base = array + 8 * (size_t)get_group_id(0);
  const size_t rs = 2 * (size_t)(N1 + 4);
  const double sqrtHalf = table[1];
  uint Q = 1, s = 0;
  COLUMN_PASS(InverseButterfly);
  Q = 4;
  if ((31 - clz(N2)) % 2 == 1) {
    for (uint t = lid; t < 2 * N2; t += ls) {
      const uint c = t & 3, u = t >> 2;
      InverseRadix2(base, rs, c, 8 * (u / 4), u % 4, sqrtHalf);
    }
    barrier(CLK_GLOBAL_MEM_FENCE);
    Q = 8;
  }
  for (s = N2 / (4 * Q); Q <= N2 / 4; Q *= 4, s /= 4) {
    COLUMN_PASS(InverseButterfly);
  }
}
