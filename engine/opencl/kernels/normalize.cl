// The normalisation (engine/normalize_scalar.cpp) as carry chains: the logical elements
// are cut into C chains of L consecutive elements. NormalizeSpeculate runs every chain
// from a carry of 0 and keeps its carries after its first P elements and its carry out.
// The carries pass then gives each chain its true carry in, in chain order: from it, a
// chain is run again until its carry after an element agrees with the kept one (the kept
// carry out stands from there), or to its end; in two levels, blocks of G chains side
// by side from a carry of 0 (NormalizeBlockCarries), then the blocks in turn from their
// true carries (NormalizeTrueCarries), running again only the chains before the true
// carry into one meets the one taken. NormalizeApply runs every chain from its true
// carry in, storing the digits; NormalizeFinish merges the chains' errors and absorbs
// the wrapped carries in elements 0 ... 2. Each element gets the one-chain order's
// inputs, so every stored double, carry and error is the reference's.
// Error maxima: m <- (e > m ? e : m), e = |v - r| never -0, a NaN never wins: any order
// of folding gives the same maximum.

#define CHAIN_PREFIX 8

// Nearest integer, ties to even: (v + t) - t with t = 2^52 carrying v's sign.
inline double RoundNearest(double v) {
  const double t = copysign(4503599627370496.0, v);
  return (v + t) - t;
}

// The weight of logical element n = k*N1 + j: (s, c) as Cx (x = sine, y = cosine).
inline Cx WeightOf(__global const double* w, uint N1, uint n) {
  const uint k = n / N1, j = n % N1;
  if (k == 0) return CX(w[2 * j], w[2 * j + 1]);
  const double sk = w[2 * (N1 + k)], ck = w[2 * (N1 + k) + 1];
  if (j == 0) return CX(sk, ck);
  const double sj = w[2 * j], cj = w[2 * j + 1];
  return CX(ck * sj + sk * cj, ck * cj - sk * sj);
}

inline __global double* ElementAt(__global double* array, uint N1, uint n) {
  return array + 2 * ((size_t)(n / N1) * (N1 + 4) + n % N1);
}

typedef struct {
  double b, invB, scale;
} Digits;

// v rounded to r; its error into *e, its carry q; returns the digit r - b*q.
inline double CarryDigit(double v, double* carry, double* e, double b, double invB) {
  const double r = RoundNearest(v);
  *e = fabs(v - r);
  const double q = RoundNearest(r * invB);
  *carry = q;
  return r - b * q;
}

// Element n from carries (carry.x upper lane, carry.y lower lane): the carries after it,
// its errors and, where out is set, its weighted digits.
inline void ElementStep(__global const double* z, Cx wt, double b, double invB, double sc,
                        Cx* carry, Cx* err, Cx* out) {
  const double z1 = z[0], z2 = z[1];
  const double vUp = (wt.x * z2 - wt.y * z1) * sc + carry->x;
  const double vLow = (wt.y * z2 + wt.x * z1) * sc + carry->y;
  double cUp, cLow, eUp, eLow;
  const double dUp = CarryDigit(vUp, &cUp, &eUp, b, invB);
  const double dLow = CarryDigit(vLow, &cLow, &eLow, b, invB);
  *carry = CX(cUp, cLow);
  *err = CX(eUp, eLow);
  *out = CX(wt.y * dUp - wt.x * dLow, wt.y * dLow + wt.x * dUp);
}

inline void RaiseErr(Cx* m, Cx e) {
  if (e.x > m->x) m->x = e.x;
  if (e.y > m->y) m->y = e.y;
}

// Chain c from a carry of 0: carries after its first P elements into kept[c*P ...], its
// carry out into out[c].
__kernel void NormalizeSpeculate(__global const double* array, __global const double* w,
                                 uint N1, uint L, double b, double invB, double sc,
                                 __global double2* kept, __global double2* out) {
  const uint c = get_global_id(0);
  Cx carry = CX(0.0, 0.0), e, d;
  for (uint i = 0; i < L; ++i) {
    const uint n = c * L + i;
    ElementStep(ElementAt((__global double*)array, N1, n), WeightOf(w, N1, n), b, invB, sc,
                &carry, &e, &d);
    if (i < CHAIN_PREFIX) kept[c * CHAIN_PREFIX + i] = carry;
  }
  out[c] = carry;
}

// The carry out of chain c from carry in: the chain run from it until its carry after an
// element agrees with the kept one (then the kept carry out stands), or to its end; the
// elements run are added to *elements.
inline Cx ChainCarryOut(__global const double* array, __global const double* w, uint N1,
                        uint L, uint c, double b, double invB, double sc,
                        __global const double2* kept, __global const double2* out, Cx carry,
                        ulong* elements) {
  Cx e, d;
  for (uint i = 0; i < L; ++i) {
    const uint n = c * L + i;
    ElementStep(ElementAt((__global double*)array, N1, n), WeightOf(w, N1, n), b, invB, sc,
                &carry, &e, &d);
    if (i < CHAIN_PREFIX) {
      const Cx k = kept[c * CHAIN_PREFIX + i];
      if (k.x == carry.x && k.y == carry.y) {
        *elements += i + 1;
        return out[c];
      }
    }
  }
  *elements += L;
  return carry;
}

inline int SameCarry(Cx a, Cx b) { return a.x == b.x && a.y == b.y; }

