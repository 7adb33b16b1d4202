// Row twiddles on four-lane vectors: elements n1 and n1+1 (n1 even) in one vector,
// each with the two-lane form's products in the same order.
#include "engine/engine.h"
#include "engine/v4.h"

namespace {

// e^0, the factor of element 0 whose product is blended away.
alignas(16) const double kOne[2] = {0.0, 1.0};

// c * f for table entries, c in both elements: (cc sf + sc cf, cc cf - sc sf).
inline V4 MulEntries(V4 c, V4 f) {
  V4 a = Mul(f, DupHigh(c));
  V4 b = Mul(Swap(f), DupLow(c));
  return Add(a, Xor(b, SignSecond4()));
}

}  // namespace

void MultiplyRowTwiddlesAvx2(uint32_t N1, uint32_t offset, double* row, const double* table) {
  const double* fine = table + 2 * size_t{offset};
  const double* coarse = fine + 32;
  V4 f[8];
  // Row block 0: element 0 unchanged, element x multiplied by F_x.
  f[0] = LoadPair(kOne, fine + 2);
  Store4(row, LowHigh(Load4(row), MulConj(Load4(row), f[0])));
  for (uint32_t k = 1; k < 8; ++k) {
    f[k] = Load4(fine + 4 * k);
    Store4(row + 4 * k, MulConj(Load4(row + 4 * k), f[k]));
  }
  // Sines and cosines of F_2k and F_2k+1 spread over their halves, so that the
  // products C_j F_x come out spread too: (cc sf + sc cf) and (cc cf - sc sf) in both
  // lanes, the same products, sum and difference as in the two-lane form.
  V4 fs[8], fc[8];
  for (uint32_t k = 1; k < 8; ++k) {
    fs[k] = DupLow(f[k]);
    fc[k] = DupHigh(f[k]);
  }
  for (uint32_t j = 1; j < N1 / 16; ++j) {
    V4 c = LoadBoth(coarse + 2 * j);
    V4 cs = SplatAt(coarse + 2 * j), cc = SplatAt(coarse + 2 * j + 1);
    double* d = row + 32 * size_t{j};
    // element 16j by C_j alone, 16j+1 by C_j F_1
    V4 d0 = Load4(d);
    Store4(d, MulConj(d0, LowHigh(c, MulEntries(c, f[0]))));
    for (uint32_t k = 1; k < 8; ++k) {
      V4 sinW = Add(Mul(fs[k], cc), Mul(fc[k], cs));
      V4 cosW = Sub(Mul(fc[k], cc), Mul(fs[k], cs));
      V4 p = Load4(d + 4 * k);
      Store4(d + 4 * k, AddSub(Mul(p, cosW), Mul(Swap(p), sinW)));
    }
  }
}
