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

}  // namespace normsteps
}  // namespace
