// The tables of a plan (tables.h): sines, their split copy, weights and their chain
// order, row twiddles; x87 values with a 64-bit significand, rounded once when stored.
#include "engine/tables.h"

#include "engine/normalize_chains.h"

// Pi comes from the x87 constant load, so it carries the full 64-bit significand; a double
// constant would cost the tables their extra bits.
long double PiExtended() {
  long double pi;
  __asm__("fldpi" : "=t"(pi));
  return pi;
}

void SinCosExtended(long double x, long double* s, long double* c) {
  long double sv, cv;
  // The cosine ends on top of the x87 stack with the sine below it, hence the order of the
  // outputs. The instruction only takes arguments below 2^63 in magnitude; the angles formed in
  // this file stay within one turn.
  __asm__("fsincos" : "=t"(cv), "=u"(sv) : "0"(x));
  *s = sv;
  *c = cv;
}

namespace {

inline void StoreEntry(double* entry, long double angle) {
  long double s, c;
  SinCosExtended(angle, &s, &c);
  entry[0] = static_cast<double>(s);
  entry[1] = static_cast<double>(c);
}

// r with its bits low-to-high turned high-to-low, bits of them.
uint32_t BitReverse(uint32_t r, uint32_t bits) {
  uint32_t out = 0;
  for (uint32_t k = 0; k < bits; ++k) {
    out = (out << 1) | (r & 1);
    r >>= 1;
  }
  return out;
}

}  // namespace

size_t SineTableDoubles(uint32_t n) { return 3 * size_t{n} / 2 + 6; }

// Group j, six doubles at 6j, holds sine then cosine of the angles t j, 2 t j and 3 t j. Group 0
// would be trivial, so only its second double is written, with sqrt(1/2), which BuildSplitSines
// reads from there.
void BuildSineTable(double* area, uint32_t n) {
  long double pi = PiExtended();
  long double t = (pi + pi) / static_cast<long double>(n);
  long double half = 1.0L / (1.0L + 1.0L);
  area[1] = static_cast<double>(__builtin_sqrtl(half));
  long double k = 0.0L;
  for (uint32_t j = 1; j < n / 4; ++j) {
    k = k + 1.0L;
    // Multiplied afresh from an exact k, not summed, so that rounding errors do not build up along
    // the table.
    long double a = t * k;
    long double a2 = a + a;
    long double a3 = a + a2;
    double* group = area + 6 * j;
    StoreEntry(group, a);
    StoreEntry(group + 2, a2);
    StoreEntry(group + 4, a3);
  }
}

// For n = 64 the passes have q = 16 and 4: 4 + 96 + 24 = 124 doubles.
size_t SplitSineDoubles(uint32_t n) {
  size_t doubles = 4;
  for (uint32_t q = n / 4; q >= 4; q /= 4) doubles += 6 * size_t{q};
  return doubles;
}

void BuildSplitSines(double* split, const double* sines, uint32_t n) {
  for (int k = 0; k < 4; ++k) split[k] = sines[1];
  double* w = split + 4;
  // A pass of q butterflies needs the angles 2 pi j / (4q), which are the sine table's at stride
  // s, as n = 4qs. For n = 64, q = 4, s = 4, butterfly 3 reads group 12.
  for (uint32_t q = n / 4, s = 1; q >= 4; q /= 4, s *= 4) {
    for (uint32_t j = 0; j < q; ++j) {
      // lane of butterfly j within its block of four: bits 0 and 1 swapped (c4.h)
      double* lane = w + 24 * (j / 4) + (((j & 1) << 1) | ((j >> 1) & 1));
      for (uint32_t e = 0; e < 3; ++e) {
        // Butterfly 0 takes the factor 1 literally, since group 0 of the sine table does not hold
        // it. Each factor is four cosines, then four sines.
        lane[8 * e] = j == 0 ? 1.0 : sines[6 * (j * s) + 2 * e + 1];
        lane[8 * e + 4] = j == 0 ? 0.0 : sines[6 * (j * s) + 2 * e];
      }
    }
    w += 6 * size_t{q};
  }
}

size_t WeightTableDoubles(Layout layout) {
  return 2 * (size_t{layout.rowLength} + layout.rowCount);
}

