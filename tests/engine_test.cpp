// Known answers for the squaring engine: plans and layout, the row sine and weight
// tables, the single-pass square, the normalisation, the conversion to digits, and
// every vector kernel against its scalar reference form, bit for bit.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/cpu_plan.h"
#include "engine/reference.h"
#include "engine/tables.h"
#include "platform/platform.h"
#include "tests/support/engine_setup.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/text.h"

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr uint32_t kRowLengths[] = {16, 32, 64, 128, 256, 512, 1024, 2048};

using Elements = std::unique_ptr<double, void (*)(void*)>;

// count zeroed elements, 64-byte aligned.
Elements NewElements(size_t count) {
  auto* p = static_cast<double*>(AlignedAlloc(count * 16));
  std::memset(p, 0, count * 16);
  return Elements(p, AlignedFree);
}

// The sine table for n in a buffer of its own.
Elements SineTable(uint32_t n) {
  Elements t = NewElements(SineTableDoubles(n) / 2 + 1);
  BuildSineTable(t.get(), n);
  return t;
}

// The kernel set the program runs here without PERVANEX_SIMD.

// A plan in the layout given (or m's default) and an array of it.
struct PlannedArray {
  std::unique_ptr<CpuPlan> plan;
  WorkArray array;
  double* get() const { return array.get(); }
  ErrorFigures& errors() { return plan->figures(); }
};

PlannedArray InitLayout(Layout layout, double seed) {
  PlannedArray p;
  p.plan = CpuPlan::Create(layout, PlanConfig{DefaultKernelSet(), 1, nullptr});
  if (p.plan != nullptr) p.array = p.plan->NewArray(seed);
  return p;
}

PlannedArray Init(uint32_t m, double seed, uint32_t* N1, uint32_t* N2) {
  const Layout layout = DefaultLayout(m);
  *N1 = layout.rowLength;
  *N2 = layout.rowCount;
  return InitLayout(layout, seed);
}

// Element index of logical position n: rows of N1 elements, each followed by four spares.
size_t Slot(uint32_t n, uint32_t N1) { return static_cast<size_t>(n / N1) * (N1 + 4) + n % N1; }

// Within one ulp of the double nearest want; near a zero of sine or cosine the x87
// instruction's own reduction error (about 1e-20 absolute) is allowed instead.
bool CloseToLibm(double got, long double want) {
  double w = static_cast<double>(want);
  if (got == w || got == std::nextafter(w, INFINITY) || got == std::nextafter(w, -INFINITY)) {
    return true;
  }
  return fabsl(got - want) < 1e-18L;
}

// A number as sparse digits: (t, a_t) pairs.
using Sparse = std::vector<std::pair<uint32_t, long long>>;

std::vector<long long> Dense(uint32_t m, const Sparse& x) {
  std::vector<long long> a(m, 0);
  for (const auto& [t, v] : x) a[t] = v;
  return a;
}

// Element n holds (a_n + i a_(n+M)) e^(i pi n/m), computed in long double, rounded once.
void WriteNumber(double* array, uint32_t m, uint32_t N1, const Sparse& x) {
  const uint32_t M = m / 2;
  std::vector<long long> a = Dense(m, x);
  for (uint32_t n = 0; n < M; ++n) {
    long double th = kPi * n / m, c = cosl(th), s = sinl(th);
    long double lo = a[n], up = a[n + M];
    double* z = array + 2 * Slot(n, N1);
    z[0] = static_cast<double>(lo * s + up * c);
    z[1] = static_cast<double>(lo * c - up * s);
  }
}

// The digits of a weighted array, unweighted in long double: a_n + i a_(n+M) =
// element n * e^(-i pi n/m). worst is the largest distance of a lane from an integer.
struct Readout {
  std::vector<long long> a;
  long double worst = 0;
};

Readout ReadDigits(const double* array, uint32_t m, uint32_t N1) {
  const uint32_t M = m / 2;
  Readout r;
  r.a.assign(m, 0);
  for (uint32_t n = 0; n < M; ++n) {
    long double th = kPi * n / m, c = cosl(th), s = sinl(th);
    const double* z = array + 2 * Slot(n, N1);
    long double x = z[1], y = z[0];
    long double lo = x * c + y * s, up = y * c - x * s;
    r.a[n] = llroundl(lo);
    r.a[n + M] = llroundl(up);
    r.worst = std::max({r.worst, fabsl(lo - r.a[n]), fabsl(up - r.a[n + M])});
  }
  return r;
}

std::string DigitDiff(const std::vector<long long>& got, const std::vector<long long>& want) {
  std::string text;
  for (size_t t = 0; t < got.size(); ++t) {
    if (got[t] != want[t]) {
      text += " a_" + std::to_string(t) + ": got " + std::to_string(got[t]) + " want " +
              std::to_string(want[t]) + ";";
    }
  }
  return text;
}

// Fills the four spare elements after every row with a NaN pattern; SpareIntact checks it.
constexpr uint64_t kSparePattern = 0x7ff8dead0000beefULL;
void MarkSpares(double* array, uint32_t N1, uint32_t N2) {
  for (uint32_t k = 0; k < N2; ++k) {
    double* spare = array + 2 * (static_cast<size_t>(k) * (N1 + 4) + N1);
    for (int i = 0; i < 8; ++i) std::memcpy(spare + i, &kSparePattern, 8);
  }
}
bool SparesIntact(const double* array, uint32_t N1, uint32_t N2) {
  for (uint32_t k = 0; k < N2; ++k) {
    const double* spare = array + 2 * (static_cast<size_t>(k) * (N1 + 4) + N1);
    for (int i = 0; i < 8; ++i) {
      if (std::memcmp(spare + i, &kSparePattern, 8) != 0) return false;
    }
  }
  return true;
}

