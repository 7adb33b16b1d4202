// The column transforms' butterflies and passes (engine/columns_scalar.cpp) over a group
// of four adjacent columns, written once over the memory they work in: compiled for the
// array (COLP __global, names ...Global) and for a block of rows copied into local memory
// (COLP __local, names ...Local). Columns never mix; every product is rounded before it
// is added. A pass's work-items take a column and a butterfly each.

// Element c (0 ... 3) of row r of the group at base; rs doubles a row.
inline Cx COLNAME(LoadCol)(COLP const double* base, size_t rs, uint r, uint c) {
  return vload2(0, base + r * rs + 2 * c);
}
inline void COLNAME(StoreCol)(COLP double* base, size_t rs, uint r, uint c, Cx x) {
  vstore2(x, 0, base + r * rs + 2 * c);
}

// Column c of rows i0 + {0, 1, 2, 3} Q; w: the group of three factors at double w of the
// table, none when hasW is 0.
void COLNAME(ForwardButterfly)(COLP double* base, size_t rs, uint c, uint i0, uint Q,
                               __global const double* table, uint w, int hasW) {
  Cx a0 = COLNAME(LoadCol)(base, rs, i0, c), a1 = COLNAME(LoadCol)(base, rs, i0 + Q, c);
  Cx a2 = COLNAME(LoadCol)(base, rs, i0 + 2 * Q, c), a3 = COLNAME(LoadCol)(base, rs, i0 + 3 * Q, c);
  Cx t0 = AddCx(a0, a2), t1 = SubCx(a0, a2), t2 = AddCx(a1, a3), t3 = SubCx(a1, a3);
  Cx y0 = AddCx(t0, t2), y1 = SubCx(t0, t2), y2 = SubICx(t1, t3), y3 = AddICx(t1, t3);
  if (hasW) {
    y1 = MulConjCx(y1, TableCx(table, w + 2));
    y2 = MulConjCx(y2, TableCx(table, w));
    y3 = MulConjCx(y3, TableCx(table, w + 4));
  }
  COLNAME(StoreCol)(base, rs, i0, c, y0);
  COLNAME(StoreCol)(base, rs, i0 + Q, c, y1);
  COLNAME(StoreCol)(base, rs, i0 + 2 * Q, c, y2);
  COLNAME(StoreCol)(base, rs, i0 + 3 * Q, c, y3);
}

void COLNAME(InverseButterfly)(COLP double* base, size_t rs, uint c, uint i0, uint Q,
                               __global const double* table, uint w, int hasW) {
  Cx p0 = COLNAME(LoadCol)(base, rs, i0, c), q1 = COLNAME(LoadCol)(base, rs, i0 + Q, c);
  Cx q2 = COLNAME(LoadCol)(base, rs, i0 + 2 * Q, c), q3 = COLNAME(LoadCol)(base, rs, i0 + 3 * Q, c);
  if (hasW) {
    q1 = MulConjCx(q1, TableCx(table, w + 2));
    q2 = MulConjCx(q2, TableCx(table, w));
    q3 = MulConjCx(q3, TableCx(table, w + 4));
  }
  Cx s01 = AddCx(p0, q1), d01 = SubCx(p0, q1), s23 = AddCx(q2, q3), d23 = SubCx(q2, q3);
  COLNAME(StoreCol)(base, rs, i0, c, AddCx(s01, s23));
  COLNAME(StoreCol)(base, rs, i0 + 2 * Q, c, SubCx(s01, s23));
  COLNAME(StoreCol)(base, rs, i0 + Q, c, SubICx(d01, d23));
  COLNAME(StoreCol)(base, rs, i0 + 3 * Q, c, AddICx(d01, d23));
}

