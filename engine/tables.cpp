// Trigonometric and weight tables, computed on the x87 unit with a 64-bit
// significand; every value is rounded to double once, when stored.
#include "engine/engine.h"

// Builds the sine, split and weight tables. Angles are formed in extended precision as step times
// index, not by repeated adding, so rounding errors do not pile up; StoreEntry writes the sine,
// then the cosine. BuildSplitSines copies from a finished BuildSineTable table of the same n,
// which must therefore be built first.
long double PiExtended() {
  long double pi;
  __asm__("fldpi" : "=t"(pi));
  return pi;
}

void SinCosExtended(long double x, long double* s, long double* c) {
  long double sv, cv;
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

}  // namespace

size_t SineTableDoubles(uint32_t n) { return 3 * size_t{n} / 2 + 6; }

void BuildSineTable(double* area, uint32_t n) {
  long double pi = PiExtended();
  long double t = (pi + pi) / static_cast<long double>(n);
  long double half = 1.0L / (1.0L + 1.0L);
  // Group 0 stores no factors: its second double carries sqrt(1/2) and the other five stay
  // unwritten, so BuildSplitSines supplies 1 and 0 for j = 0 itself.
  area[1] = static_cast<double>(__builtin_sqrtl(half));
  long double k = 0.0L;
  for (uint32_t j = 1; j < n / 4; ++j) {
    k = k + 1.0L;
    long double a = t * k;
    long double a2 = a + a;
    long double a3 = a + a2;
    double* group = area + 6 * j;
    StoreEntry(group, a);
    StoreEntry(group + 2, a2);
    StoreEntry(group + 4, a3);
  }
}

size_t SplitSineDoubles(uint32_t n) {
  size_t doubles = 4;
  for (uint32_t q = n / 4; q >= 4; q /= 4) doubles += 6 * size_t{q};
  return doubles;
}

void BuildSplitSines(double* split, const double* sines, uint32_t n) {
  for (int k = 0; k < 4; ++k) split[k] = sines[1];
  double* w = split + 4;
  // A pass of quarter q needs angles 2 pi j/(4q), found at every s-th group: n = 64, q = 4, s = 4,
  // j = 1 reads group 4, angle pi/8.
  for (uint32_t q = n / 4, s = 1; q >= 4; q /= 4, s *= 4) {
    for (uint32_t j = 0; j < q; ++j) {
      // lane of butterfly j within its block of four: bits 0 and 1 swapped (c4.h LaneOf)
      double* lane = w + 24 * (j / 4) + (((j & 1) << 1) | ((j >> 1) & 1));
      for (uint32_t e = 0; e < 3; ++e) {
        lane[8 * e] = j == 0 ? 1.0 : sines[6 * (j * s) + 2 * e + 1];
        lane[8 * e + 4] = j == 0 ? 0.0 : sines[6 * (j * s) + 2 * e];
      }
    }
    w += 6 * size_t{q};
  }
}

void BuildWeightTable(double* w, Layout layout) {
  const uint32_t rowLength = layout.rowLength, rowCount = layout.rowCount;
  long double pi = PiExtended();
  long double step1 = -pi / static_cast<long double>(2u * rowLength * rowCount);
  long double j = 0.0L;
  for (uint32_t e = 0; e < rowLength; ++e) {
    StoreEntry(w + 2 * e, step1 * j);
    j = j + 1.0L;
  }
  // step2 is rowLength times step1, so one entry from each part combines into the weight of
  // element k*rowLength + j.
  long double step2 = -pi / static_cast<long double>(2u * rowCount);
  long double k = 0.0L;
  for (uint32_t e = 0; e < rowCount; ++e) {
    StoreEntry(w + 2 * (rowLength + e), step2 * k);
    k = k + 1.0L;
  }
}