// ---- Set-up and layout ---------------------------------------------------------

struct LayoutCase {
  uint32_t m, N1, N2;
  int32_t workBytes;
};
constexpr LayoutCase kLayouts[] = {
    // one row of m/2 elements and four spares
    {32, 16, 1, 320},
    {64, 32, 1, 576},
    {128, 64, 1, 1088},
    {256, 128, 1, 2112},
    {512, 256, 1, 4160},
    {1024, 512, 1, 8256},
    {2048, 1024, 1, 16448},
    {4096, 2048, 1, 32832},
    // rows and columns
    {8192, 128, 32, 67584},
    {16384, 128, 64, 135168},
    {32768, 256, 64, 266240},
    {65536, 256, 128, 532480},
    {131072, 512, 128, 1056768},
    {262144, 512, 256, 2113536},
    {524288, 1024, 256, 4210688},
    {1048576, 1024, 512, 8421376},
    {2097152, 2048, 512, 16809984},
    {4194304, 2048, 1024, 33619968},
};

// The default layout by its rules, for every m: one row of m/2 elements up to m = 4096,
// above that rowCount = 2^floor((log2(m/2) - 1) / 2) rows of a power-of-two length;
// rows of rowLength + 4 elements of 16 bytes. The sizes the checkpoint format stores
// (67,584 bytes at m = 8192) follow from these rules.
TEST(EngineSetUp, DefaultLayoutFollowsItsRules) {
  for (uint32_t m = kMinExponent; m <= kLargestExponent; m *= 2) {
    SCOPED_TRACE("m = " + std::to_string(m));
    const Layout layout = DefaultLayout(m);
    EXPECT_EQ(size_t{layout.rowLength} * layout.rowCount, size_t{m} / 2);
    EXPECT_EQ(layout.rowLength & (layout.rowLength - 1), 0u);
    EXPECT_LE(layout.rowLength, 2048u);
    if (m <= 4096) {
      EXPECT_EQ(layout.rowCount, 1u);
    } else {
      uint32_t k = 0;
      while ((1u << k) < m / 2) ++k;
      EXPECT_EQ(layout.rowCount, 1u << ((k - 1) / 2));
      EXPECT_EQ(layout.rowLength % 16, 0u);  // the row twiddles go by sixteens
    }
    EXPECT_EQ(WorkBytes(layout), (size_t{layout.rowLength} + 4) * layout.rowCount * 16);
  }
  EXPECT_EQ(WorkBytes(DefaultLayout(8192)), 67584u);
}

// Whatever the previous run left (array contents, error maxima), a fresh set-up
// holds (0, seed) in element 0 and zeros everywhere else, spares included.
TEST(EngineSetUp, FreshArrayAndErrorsWhateverThePreviousRunLeft) {
  for (const auto& c : kLayouts) {
    if (c.m > kLargestExponent) continue;  // layout not built yet
    if (c.m > 65536 && SmallOnly()) continue;
    SCOPED_TRACE("m = " + std::to_string(c.m));
    uint32_t N1 = 0, N2 = 0;
    {
      PlannedArray old = Init(c.m, 5.0, &N1, &N2);
      ASSERT_NE(old.get(), nullptr);
      std::memset(old.get(), 0xa5, old.plan->workBytes());
      old.errors().normErr[0] = 0.375;
      old.errors().normErr[1] = 0.25;
      old.errors().maxErr = 0.4375f;
    }
    const double seed = 2485062.0;
    N1 = N2 = 0;
    PlannedArray array = Init(c.m, seed, &N1, &N2);
    ASSERT_NE(array.get(), nullptr);
    EXPECT_EQ(N1, c.N1);
    EXPECT_EQ(N2, c.N2);
    EXPECT_EQ(array.plan->workBytes(), static_cast<size_t>(c.workBytes));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(array.get()) % 64, 0u);
    const double* z = array.get();
    EXPECT_EQ(Bits(z[0]), Bits(0.0));
    EXPECT_EQ(Bits(z[1]), Bits(seed));
    const size_t doubles = static_cast<size_t>(c.workBytes) / 8;
    size_t nonZero = 0, first = 0;
    for (size_t i = 2; i < doubles; ++i) {
      uint64_t u;
      std::memcpy(&u, z + i, 8);
      if (u != 0 && nonZero++ == 0) first = i;
    }
    EXPECT_EQ(nonZero, 0u) << "first non-zero double at index " << first;
    EXPECT_EQ(array.errors().normErr[0], 0.0);
    EXPECT_EQ(array.errors().normErr[1], 0.0);
    EXPECT_EQ(array.errors().maxErr, 0.0f);
  }
}

// ---- Tables ------------------------------------------------------------------

// An area larger than any sine table, to show what a build writes.
constexpr size_t kSineAreaDoubles = 4096;

TEST(RowSineTable, EntriesAreWithinAnUlpOfTheirSinesAndCosines) {
  const double sentinel = -12345.5;
  Elements storage = NewElements(kSineAreaDoubles / 2);
  for (uint32_t n : kRowLengths) {
    SCOPED_TRACE("n = " + std::to_string(n));
    double* area = storage.get();
    ASSERT_LE(SineTableDoubles(n), kSineAreaDoubles);
    std::fill(area, area + kSineAreaDoubles, sentinel);
    BuildSineTable(area, n);
    EXPECT_EQ(Bits(area[1]), Bits(0.7071067811865476));
    for (int i : {0, 2, 3, 4, 5}) EXPECT_EQ(area[i], sentinel) << "group 0 double " << i;
    const long double t = (kPi + kPi) / n;
    long double k = 0;
    int misses = 0;
    for (uint32_t j = 1; j < n / 4 && misses < 5; ++j) {
      k = k + 1;
      const long double a = t * k, a2 = a + a, a3 = a + a2;
      const long double angles[3] = {a, a2, a3};
      for (int e = 0; e < 3; ++e) {
        const double gotS = area[6 * j + 2 * e], gotC = area[6 * j + 2 * e + 1];
        // Within an ulp of an extended-precision reference: a back end of its own may
        // compute the table otherwise and still pass.
        bool ok = CloseToLibm(gotS, sinl(angles[e])) && CloseToLibm(gotC, cosl(angles[e]));
        if (!ok) {
          ++misses;
          ADD_FAILURE() << "group " << j << " entry " << e << ": got (" << Bits(gotS) << ", "
                        << Bits(gotC) << ")";
        }
      }
    }
    for (size_t i = 3 * n / 2; i < kSineAreaDoubles; ++i) {
      if (area[i] != sentinel) {
        ADD_FAILURE() << "double " << i << " beyond 12n bytes written";
        break;
      }
    }
  }
}