// Rows b + j and b + j + 4 of column c: (u - v) * e^(-2*pi*i*j/8) into the second.
void COLNAME(ForwardRadix2)(COLP double* base, size_t rs, uint c, uint b, uint j, double sqrtHalf) {
  Cx u = COLNAME(LoadCol)(base, rs, b + j, c), v = COLNAME(LoadCol)(base, rs, b + j + 4, c);
  Cx hi;
  switch (j) {
    case 0: hi = SubCx(u, v); break;
    case 1: hi = OneMinusICx(ScaleCx(SubCx(u, v), sqrtHalf)); break;
    case 2: hi = CX(v.y - u.y, u.x - v.x); break;
    default: hi = OnePlusICx(ScaleCx(SubCx(v, u), sqrtHalf)); break;
  }
  COLNAME(StoreCol)(base, rs, b + j, c, AddCx(u, v));
  COLNAME(StoreCol)(base, rs, b + j + 4, c, hi);
}

// Rows b + j and b + j + 4 of column c: u +- v * e^(-2*pi*i*j/8).
void COLNAME(InverseRadix2)(COLP double* base, size_t rs, uint c, uint b, uint j, double sqrtHalf) {
  Cx u = COLNAME(LoadCol)(base, rs, b + j, c), v = COLNAME(LoadCol)(base, rs, b + j + 4, c);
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
  COLNAME(StoreCol)(base, rs, b + j, c, lo);
  COLNAME(StoreCol)(base, rs, b + j + 4, c, hi);
}

// The forward transform's passes from quarter Q (table stride s) while Q > Qstop, over
// rows rows at base; with finish, then the radix-2 step (where Q reaches 2) and the last
// length-4 pass. Q and s as the whole column's loop has them.
void COLNAME(ForwardPasses)(COLP double* base, size_t rs, uint rows, uint Q, uint s, uint Qstop,
                            int finish, __global const double* table, uint lid, uint ls) {
  for (; Q > 2 && Q > Qstop; Q /= 4, s *= 4) {
    for (uint t = lid; t < rows; t += ls) {
      const uint c = t & 3, u = t >> 2, j = u % Q, b = (u / Q) * 4 * Q;
      COLNAME(ForwardButterfly)(base, rs, c, b + j, Q, table, 6 * j * s, j != 0);
    }
    barrier(COLFENCE);
  }
  if (!finish) return;
  if (Q == 2) {
    for (uint t = lid; t < 2 * rows; t += ls) {
      const uint c = t & 3, u = t >> 2;
      COLNAME(ForwardRadix2)(base, rs, c, 8 * (u / 4), u % 4, table[1]);
    }
    barrier(COLFENCE);
  }
  for (uint t = lid; t < rows; t += ls) {
    const uint c = t & 3, u = t >> 2;
    COLNAME(ForwardButterfly)(base, rs, c, 4 * u, 1, table, 0, 0);
  }
  barrier(COLFENCE);
}

// With start, the inverse transform's first length-4 pass and radix-2 step (log2 N2
// odd); then its radix-4 passes from quarter Q while Q <= Qlast, over rows rows at base,
// table stride N2/(4Q).
void COLNAME(InversePasses)(COLP double* base, size_t rs, uint rows, uint N2, int start,
                            uint Q, uint Qlast, __global const double* table, uint lid, uint ls) {
  if (start) {
    for (uint t = lid; t < rows; t += ls) {
      const uint c = t & 3, u = t >> 2;
      COLNAME(InverseButterfly)(base, rs, c, 4 * u, 1, table, 0, 0);
    }
    barrier(COLFENCE);
    if ((31 - clz(N2)) % 2 == 1) {
      for (uint t = lid; t < 2 * rows; t += ls) {
        const uint c = t & 3, u = t >> 2;
        COLNAME(InverseRadix2)(base, rs, c, 8 * (u / 4), u % 4, table[1]);
      }
      barrier(COLFENCE);
    }
  }
  for (; Q <= Qlast; Q *= 4) {
    const uint s = N2 / (4 * Q);
    for (uint t = lid; t < rows; t += ls) {
      const uint c = t & 3, u = t >> 2, j = u % Q, b = (u / Q) * 4 * Q;
      COLNAME(InverseButterfly)(base, rs, c, b + j, Q, table, 6 * j * s, j != 0);
    }
    barrier(COLFENCE);
  }
}
