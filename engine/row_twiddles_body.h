// The row twiddles of the two-pass layout, written once over a lane type V (V2: one
// element to a vector, V4: two) and compiled per instruction set by two_pass.cpp
// (SSE3) and two_pass_avx2.cpp; MultiplyRowTwiddlesScalar is the reference. Element
// n1 = 16j + x of the row <- D * conj(C_j * F_x), element 0 unchanged. Include after
// the vocabulary of V (complex.h for V2, v4.h for V4); internal linkage only, so no
// instance compiled for one instruction set can stand in for another's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace {
namespace rowtwiddles {

// C_j * F_x for table entries, C_j in every element of c: (cc sf + sc cf, cc cf - sc sf).
template <class V>
inline V MulEntries(V c, V f) {
  V a = Mul(f, DupHigh(c));       // (sf cc, cf cc)
  V b = Mul(Swap(f), DupLow(c));  // (cf sc, sf sc)
  return Add(a, Xor(b, SignSecond<V>()));
}

// kSpread: the factors of x >= E (E elements to a vector) formed with their sine and
// cosine already spread over both lanes of each element, (cc sf + sc cf) and
// (cc cf - sc sf), from the products, sum and difference of MulEntries (x + -y is
// x - y); four products in place of two and three shuffles fewer, measured faster with
// V4. Without it, MulEntries and MulConj. Either gives the scalar form's bits.
template <class V, bool kSpread>
void Multiply(uint32_t N1, uint32_t offset, double* row, const double* table) {
  constexpr uint32_t E = sizeof(V) / (2 * sizeof(double));
  constexpr uint32_t kVectors = 16 / E;  // vectors to a block of 16 elements
  const double* fine = table + 2 * size_t{offset};
  const double* coarse = fine + 32;
  V f[kVectors], fs[kVectors], fc[kVectors];
  // Row block 0: element x multiplied by F_x; element 0 keeps its bits (F_0 = e^0,
  // whose product could turn a -0 into +0).
  for (uint32_t k = 0; k < kVectors; ++k) {
    f[k] = Load<V>(fine + 2 * E * k);
    fs[k] = DupLow(f[k]);
    fc[k] = DupHigh(f[k]);
    const V p = Load<V>(row + 2 * E * k);
    Store(row + 2 * E * k, k == 0 ? LowHigh(p, MulConj(p, f[k])) : MulConj(p, f[k]));
  }
  for (uint32_t j = 1; j < N1 / 16; ++j) {
    const V c = LoadBoth<V>(coarse + 2 * j);
    const V cs = SplatAt<V>(coarse + 2 * j), cc = SplatAt<V>(coarse + 2 * j + 1);
    double* d = row + 32 * size_t{j};
    // element 16j by C_j alone, the rest of its vector by C_j F_x
    Store(d, MulConj(Load<V>(d), LowHigh(c, MulEntries(c, f[0]))));
    for (uint32_t k = 1; k < kVectors; ++k) {
      const V p = Load<V>(d + 2 * E * k);
      if (kSpread) {
        const V sinW = Add(Mul(fs[k], cc), Mul(fc[k], cs));
        const V cosW = Sub(Mul(fc[k], cc), Mul(fs[k], cs));
        Store(d + 2 * E * k, AddSub(Mul(p, cosW), Mul(Swap(p), sinW)));
      } else {
        Store(d + 2 * E * k, MulConj(p, MulEntries(c, f[k])));
      }
    }
  }
}

}  // namespace rowtwiddles
}  // namespace