TEST(RowSineTable, SmallerTableLeavesTheTailOfALargerOne) {
  Elements storage = NewElements(kSineAreaDoubles / 2);
  double* area = storage.get();
  BuildSineTable(area, 2048);
  std::vector<double> before(area, area + kSineAreaDoubles);
  BuildSineTable(area, 16);
  EXPECT_EQ(std::memcmp(area + 24, before.data() + 24, 8 * kSineAreaDoubles - 192), 0);
  // the n = 16 groups are its own: group 1 entry 1 is e^(i pi/4)
  EXPECT_EQ(area[8], area[1]);
  EXPECT_EQ(area[9], area[1]);
}

TEST(WeightTable, FineAndCoarseEntries) {
  struct Case {
    uint32_t N1, N2;
  };
  constexpr Case kCases[] = {{16, 1}, {2048, 1}, {8, 4}, {128, 32}, {2048, 1024}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.N1) + " x " + std::to_string(c.N2));
    Elements table = NewElements(size_t{c.N1} + c.N2);
    const double* w = table.get();
    BuildWeightTable(table.get(), Layout{c.N1, c.N2});
    const long double step1 = -kPi / static_cast<long double>(2u * c.N1 * c.N2);
    const long double step2 = -kPi / static_cast<long double>(2u * c.N2);
    int misses = 0;
    for (uint32_t e = 0; e < c.N1 + c.N2 && misses < 5; ++e) {
      const long double angle = e < c.N1 ? step1 * e : step2 * (e - c.N1);
      if (!CloseToLibm(w[2 * e], sinl(angle)) || !CloseToLibm(w[2 * e + 1], cosl(angle))) {
        ++misses;
        ADD_FAILURE() << "entry " << e << ": got (" << Bits(w[2 * e]) << ", " << Bits(w[2 * e + 1])
                      << ")";
      }
    }
  }
}

// ---- Single-pass square --------------------------------------------------------

// Largest deviation of data from want over n elements.
double MaxDeviation(const double* data, const std::vector<double>& want) {
  double worst = 0;
  for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::fabs(data[i] - want[i]));
  return worst;
}

TEST(SquareSinglePass, ExactImpulses) {
  for (uint32_t n : kRowLengths) {
    SCOPED_TRACE("n = " + std::to_string(n));
    Elements sines = SineTable(n);
    Elements z = NewElements(n);
    // the seed 2: 2^2 n in the real part of element 0
    z.get()[1] = 2.0;
    SquareSinglePass(sines.get(), n, z.get());
    std::vector<double> want(2 * n, 0.0);
    want[1] = 4.0 * n;
    EXPECT_EQ(MaxDeviation(z.get(), want), 0.0) << "element 0: (" << z.get()[0] << ", "
                                                << z.get()[1] << ")";
    // 1 + i: n conj(2i) = -2n i
    std::fill(z.get(), z.get() + 2 * n, 0.0);
    z.get()[0] = z.get()[1] = 1.0;
    SquareSinglePass(sines.get(), n, z.get());
    std::fill(want.begin(), want.end(), 0.0);
    want[0] = -2.0 * n;
    EXPECT_EQ(MaxDeviation(z.get(), want), 0.0) << "element 0: (" << z.get()[0] << ", "
                                                << z.get()[1] << ")";
    // zero stays zero
    std::fill(z.get(), z.get() + 2 * n, 0.0);
    SquareSinglePass(sines.get(), n, z.get());
    std::fill(want.begin(), want.end(), 0.0);
    EXPECT_EQ(MaxDeviation(z.get(), want), 0.0);
  }
}

// A real 1 at element k squares to n at element 2k mod n: plain cyclic wrap. The
// tables' cos(pi/2) is about 1e-20, not 0, so the rest is zero up to rounding.
TEST(SquareSinglePass, ImpulseLandsAtTwiceItsIndex) {
  for (uint32_t n : kRowLengths) {
    Elements sines = SineTable(n);
    std::vector<uint32_t> ks;
    if (n <= 64) {
      for (uint32_t k = 0; k < n; ++k) ks.push_back(k);
    } else {
      ks = {1, 3, n / 4 + 1, n / 2 - 1, n / 2, n / 2 + 1, n - 1};
    }
    for (uint32_t k : ks) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", k = " + std::to_string(k));
      Elements z = NewElements(n);
      z.get()[2 * k + 1] = 1.0;
      SquareSinglePass(sines.get(), n, z.get());
      std::vector<double> want(2 * n, 0.0);
      want[2 * ((2 * k) % n) + 1] = n;
      EXPECT_LT(MaxDeviation(z.get(), want), 1e-12 * n)
          << "element " << (2 * k) % n << ": (" << z.get()[2 * ((2 * k) % n)] << ", "
          << z.get()[2 * ((2 * k) % n) + 1] << ")";
    }
  }
}

