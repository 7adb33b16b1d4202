// The row twiddles of the two-pass layout on two-lane vectors, SSE3, with the
// operations of MultiplyRowTwiddlesScalar: element n1 = 16j + x times conj(C_j F_x), F_x
// alone for j = 0, C_j alone for x = 0, element 0 unchanged; and the twiddled row square.
#include "engine/complex.h"
#include "engine/kernels.h"

namespace {

// C_j * F_x for table entries, C_j in both lanes of c: (cc sf + sc cf, cc cf - sc sf).
inline V2 MulEntries(V2 c, V2 f) {
  V2 a = Mul(f, DupHigh(c));       // (sf cc, cf cc)
  V2 b = Mul(Swap(f), DupLow(c));  // (cf sc, sf sc)
  return Add(a, Xor(b, SignSecond<V2>()));
}

}  // namespace

// One element a vector: block 0 by F_x alone (element 0 keeps its bits: F_0 = e^0,
// whose product could turn a -0 into +0), element 16j by C_j alone, the rest by C_j F_x.
void MultiplyRowTwiddles(uint32_t N1, uint32_t offset, double* row, const double* table) {
  const double* fine = table + 2 * size_t{offset};
  const double* coarse = fine + 32;
  V2 f[16];
  for (uint32_t x = 0; x < 16; ++x) {
    f[x] = Load<V2>(fine + 2 * x);
    if (x != 0) Store(row + 2 * x, MulConj(Load<V2>(row + 2 * x), f[x]));
  }
  for (uint32_t j = 1; j < N1 / 16; ++j) {
    const V2 c = LoadBoth<V2>(coarse + 2 * j);
    double* d = row + 32 * size_t{j};
    Store(d, MulConj(Load<V2>(d), c));
    for (uint32_t x = 1; x < 16; ++x) {
      Store(d + 2 * x, MulConj(Load<V2>(d + 2 * x), MulEntries(c, f[x])));
    }
  }
}

void SquareTwiddledRow(const double* sines, uint32_t n, double* row, const double* twiddles) {
  MultiplyRowTwiddles(n, 0, row, twiddles);
  SquareSinglePass(sines, n, row);
  MultiplyRowTwiddles(n, 0, row, twiddles);
}