// The angle of element k rowLength + j, -pi/2 times its share of the whole length, splits into a
// fine part j and a coarse part k, stored one after the other. The divisor is formed in 32 bits
// and must fit.
void BuildWeightTable(double* w, Layout layout) {
  const uint32_t rowLength = layout.rowLength, rowCount = layout.rowCount;
  long double pi = PiExtended();
  long double step1 = -pi / static_cast<long double>(2u * rowLength * rowCount);
  long double j = 0.0L;
  for (uint32_t e = 0; e < rowLength; ++e) {
    StoreEntry(w + 2 * e, step1 * j);
    j = j + 1.0L;
  }
  long double step2 = -pi / static_cast<long double>(2u * rowCount);
  long double k = 0.0L;
  for (uint32_t e = 0; e < rowCount; ++e) {
    StoreEntry(w + 2 * (rowLength + e), step2 * k);
    k = k + 1.0L;
  }
}

size_t ChainWeightDoubles(Layout layout, uint32_t K) {
  const uint32_t L = ChainLength(layout.rowLength, layout.rowCount, K);
  return size_t{ChainTablePhases(layout.rowLength, layout.rowCount, L, K)} * L * K * 2;
}

void BuildChainWeights(double* table, const double* w, Layout layout, uint32_t K) {
  const uint32_t N1 = layout.rowLength, N2 = layout.rowCount;
  const uint32_t L = ChainLength(N1, N2, K);
  const uint32_t W = ChainGroupWidth(K);
  const bool full = ChainTableIsFull(N1, N2);
  for (uint32_t ph = 0; ph < ChainTablePhases(N1, N2, L, K); ++ph) {
    for (uint32_t i = 0; i < L; ++i) {
      for (uint32_t c = 0; c < K; ++c) {
        // Each group is W sines followed by W cosines: with K = 8 and W = 4, chain 5 has its sine
        // at 1 and its cosine at 5 of the second group.
        double* group = table + 2 * W * ((size_t{ph} * L + i) * (K / W) + c / W);
        const uint32_t n = ph * K * L + c * L;
        // Chain c of phase ph starts at element n, and i steps along it. A table that is not full
        // leaves out the coarse part k.
        const uint32_t k = full ? n / N1 : 0, j = n % N1 + i;
        double s = w[2 * j], cw = w[2 * j + 1];
        if (k > 0) {
          // The split steps' product of coarse and fine (normalize_body.h).
          const double sk = w[2 * (N1 + k)], ck = w[2 * (N1 + k) + 1];
          if (j == 0) {
            s = sk;
            cw = ck;
          } else {
            const double sj = s, cj = cw;
            s = ck * sj + sk * cj;
            cw = ck * cj - sk * sj;
          }
        }
        group[c % W] = s;
        group[W + c % W] = cw;
      }
    }
  }
}

// Sixteen fine entries at phi apart, then N1/16 coarse ones at 16 phi apart: element 37 = 16 * 2 +
// 5 combines entries 18 and 5.
void FillTwiddleBlock(double* block, double theta, int32_t i, uint32_t N1) {
  long double phi = static_cast<long double>(i) * static_cast<long double>(theta);
  long double x = 0.0L;
  for (uint32_t e = 0; e < 16; ++e) {
    long double s, c;
    SinCosExtended(x * phi, &s, &c);
    block[2 * e] = static_cast<double>(s);
    block[2 * e + 1] = static_cast<double>(c);
    x = x + 1.0L;
  }
  long double y = 0.0L;
  for (uint32_t e = 16; e < 16 + N1 / 16; ++e) {
    long double s, c;
    SinCosExtended(y * phi, &s, &c);
    block[2 * e] = static_cast<double>(s);
    block[2 * e + 1] = static_cast<double>(c);
    y = y + 16.0L;
  }
}

size_t RowTwiddleDoubles(Layout layout) {
  return 2 * (size_t{layout.rowLength} / 16 + 16) * layout.rowCount;
}

// Block r (N1/16 + 16 entries) holds the factors of frequency bitrev(r); block 0 is
// left unwritten, row 0 needing no twiddle.
void BuildRowTwiddles(double* table, Layout layout) {
  const uint32_t N1 = layout.rowLength, N2 = layout.rowCount;
  long double pi = PiExtended();
  double theta = static_cast<double>((pi + pi) / static_cast<long double>(N1 * N2));
  uint32_t entries = N1 / 16 + 16;
  if (N2 == 1) return;
  uint32_t bits = IntLog2(N2);
  for (uint32_t i = 1; i < N2; ++i) {
    // With N2 = 8, frequency 3 (011) goes to block 6 (110). No i above 0 reverses to 0, so block 0
    // stays untouched.
    uint32_t r = BitReverse(i, bits);
    FillTwiddleBlock(table + 2 * size_t{entries} * r, theta, static_cast<int32_t>(i), N1);
  }
}