TEST(SquareSinglePass, AgreesWithNaiveConvolution) {
  std::mt19937_64 rng(20261222);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (uint32_t n : kRowLengths) {
    SCOPED_TRACE("n = " + std::to_string(n));
    Elements sines = SineTable(n);
    Elements z = NewElements(n);
    std::vector<long double> re(n), im(n);
    for (uint32_t i = 0; i < n; ++i) {
      z.get()[2 * i] = u(rng);
      z.get()[2 * i + 1] = u(rng);
      im[i] = z.get()[2 * i];
      re[i] = z.get()[2 * i + 1];
    }
    // want[k] = n conj(sum over p + q = k mod n of z_p z_q)
    std::vector<long double> wantRe(n, 0), wantIm(n, 0);
    for (uint32_t p = 0; p < n; ++p) {
      for (uint32_t q = 0; q < n; ++q) {
        uint32_t k = (p + q) % n;
        wantRe[k] += re[p] * re[q] - im[p] * im[q];
        wantIm[k] += re[p] * im[q] + im[p] * re[q];
      }
    }
    SquareSinglePass(sines.get(), n, z.get());
    long double worst = 0, largest = 0;
    uint32_t at = 0;
    for (uint32_t k = 0; k < n; ++k) {
      const long double nl = n;
      long double wr = nl * wantRe[k], wi = -nl * wantIm[k];
      largest = std::max({largest, fabsl(wr), fabsl(wi)});
      long double d = std::max(fabsl(z.get()[2 * k + 1] - wr), fabsl(z.get()[2 * k] - wi));
      if (d > worst) {
        worst = d;
        at = k;
      }
    }
    EXPECT_LT(worst, 1e-13L * largest) << "at element " << at << " of largest " << largest;
  }
}

// Inputs for the bit-for-bit comparisons: uniform values, weighted digit vectors,
// and zeros of both signs mixed in.
std::vector<double> KernelInput(uint32_t n, int kind, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> z(2 * n);
  for (uint32_t i = 0; i < 2 * n; ++i) {
    switch (kind) {
      case 0: z[i] = u(rng); break;
      case 1: z[i] = std::round(u(rng) * 1242532.0) * std::cos(0.001 * i); break;
      case 2: z[i] = (rng() % 3 == 0) ? (rng() % 2 ? 0.0 : -0.0) : u(rng) * 1e6; break;
      default: z[i] = (rng() % 2) ? 0.0 : -0.0; break;
    }
  }
  return z;
}

TEST(SquareSinglePass, VectorEqualsScalarBitForBit) {
  std::mt19937_64 rng(7);
  for (uint32_t n : kRowLengths) {
    Elements sines = SineTable(n);
    for (int kind = 0; kind < 4; ++kind) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", input kind " + std::to_string(kind));
      std::vector<double> in = KernelInput(n, kind, rng);
      Elements a = NewElements(n), s = NewElements(n);
      std::memcpy(a.get(), in.data(), 16 * n);
      std::memcpy(s.get(), in.data(), 16 * n);
      SquareSinglePass(sines.get(), n, a.get());
      SquareSinglePassScalar(sines.get(), n, s.get());
      if (std::memcmp(a.get(), s.get(), 16 * n) != 0) {
        for (uint32_t i = 0; i < 2 * n; ++i) {
          if (std::memcmp(a.get() + i, s.get() + i, 8) != 0) {
            ADD_FAILURE() << "double " << i << ": vector " << Bits(a.get()[i]) << ", scalar "
                          << Bits(s.get()[i]);
            break;
          }
        }
      }
    }
  }
}

// ---- Normalisation and conversion to digits ---------------------------------------

// Squares the single-row array of m/2 elements and normalises it.
void Step(PlannedArray& array, uint32_t m, int32_t b, bool doubled) {
  const double scale = 2.0 / m, scale2 = scale * 2.0;
  array.plan->Square(array.get());
  array.plan->Normalize(array.get(), b, doubled ? scale2 : scale);
}

TEST(Normalize, FirstSquaringOfTheSeed) {
  for (uint32_t n : kRowLengths) {
    const uint32_t m = 2 * n;
    for (bool doubled : {false, true}) {
      SCOPED_TRACE("m = " + std::to_string(m) + (doubled ? ", doubled" : ""));
      uint32_t N1, N2;
      PlannedArray array = Init(m, 2.0, &N1, &N2);
      MarkSpares(array.get(), N1, N2);
      Step(array, m, 10234, doubled);
      Readout r = ReadDigits(array.get(), m, N1);
      EXPECT_EQ(DigitDiff(r.a, Dense(m, {{0, doubled ? 8 : 4}})), "");
      EXPECT_LT(r.worst, 1e-9L);
      EXPECT_TRUE(SparesIntact(array.get(), N1, N2));
    }
  }
}