// Block B of G chains (one work-item each): the carries into its chains and out of it,
// in chain order, taking a carry of 0 into its first chain, into carryIn and blockOut[B].
__kernel void NormalizeBlockCarries(__global const double* array, __global const double* w,
                                    uint N1, uint L, uint G, double b, double invB, double sc,
                                    __global const double2* kept, __global const double2* out,
                                    __global double2* carryIn, __global double2* blockOut,
                                    __global ulong* ran) {
  const uint B = get_global_id(0);
  ulong elements = 0;
  // Chain B*G from 0 is the speculative run: its kept carry out.
  Cx carry = CX(0.0, 0.0);
  carryIn[B * G] = carry;
  carry = out[B * G];
  for (uint c = B * G + 1; c < (B + 1) * G; ++c) {
    carryIn[c] = carry;
    carry = ChainCarryOut(array, w, N1, L, c, b, invB, sc, kept, out, carry, &elements);
  }
  blockOut[B] = carry;
  ran[2 + B] = elements;
}

// The true carries, block by block (one work-item): block 0 starts from the true carry
// of 0, so its carries stand; a later block's stand once the true carry into one of its
// chains agrees with the one taken (at its first chain as a rule), and before that each
// chain is run again from the true carry. carryIn[C] gets the carry out of the last
// element; ran[0] accumulates the elements run here and in the blocks, ran[1] those run
// here, one after another.
__kernel void NormalizeTrueCarries(__global const double* array, __global const double* w,
                                   uint N1, uint L, uint G, uint blocks, double b, double invB,
                                   double sc, __global const double2* kept,
                                   __global const double2* out, __global double2* carryIn,
                                   __global const double2* blockOut, __global ulong* ran) {
  ulong elements = 0, inBlocks = 0;
  for (uint B = 0; B < blocks; ++B) inBlocks += ran[2 + B];
  Cx carry = blockOut[0];
  for (uint B = 1; B < blocks; ++B) {
    uint c = B * G;
    for (; c < (B + 1) * G; ++c) {
      if (SameCarry(carry, carryIn[c])) break;
      carryIn[c] = carry;
      carry = ChainCarryOut(array, w, N1, L, c, b, invB, sc, kept, out, carry, &elements);
    }
    if (c < (B + 1) * G) carry = blockOut[B];
  }
  carryIn[blocks * G] = carry;
  ran[0] += inBlocks + elements;
  ran[1] += elements;
}

// Chain c from its true carry in: its digits stored, its error maxima into errs[c].
__kernel void NormalizeApply(__global double* array, __global const double* w, uint N1,
                             uint L, double b, double invB, double sc,
                             __global const double2* carryIn, __global double2* errs) {
  const uint c = get_global_id(0);
  Cx carry = carryIn[c], e, d, m = CX(-INFINITY, -INFINITY);
  for (uint i = 0; i < L; ++i) {
    const uint n = c * L + i;
    __global double* z = ElementAt(array, N1, n);
    ElementStep(z, WeightOf(w, N1, n), b, invB, sc, &carry, &e, &d);
    RaiseErr(&m, e);
    vstore2(d, 0, z);
  }
  errs[c] = m;
}

// One work-group: the chains' error maxima merged into normErr, then the wrapped carries
// absorbed in elements 0 and 1, element 2 taking the rest whole. The lower lane's carry
// leaves a_(M-1) for a_M; the upper lane's leaves a_(m-1) and re-enters at a_0 negated,
// since b^m = -1.
__kernel void NormalizeFinish(__global double* array, __global const double* w, uint C,
                              double b, double invB, __global const double2* carryIn,
                              __global const double2* errs, __global double* normErr,
                              __local double2* room) {
  const uint lid = get_local_id(0), ls = get_local_size(0);
  Cx m = CX(-INFINITY, -INFINITY);
  for (uint c = lid; c < C; c += ls) RaiseErr(&m, errs[c]);
  room[lid] = m;
  barrier(CLK_LOCAL_MEM_FENCE);
  if (lid != 0) return;
  Cx up = CX(normErr[0], normErr[1]);  // the figures: x upper, y lower
  for (uint i = 0; i < ls; ++i) RaiseErr(&up, room[i]);
  const Cx last = carryIn[C];
  double carryUp = last.y, carryLow = -last.x;
  for (uint j = 0; j < 3; ++j) {
    const double s = w[2 * j], c = w[2 * j + 1];
    __global double* z = array + 2 * j;
    const double z1 = z[0], z2 = z[1];
    const double xUp = s * z2 + c * z1;
    const double xLow = c * z2 - s * z1;
    double dUp, dLow, eUp, eLow;
    if (j < 2) {
      dUp = CarryDigit(xUp + carryUp, &carryUp, &eUp, b, invB);
      dLow = CarryDigit(xLow + carryLow, &carryLow, &eLow, b, invB);
    } else {
      const double rUp = RoundNearest(xUp), rLow = RoundNearest(xLow);
      eUp = fabs(xUp - rUp);
      eLow = fabs(xLow - rLow);
      dUp = rUp + carryUp;
      dLow = rLow + carryLow;
    }
    RaiseErr(&up, CX(eUp, eLow));
    z[0] = c * dUp - s * dLow;
    z[1] = c * dLow + s * dUp;
  }
  normErr[0] = up.x;
  normErr[1] = up.y;
}

// maxErr <- max(maxErr, float(normErr[1]), float(normErr[0])), strictly greater wins, a
// NaN too (engine/normalize.cpp, MergeNormErr).
__kernel void MergeNormErr(__global double* figures) {
  __global const double* normErr = figures;
  __global float* maxErr = (__global float*)(figures + 2);  // byte 16 of the figures
  float m = maxErr[0];
  const float e1 = (float)normErr[1];
  if (e1 > m || e1 != e1) m = e1;
  const float e0 = (float)normErr[0];
  if (e0 > m || e0 != e0) m = e0;
  maxErr[0] = m;
}

// flag <- 1 where an element of the array (spare elements included) is not finite.
__kernel void CheckFinite(__global const double* array, __global int* flag) {
  const double v = array[get_global_id(0)];
  if (!isfinite(v)) atomic_or(flag, 1);
}
