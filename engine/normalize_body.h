// The element steps of the normalisation, written once over a lane type V (V2: one
// element, V4: two elements of two chains) and compiled per instruction set by
// normalize.cpp (SSE3) and normalize_avx2.cpp; NormalizeScalar is the reference.
// Include after the vocabulary of V (v2.h or v4.h); internal linkage only, so no
// instance compiled for one instruction set can stand in for another's.
#pragma once

#include <cstdint>

namespace {
namespace normsteps {

constexpr double kTwo52 = 4503599627370496.0;

// Nearest integer, ties to even: (v + t) - t with t = 2^52 carrying v's sign.
template <class V>
inline V RoundNearest(V v) {
  const V t = Or(And(v, SignBoth<V>()), Splat<V>(kTwo52));
  return Sub(Add(v, t), t);
}

// (ck sj + sk cj, ck cj - sk sj)
template <class V>
inline V WeightProduct(V coarse, V fine) {
  const V a = Mul(DupHigh(coarse), fine);
  const V b = Mul(DupLow(coarse), Swap(fine));
  return AddSub(a, Xor(b, SignBoth<V>()));
}

// conj(Z) * W: (s z2 - c z1, c z2 + s z1)
template <class V>
inline V Unweight(V z, V w) { return AddSub(Mul(DupHigh(z), w), Mul(DupLow(z), Swap(w))); }
// D * conj(W): (c d_up - s d_low, c d_low + s d_up)
template <class V>
inline V Reweight(V d, V w) { return AddSub(Mul(d, DupHigh(w)), Mul(Swap(d), DupLow(w))); }

template <class V>
struct Consts {
  V vb, invB, sc;
};

template <class V>
inline Consts<V> ConstsOf(double b, double invB, double scale) {
  return {Splat<V>(b), Splat<V>(invB), Splat<V>(scale)};
}

// One element: its error in *e, its carry in *carry; returns the weighted digits.
template <class V>
inline V DigitStep(V z, V wt, const Consts<V>& k, V* carry, V* e) {
  const V v = Add(Mul(Unweight(z, wt), k.sc), *carry);
  const V r = RoundNearest(v);
  *e = Abs(Sub(v, r));
  *carry = RoundNearest(Mul(r, k.invB));
  return Reweight(Sub(r, Mul(k.vb, *carry)), wt);
}

// The carry alone, by the same operations.
template <class V>
inline void CarryStep(V z, V wt, const Consts<V>& k, V* carry) {
  const V r = RoundNearest(Add(Mul(Unweight(z, wt), k.sc), *carry));
  *carry = RoundNearest(Mul(r, k.invB));
}

// ---- Split form: each vector holds one double of an element of several chains ----
// Every operation acts lane by lane as the one of the two-lane steps above on that
// double, sums of two values that may both be NaN in the same operand order
// (AddInOrder). Weight entries are finite, so x - (-y) and x + y agree.

// The product of coarse (sk, ck) and fine (*s, *c) into (*s, *c), as WeightProduct.
template <class V>
inline void SplitWeightProduct(V sk, V ck, V* s, V* c) {
  const V sj = *s, cj = *c;
  *s = Add(Mul(ck, sj), Mul(sk, cj));
  *c = Sub(Mul(ck, cj), Mul(sk, sj));
}

// Unweight of (z1, z2) by (s, c): (s z2 - c z1, c z2 + s z1).
template <class V>
inline void SplitUnweight(V z1, V z2, V s, V c, V* up, V* low) {
  *up = Sub(Mul(z2, s), Mul(z1, c));
  *low = AddInOrder(Mul(z2, c), Mul(z1, s));
}

// Reweight of (dUp, dLow) by (s, c): (c dUp - s dLow, c dLow + s dUp).
template <class V>
inline void SplitReweight(V dUp, V dLow, V s, V c, V* z1, V* z2) {
  *z1 = Sub(Mul(dUp, c), Mul(dLow, s));
  *z2 = AddInOrder(Mul(dLow, c), Mul(dUp, s));
}

// One lane of DigitStep from its unweighted double times the scale, xs. The carry's
// rounding takes the 2^52 of v's sign: r*invB (invB > 0) has r's sign, which is v's,
// except for r = +0, where either sign gives +0.
template <class V>
inline V SplitDigit(V xs, const Consts<V>& k, V* carry, V* e) {
  const V v = AddInOrder(xs, *carry);
  const V t = SignOf(v, Splat<V>(kTwo52));  // 2^52 with v's sign
  const V r = Sub(Add(v, t), t);
  *e = Abs(Sub(v, r));
  *carry = Sub(Add(Mul(r, k.invB), t), t);
  return Sub(r, Mul(k.vb, *carry));
}

// One lane of CarryStep, by the same operations.
template <class V>
inline void SplitCarry(V xs, const Consts<V>& k, V* carry) {
  const V v = AddInOrder(xs, *carry);
  const V t = SignOf(v, Splat<V>(kTwo52));
  const V r = Sub(Add(v, t), t);
  *carry = Sub(Add(Mul(r, k.invB), t), t);
}

}  // namespace normsteps
}  // namespace