// Squarings with known digits. The number b at m = 32 is element 1 =
// (sin(pi/32), cos(pi/32)); b^m = -1 wraps the top digits around negated.
struct SquareCase {
  const char* what;
  int32_t b;
  uint32_t m;
  Sparse x;
  bool doubled;
  Sparse want;
};
const SquareCase kSquareCases[] = {
    {"b^2", 1000, 32, {{1, 1}}, false, {{2, 1}}},
    {"2 b^2", 1000, 32, {{1, 1}}, true, {{2, 2}}},
    {"(b^8)^2", 1000, 32, {{8, 1}}, false, {{16, 1}}},
    {"(b^16)^2 = -1", 1000, 32, {{16, 1}}, false, {{0, -1}}},
    {"(-1)^2", 1000, 32, {{0, -1}}, false, {{0, 1}}},
    // the top digit 510 gives -490 and a carry +1 that enters a_0 negated
    {"(1 + 300 b^31)^2", 1000, 32, {{0, 1}, {31, 300}}, false, {{31, -490}}},
    {"(b^31)^2", 1000, 32, {{31, 1}}, false, {{30, -1}}},
    {"2 (b^31)^2", 1000, 32, {{31, 1}}, true, {{30, -2}}},
    // a carry +1 out of a_(M-1) raises a_M; out of a_(m-1) it lowers a_0
    {"(20 b^7 + 15 b^8)^2", 1000, 32, {{7, 20}, {8, 15}}, false, {{14, 400}, {15, -400}, {16, 226}}},
    {"(20 b^15 + 15 b^16)^2", 1000, 32, {{15, 20}, {16, 15}}, false,
     {{0, -226}, {30, 400}, {31, -400}}},
    {"(b^(M-1))^2", 10234, 4096, {{2047, 1}}, false, {{4094, 1}}},
    {"(b^(m-1))^2", 10234, 4096, {{4095, 1}}, false, {{4094, -1}}},
    {"(3 b^(m-1) - 2)^2", 10234, 4096, {{0, -2}, {4095, 3}}, true,
     {{0, 8}, {4094, -18}, {4095, -24}}},
    {"(5000 b^2047 + 5000 b^2048)^2", 10234, 4096, {{2047, 5000}, {2048, 5000}}, false,
     {{0, -3224}, {1, -2443}, {4094, -1662}, {4095, -881}}},
};

std::string CaseName(const SquareCase& c) {
  return std::string(c.what) + " with b = " + std::to_string(c.b) + ", m = " + std::to_string(c.m);
}

TEST(Normalize, KnownSquares) {
  for (const auto& c : kSquareCases) {
    SCOPED_TRACE(CaseName(c));
    uint32_t N1, N2;
    PlannedArray array = Init(c.m, 0.0, &N1, &N2);
    WriteNumber(array.get(), c.m, N1, c.x);
    Readout in = ReadDigits(array.get(), c.m, N1);
    ASSERT_EQ(DigitDiff(in.a, Dense(c.m, c.x)), "") << "input representation";
    Step(array, c.m, c.b, c.doubled);
    Readout r = ReadDigits(array.get(), c.m, N1);
    EXPECT_EQ(DigitDiff(r.a, Dense(c.m, c.want)), "");
    EXPECT_LT(r.worst, 1e-6L);
  }
}

TEST(ToDigits, KnownSquares) {
  for (const auto& c : kSquareCases) {
    if (c.doubled) continue;  // the last squaring never doubles
    SCOPED_TRACE(CaseName(c));
    uint32_t N1, N2;
    PlannedArray array = Init(c.m, 0.0, &N1, &N2);
    WriteNumber(array.get(), c.m, N1, c.x);
    array.plan->Square(array.get());
    std::vector<int32_t> digits(c.m, 0x55555555);
    float err = -1.0f;
    array.plan->ToDigits(array.get(), c.b, digits.data(), &err);
    std::vector<long long> got(digits.begin(), digits.end());
    EXPECT_EQ(DigitDiff(got, Dense(c.m, c.want)), "");
    EXPECT_GE(err, 0.0f);
    EXPECT_LT(err, 1e-6f);
    EXPECT_EQ(err, array.errors().maxErr);
  }
}

// b -> b^2 -> ... -> b^16 at m = 32: b^16 is element 0 = (1, 0) exactly, b^32 = -1
// is element 0 = (0, -1), and every other element is zero.
TEST(Normalize, PowersOfBAtElementZero) {
  const uint32_t m = 32;
  uint32_t N1, N2;
  PlannedArray array = Init(m, 0.0, &N1, &N2);
  double* z = array.get();
  z[1] = 0.0;
  z[2] = static_cast<double>(sinl(kPi / 32));
  z[3] = static_cast<double>(cosl(kPi / 32));
  for (int i = 0; i < 4; ++i) Step(array, m, 1000, false);
  std::vector<double> want(2 * N1, 0.0);
  want[0] = 1.0;
  EXPECT_EQ(MaxDeviation(z, want), 0.0) << "b^16: element 0 = (" << z[0] << ", " << z[1] << ")";
  Step(array, m, 1000, false);
  want[0] = 0.0;
  want[1] = -1.0;
  EXPECT_EQ(MaxDeviation(z, want), 0.0) << "b^32: element 0 = (" << z[0] << ", " << z[1] << ")";
}

// Normalize reads element 0 with the exact weight 1: (first, second) = (-M up, M low)
// gives the lane values low and up after the scale 1/M.
struct HalfwayCase {
  double low, up;
  long long wantLow, wantUp;
  double presetUp, presetLow;  // normErr[0], normErr[1] before
  double errUp, errLow;        // after
};
constexpr HalfwayCase kHalfwayCases[] = {
    {2.5, 7.0, 2, 7, 0.0, 0.0, 0.0, 0.5},
    {3.5, -3.5, 4, -4, 0.0, 0.0, 0.5, 0.5},
    {-2.5, 0.5, -2, 0, 0.0, 0.0, 0.5, 0.5},
    {1.25, -6.0, 1, -6, 0.0, 0.0, 0.0, 0.25},
    // the maxima only ever rise
    {1.25, -6.0, 1, -6, 0.375, 0.125, 0.375, 0.25},
    {0.0, 0.0, 0, 0, 0.4375, 0.3125, 0.4375, 0.3125},
};

TEST(Normalize, HalfwayGoesToEvenWithErrorOneHalf) {
  const uint32_t m = 32, M = 16;
  for (const auto& c : kHalfwayCases) {
    SCOPED_TRACE("low " + std::to_string(c.low) + ", up " + std::to_string(c.up) + ", preset (" +
                 std::to_string(c.presetUp) + ", " + std::to_string(c.presetLow) + ")");
    uint32_t N1, N2;
    PlannedArray array = Init(m, 0.0, &N1, &N2);
    double* z = array.get();
    z[0] = -c.up * M;
    z[1] = c.low * M;
    array.errors().normErr[0] = c.presetUp;
    array.errors().normErr[1] = c.presetLow;
    const double scale = 2.0 / m;
    array.plan->Normalize(z, 1000, scale);
    std::vector<double> want(2 * N1, 0.0);
    want[0] = static_cast<double>(c.wantUp);
    want[1] = static_cast<double>(c.wantLow);
    EXPECT_EQ(MaxDeviation(z, want), 0.0) << "element 0 = (" << z[0] << ", " << z[1] << ")";
    EXPECT_EQ(array.errors().normErr[0], c.errUp);
    EXPECT_EQ(array.errors().normErr[1], c.errLow);
  }
}

TEST(Normalize, ErrorRecordNeverFalls) {
  uint32_t N1, N2;
  PlannedArray array = Init(64, 2.0, &N1, &N2);
  array.errors().normErr[0] = 0.3;
  array.errors().normErr[1] = 0.2;
  Step(array, 64, 10234, true);
  EXPECT_EQ(array.errors().normErr[0], 0.3);
  EXPECT_EQ(array.errors().normErr[1], 0.2);
  Readout r = ReadDigits(array.get(), 64, N1);
  EXPECT_EQ(DigitDiff(r.a, Dense(64, {{0, 8}})), "");
}

TEST(MergeNormErr, RaisesMaxErrToTheLargerLane) {
  struct Case {
    float maxErr;
    double up, low;
    float want;
  };
  constexpr Case kCases[] = {
      {0.0f, 0.0, 0.0, 0.0f},  {0.1f, 0.3, 0.2, 0.3f},     {0.1f, 0.2, 0.3, 0.3f},
      {0.4f, 0.3, 0.2, 0.4f},  {0.0f, 0.1, 0.1, 0.1f},     {0.25f, 0.25, 0.125, 0.25f},
  };
  for (const auto& c : kCases) {
    ErrorFigures errors;
    errors.maxErr = c.maxErr;
    errors.normErr[0] = c.up;
    errors.normErr[1] = c.low;
    MergeNormErr(&errors);
    EXPECT_EQ(errors.maxErr, c.want) << c.maxErr << " " << c.up << " " << c.low;
  }
}

TEST(ToDigits, AllZero) {
  for (uint32_t n : {16u, 2048u}) {
    SCOPED_TRACE("m = " + std::to_string(2 * n));
    uint32_t N1, N2;
    PlannedArray array = Init(2 * n, 0.0, &N1, &N2);
    array.errors().maxErr = 0.125f;
    std::vector<int32_t> digits(2 * n, 0x55555555);
    float err = -1.0f;
    array.plan->ToDigits(array.get(), 10234, digits.data(), &err);
    EXPECT_EQ(std::count(digits.begin(), digits.end(), 0), 2 * n);
    EXPECT_EQ(err, 0.125f);
    EXPECT_EQ(array.errors().maxErr, 0.125f);
  }
}

// The figure starts from maxErr and rises with the conversion's own errors, into
// maxErr as well; element 0 carries the exact weight 1.
TEST(ToDigits, ErrorFigure) {
  struct Case {
    double low, up;
    float maxErrBefore;
    int32_t wantLow, wantUp;
    float want;
  };
  constexpr Case kCases[] = {
      {4.0, 0.0, 0.25f, 4, 0, 0.25f},
      {2.5, -3.5, 0.0f, 2, -4, 0.5f},
      {1.25, 6.0, 0.125f, 1, 6, 0.25f},
      {1.0, 6.125, 0.375f, 1, 6, 0.375f},
  };
  const uint32_t m = 32, M = 16;
  for (const auto& c : kCases) {
    SCOPED_TRACE("low " + std::to_string(c.low) + ", up " + std::to_string(c.up));
    uint32_t N1, N2;
    PlannedArray array = Init(m, 0.0, &N1, &N2);
    array.get()[0] = -c.up * M;
    array.get()[1] = c.low * M;
    array.errors().maxErr = c.maxErrBefore;
    std::vector<int32_t> digits(m, 0x55555555);
    float err = -1.0f;
    array.plan->ToDigits(array.get(), 1000, digits.data(), &err);
    EXPECT_EQ(digits[0], c.wantLow);
    EXPECT_EQ(digits[M], c.wantUp);
    EXPECT_EQ(err, c.want);
    EXPECT_EQ(array.errors().maxErr, c.want);
  }
}

// ---- Normalize: vector and scalar, and layouts ------------------------------------

// Input for Normalize such that element n unweights to M (tl + i tu) with targets
// mixing plain digits, values near halfway, carries near halfway, large values and
// zeros of both signs.
std::vector<double> NormalizeInput(uint32_t N1, uint32_t N2, int32_t b, std::mt19937_64& rng) {
  const uint32_t M = N1 * N2, m = 2 * M;
  std::vector<double> z(2 * static_cast<size_t>(N2) * (N1 + 4), 0.0);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto target = [&](int kind) -> long double {
    long double half = b / 2;
    switch (kind) {
      case 0: return std::round(u(rng) * half) + 0.3L * u(rng);
      case 1: return std::round(u(rng) * half) + 0.5L + 1e-9L * u(rng);
      case 2: return b * (std::round(u(rng) * 50) + 0.5L);
      default: return std::round(u(rng) * 1000.0 * b) + 0.1L * u(rng);
    }
  };
  for (uint32_t n = 0; n < M; ++n) {
    double* e = z.data() + 2 * Slot(n, N1);
    if (rng() % 8 == 0) {
      e[0] = (rng() % 2) ? 0.0 : -0.0;
      e[1] = (rng() % 2) ? 0.0 : -0.0;
      continue;
    }
    long double tl = target(static_cast<int>(rng() % 4)), tu = target(static_cast<int>(rng() % 4));
    long double th = -kPi * n / m, c = cosl(th), s = sinl(th);
    e[1] = static_cast<double>(M * (tl * c + tu * s));
    e[0] = static_cast<double>(M * (tl * s - tu * c));
  }
  if (rng() % 2) {  // an exact tie at the exact weight of element 0
    z[1] = M * 2.5;
    z[0] = -(M * -3.5);
  }
  return z;
}

TEST(Normalize, VectorEqualsScalarBitForBit) {
  std::vector<Layout> layouts;
  for (uint32_t n : kRowLengths) layouts.push_back({n, 1});
  layouts.push_back({8, 4});
  layouts.push_back({128, 32});
  layouts.push_back({512, 256});
  std::mt19937_64 rng(99);
  for (const auto& l : layouts) {
    std::unique_ptr<CpuPlan> plan =
        CpuPlan::Create(l, PlanConfig{DefaultKernelSet(), 1, nullptr});
    ASSERT_NE(plan, nullptr);
    const uint32_t m = 2 * l.rowLength * l.rowCount;
    const double scale = 2.0 / m, scale2 = scale * 2.0;
    for (int32_t b : {2, 1000, 10234, 2485064}) {
      for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(std::to_string(l.rowLength) + " x " + std::to_string(l.rowCount) + ", b = " +
                     std::to_string(b) + ", round " + std::to_string(round));
        std::vector<double> in = NormalizeInput(l.rowLength, l.rowCount, b, rng);
        const size_t bytes = in.size() * 8;
        Elements a = NewElements(in.size() / 2), s = NewElements(in.size() / 2);
        std::memcpy(a.get(), in.data(), bytes);
        std::memcpy(s.get(), in.data(), bytes);
        const double preset[2] = {round == 3 ? 0.3125 : 0.0, round == 3 ? 1e-3 : 0.0};
        const double& sc = (round % 2) ? scale2 : scale;
        ErrorFigures vector, scalar;
        vector.normErr[0] = scalar.normErr[0] = preset[0];
        vector.normErr[1] = scalar.normErr[1] = preset[1];
        Normalize(plan->view(), &vector, a.get(), b, sc);
        NormalizeScalar(plan->view(), &scalar, s.get(), b, sc);
        EXPECT_EQ(Bits(vector.normErr[0]), Bits(scalar.normErr[0]));
        EXPECT_EQ(Bits(vector.normErr[1]), Bits(scalar.normErr[1]));
        if (std::memcmp(a.get(), s.get(), bytes) != 0) {
          for (size_t i = 0; i < in.size(); ++i) {
            if (std::memcmp(a.get() + i, s.get() + i, 8) != 0) {
              ADD_FAILURE() << "double " << i << ": vector " << Bits(a.get()[i]) << ", scalar "
                            << Bits(s.get()[i]) << ", input " << Bits(in[i]);
              break;
            }
          }
        }
      }
    }
  }
}

// Squares M logical elements laid out in rows of N1 by gathering them into one row.
void SquareGathered(double* z, uint32_t M, uint32_t N1) {
  Elements row = NewElements(M);
  Elements sines = SineTable(M);
  for (uint32_t n = 0; n < M; ++n) std::memcpy(row.get() + 2 * n, z + 2 * Slot(n, N1), 16);
  SquareSinglePass(sines.get(), M, row.get());
  for (uint32_t n = 0; n < M; ++n) std::memcpy(z + 2 * Slot(n, N1), row.get() + 2 * n, 16);
}

// m = 64 in rows of 4: a carry out of the last column of row 0 enters column 0 of
// row 1 in the same lane, in Normalize and in ToDigits.
TEST(Normalize, CarryLeavesARowInItsOwnLane) {
  struct Case {
    const char* what;
    Sparse x, want;
  };
  const Case kCases[] = {
      {"lower lane: (20 b + 15 b^2)^2", {{1, 20}, {2, 15}}, {{2, 400}, {3, -400}, {4, 226}}},
      {"upper lane: (20 b + 15 b^34)^2", {{1, 20}, {34, 15}},
       {{2, 400}, {4, -225}, {35, -400}, {36, 1}}},
  };
  const uint32_t m = 64, N1 = 4, N2 = 8;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    PlannedArray planned = InitLayout(Layout{N1, N2}, 0.0);
    ASSERT_NE(planned.get(), nullptr);
    double* const array = planned.get();
    WriteNumber(array, m, N1, c.x);
    SquareGathered(array, m / 2, N1);
    std::vector<double> squared(array, array + 2 * N2 * (N1 + 4));
    planned.plan->Normalize(array, 1000, 2.0 / m);
    Readout r = ReadDigits(array, m, N1);
    EXPECT_EQ(DigitDiff(r.a, Dense(m, c.want)), "") << "Normalize";
    std::memcpy(array, squared.data(), squared.size() * 8);
    std::vector<int32_t> digits(m, 0x55555555);
    float err;
    planned.plan->ToDigits(array, 1000, digits.data(), &err);
    EXPECT_EQ(DigitDiff(std::vector<long long>(digits.begin(), digits.end()), Dense(m, c.want)), "")
        << "ToDigits";
  }
}

// The exponentiation of the PRP test, 2^(b^m) mod b^m+1, with the engine's own
// pieces. kOneRow: the single-row layout. kGathered: rows of N1 built by hand for
// Normalize and ToDigits, squared by gathering the logical order into one row.
// kTwoPass: the engine's two-pass layout and square for the given N1 x N2.
enum class Squaring { kOneRow, kGathered, kTwoPass };

struct PowerRun {
  std::vector<std::vector<long long>> steps;  // digits after every Normalize
  std::vector<int32_t> digits;                // ToDigits after the final squaring
  float err = 0;
  long double worst = 0;                      // largest distance from integers read back
};

PowerRun PowerOfTwo(int32_t b, uint32_t m, uint32_t N1, uint32_t N2, Squaring how,
                    bool keepSteps) {
  const uint32_t M = m / 2;
  PowerRun run;
  mpz_t e;
  mpz_init(e);
  mpz_ui_pow_ui(e, static_cast<unsigned long>(b), m);
  const size_t bits = mpz_sizeinbase(e, 2);
  // The plan of the layout squares (one row, or two passes); the gathered form has
  // only its weights used.
  PlannedArray array = InitLayout(Layout{N1, N2}, 2.0);
  EXPECT_NE(array.get(), nullptr);
  if (array.get() == nullptr) return run;
  MarkSpares(array.get(), N1, N2);
  double* z = array.get();
  CpuPlan& plan = *array.plan;
  auto square = [&]() {
    if (how == Squaring::kGathered) {
      SquareGathered(z, M, N1);
    } else {
      plan.Square(z);
    }
  };
  const double s = 2.0 / m, s2 = s * 2.0;
  for (size_t step = bits - 2; step >= 1; --step) {
    square();
    plan.Normalize(z, b, mpz_tstbit(e, step) ? s2 : s);
    plan.MergeNormErr();
    if (keepSteps) {
      Readout r = ReadDigits(z, m, N1);
      run.worst = std::max(run.worst, r.worst);
      run.steps.push_back(std::move(r.a));
    }
  }
  square();
  run.digits.assign(m, 0);
  plan.ToDigits(z, b, run.digits.data(), &run.err);
  EXPECT_TRUE(SparesIntact(z, N1, N2)) << "a spare element was written";
  mpz_clear(e);
  return run;
}

// sum digits[t] b^t mod b^m+1 against GMP's 2^(b^m) mod b^m+1.
void ExpectGmpValue(int32_t b, uint32_t m, const std::vector<int32_t>& digits) {
  mpz_t n, e, want, got, two;
  mpz_inits(n, e, want, got, two, nullptr);
  mpz_ui_pow_ui(e, static_cast<unsigned long>(b), m);
  mpz_add_ui(n, e, 1);
  mpz_set_ui(two, 2);
  mpz_powm(want, two, e, n);
  for (uint32_t t = m; t-- > 0;) {
    mpz_mul_si(got, got, b);
    if (digits[t] >= 0) {
      mpz_add_ui(got, got, static_cast<unsigned long>(digits[t]));
    } else {
      mpz_sub_ui(got, got, static_cast<unsigned long>(-static_cast<long>(digits[t])));
    }
  }
  mpz_mod(got, got, n);
  EXPECT_EQ(mpz_cmp(got, want), 0) << "engine and GMP differ for " << b << "^" << m << "+1";
  mpz_clears(n, e, want, got, two, nullptr);
}

TEST(EnginePower, AgreesWithGmp) {
  struct Case {
    int32_t b;
    uint32_t m;
  };
  constexpr Case kCases[] = {
      {2, 32},  {100014, 32},  {10234, 64},   {100234, 64},   {10032, 128},
      {584328, 256}, {419000, 512}, {352220, 1024},
  };
  for (const auto& c : kCases) {
    if (c.m > 256 && SmallOnly()) continue;
    SCOPED_TRACE(std::to_string(c.b) + "^" + std::to_string(c.m) + "+1");
    PowerRun run = PowerOfTwo(c.b, c.m, c.m / 2, 1, Squaring::kOneRow, false);
    EXPECT_LT(run.err, 0.45f);
    ExpectGmpValue(c.b, c.m, run.digits);
  }
}

// The same logical values normalised as one row and as several rows (weights from
// coarse and fine entries, carries running on across rows) give the same digits
// after every step; so does the two-pass square on the smallest layouts it takes.
TEST(EnginePower, IndependentOfLayout) {
  struct Case {
    int32_t b;
    uint32_t m, N1, N2;
    Squaring how;
  };
  constexpr Case kCases[] = {
      {10234, 64, 8, 4, Squaring::kGathered},   {10234, 64, 4, 8, Squaring::kGathered},
      {10032, 128, 16, 4, Squaring::kGathered}, {584328, 256, 16, 8, Squaring::kGathered},
      {584328, 256, 16, 8, Squaring::kTwoPass}, {419000, 512, 32, 8, Squaring::kTwoPass},
      {419000, 512, 16, 16, Squaring::kTwoPass},
  };
  for (const auto& c : kCases) {
    if (c.m > 256 && SmallOnly()) continue;
    SCOPED_TRACE(std::to_string(c.b) + "^" + std::to_string(c.m) + "+1 as " +
                 std::to_string(c.N1) + " x " + std::to_string(c.N2) +
                 (c.how == Squaring::kTwoPass ? ", two-pass square" : ", gathered square"));
    PowerRun one = PowerOfTwo(c.b, c.m, c.m / 2, 1, Squaring::kOneRow, true);
    PowerRun rows = PowerOfTwo(c.b, c.m, c.N1, c.N2, c.how, true);
    ASSERT_EQ(one.steps.size(), rows.steps.size());
    for (size_t i = 0; i < one.steps.size(); ++i) {
      ASSERT_EQ(DigitDiff(rows.steps[i], one.steps[i]), "") << "step " << i;
    }
    EXPECT_EQ(rows.digits, one.digits);
    EXPECT_LT(rows.worst, 1e-6L);
    EXPECT_LT(rows.err, 0.45f);
    ExpectGmpValue(c.b, c.m, rows.digits);
  }
}

}  // namespace
