// Two-pass layout: the column transforms, the row twiddles and the two-pass square,
// checked against direct long-double transforms and convolutions, the scalar
// reference forms (bit for bit), other layouts of the same number, GMP, and the
// known residues through the program.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/kernels.h"
#include "engine/layout.h"
#include "engine/plan_view.h"
#include "engine/reference.h"
#include "engine/tables.h"
#include "engine/two_pass.h"
#include "prp/prp.h"
#include "tests/support/checkpoint.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/verdict.h"
#include "tests/two_pass_util.h"

namespace {

// ---- Column transforms ----

// A column group (columns 4 ... 7) inside N2 rows of 12 columns and 4 spare elements,
// so that columns on both sides show that nothing else is touched.
constexpr uint32_t kColumns = 12, kStride = kColumns + 4, kGroup = 4;

struct ColumnArray {
  uint32_t N2;
  AlignedDoubles data;
  explicit ColumnArray(uint32_t n2) : N2(n2), data(2 * size_t{kStride} * n2) {}
  double* Base() { return data.p + 2 * kGroup; }
  double* At(uint32_t r, uint32_t c) { return data.p + 2 * (size_t{r} * kStride + c); }
  Cl Get(uint32_t r, uint32_t c) { return {At(r, c)[1], At(r, c)[0]}; }
  void Put(uint32_t r, uint32_t c, Cl v) {
    At(r, c)[0] = static_cast<double>(v.imag());
    At(r, c)[1] = static_cast<double>(v.real());
  }
};

// The column passes' sine table for N2 (sqrt(1/2) included).
AlignedDoubles BuildColumnTables(uint32_t N2) {
  EnsureEngine();
  return SineTable(N2);
}

constexpr uint32_t kColumnSizes[] = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048};

// x[n] for the four columns of the group: random, or a unit impulse at row `unitRow`.
std::vector<Cl> ColumnInput(ColumnArray& a, int unitRow, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  for (double* p = a.data.p; p < a.data.p + a.data.n; ++p) *p = dist(rng);
  std::vector<Cl> x(4 * size_t{a.N2});
  for (uint32_t r = 0; r < a.N2; ++r) {
    for (uint32_t t = 0; t < 4; ++t) {
      Cl v = unitRow < 0 ? Cl(dist(rng), dist(rng)) : Cl(r == uint32_t(unitRow) ? 1 : 0, 0);
      a.Put(r, kGroup + t, v);
      x[4 * r + t] = v;
    }
  }
  return x;
}

// Columns outside the group and the spare elements keep their bits.
void ExpectOutsideGroupUnchanged(const AlignedDoubles& before, ColumnArray& a) {
  for (uint32_t r = 0; r < a.N2; ++r) {
    for (uint32_t c = 0; c < kStride; ++c) {
      if (c >= kGroup && c < kGroup + 4) continue;
      const double* was = before.p + 2 * (size_t{r} * kStride + c);
      ASSERT_EQ(std::memcmp(was, a.At(r, c), 16), 0) << "row " << r << " column " << c;
    }
  }
}

// e^(-2*pi*i*k/N2) for k < N2.
std::vector<Cl> Roots(uint32_t N2) {
  std::vector<Cl> w(N2);
  for (uint32_t k = 0; k < N2; ++k) w[k] = Unit(-(long double)k / N2);
  return w;
}

long double MaxAbs(const std::vector<Cl>& v) {
  long double m = 0;
  for (const Cl& z : v) m = std::max(m, std::abs(z));
  return m;
}

TEST(ColumnForward, IsTheTransformInBitReversedRows) {
  for (uint32_t N2 : kColumnSizes) {
    for (int unitRow : {-1, 0, 1}) {
      SCOPED_TRACE("N2 = " + std::to_string(N2) + ", input " +
                   (unitRow < 0 ? std::string("random") : "unit at row " + std::to_string(unitRow)));
      AlignedDoubles sines = BuildColumnTables(N2);
      ColumnArray a(N2);
      std::vector<Cl> x = ColumnInput(a, unitRow, N2);
      AlignedDoubles before = a.data.Copy();
      ColumnForward(sines.p, a.Base(), N2, kStride);
      ExpectOutsideGroupUnchanged(before, a);
      uint32_t bits = IntLog2(N2);
      std::vector<Cl> w = Roots(N2);
      long double tol = 1e-15L * N2 * (unitRow < 0 ? 8 : 1);
      for (uint32_t r = 0; r < N2; ++r) {
        uint32_t k = BitReverse(r, bits);
        for (uint32_t t = 0; t < 4; ++t) {
          Cl want = 0;
          for (uint32_t n = 0; n < N2; ++n) want += x[4 * n + t] * w[n * k % N2];
          Cl got = a.Get(r, kGroup + t);
          ASSERT_LE(std::abs(got - want), tol) << "row " << r << " column " << t << ": got "
                                              << got << " want " << want;
          // A unit in row 0 gives exactly 1 everywhere: the ones only meet butterflies
          // without factors.
          if (unitRow == 0) {
            ASSERT_TRUE(got == Cl(1, 0)) << "row " << r;
          }
        }
      }
    }
  }
}

TEST(ColumnForward, UnitInRowOneForN2Is32) {
  AlignedDoubles sines = BuildColumnTables(32);
  ColumnArray a(32);
  ColumnInput(a, 1, 5);
  ColumnForward(sines.p, a.Base(), 32, kStride);
  // bitrev(1) = 16 holds frequency 16, bitrev(16) = 1 frequency 1.
  EXPECT_LE(std::abs(a.Get(1, kGroup) - Cl(-1, 0)), 1e-15L);
  EXPECT_LE(std::abs(a.Get(16, kGroup + 3) - Unit(-1.0L / 32)), 1e-15L);
}

TEST(ColumnInverse, IsTheTransformFromBitReversedRows) {
  for (uint32_t N2 : kColumnSizes) {
    SCOPED_TRACE("N2 = " + std::to_string(N2));
    AlignedDoubles sines = BuildColumnTables(N2);
    ColumnArray a(N2);
    std::vector<Cl> y = ColumnInput(a, -1, 100 + N2);
    AlignedDoubles before = a.data.Copy();
    ColumnInverse(sines.p, a.Base(), N2, kStride);
    ExpectOutsideGroupUnchanged(before, a);
    uint32_t bits = IntLog2(N2);
    std::vector<Cl> w = Roots(N2);
    for (uint32_t n = 0; n < N2; ++n) {
      for (uint32_t t = 0; t < 4; ++t) {
        Cl want = 0;
        for (uint32_t k = 0; k < N2; ++k) want += y[4 * BitReverse(k, bits) + t] * w[n * k % N2];
        ASSERT_LE(std::abs(a.Get(n, kGroup + t) - want), 8e-15L * N2) << "row " << n;
      }
    }
  }
}

TEST(ColumnInverse, AllOnesGiveN2InRowZeroExactly) {
  for (uint32_t N2 : kColumnSizes) {
    SCOPED_TRACE("N2 = " + std::to_string(N2));
    AlignedDoubles sines = BuildColumnTables(N2);
    ColumnArray a(N2);
    ColumnInput(a, -1, 7);
    for (uint32_t r = 0; r < N2; ++r) {
      for (uint32_t t = 0; t < 4; ++t) a.Put(r, kGroup + t, 1);
    }
    ColumnInverse(sines.p, a.Base(), N2, kStride);
    for (uint32_t r = 0; r < N2; ++r) {
      for (uint32_t t = 0; t < 4; ++t) {
        ASSERT_TRUE(a.Get(r, kGroup + t) == Cl(r == 0 ? N2 : 0, 0)) << "row " << r;
      }
    }
  }
}

TEST(ColumnPasses, ForwardThenInverseReversesTheIndex) {
  for (uint32_t N2 : kColumnSizes) {
    SCOPED_TRACE("N2 = " + std::to_string(N2));
    AlignedDoubles sines = BuildColumnTables(N2);
    ColumnArray a(N2);
    std::vector<Cl> x = ColumnInput(a, -1, 200 + N2);
    ColumnForward(sines.p, a.Base(), N2, kStride);
    ColumnInverse(sines.p, a.Base(), N2, kStride);
    for (uint32_t n = 0; n < N2; ++n) {
      for (uint32_t t = 0; t < 4; ++t) {
        Cl want = (long double)N2 * x[4 * ((N2 - n) % N2) + t];
        ASSERT_LE(std::abs(a.Get(n, kGroup + t) - want), 8e-15L * N2) << "row " << n;
      }
    }
  }
}

// ---- Row twiddles ----

TEST(RowTwiddles, BlockOfRowRHoldsFrequencyBitrevR) {
  struct Case { uint32_t N1, N2; };
  constexpr Case kCases[] = {{16, 4}, {128, 32}, {128, 64}, {512, 256}, {2048, 1024}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.N1) + "x" + std::to_string(c.N2));
    EnsureEngine();
    const AlignedDoubles twiddles = RowTwiddleTable(Layout{c.N1, c.N2});
    const uint32_t E = c.N1 / 16 + 16;
    const double theta = static_cast<double>(2 * PiExtended() / (c.N1 * c.N2));
    AlignedDoubles block(2 * size_t{E});
    for (uint32_t r = 1; r < c.N2; ++r) {
      uint32_t i = BitReverse(r, IntLog2(c.N2));
      const double* got = twiddles.p + 2 * size_t{E} * r;
      FillTwiddleBlock(block.p, theta, static_cast<int32_t>(i), c.N1);
      ASSERT_EQ(std::memcmp(got, block.p, 16 * size_t{E}), 0) << "block " << r;
      // The angle starts from theta rounded to double; after that only the final
      // rounding of each sine and cosine remains.
      for (uint32_t e = 0; e < E; ++e) {
        long double x = e < 16 ? e : 16.0L * (e - 16);
        long double angle = x * i * static_cast<long double>(theta);
        Cl want(std::cos(angle), std::sin(angle));
        ASSERT_LE(std::abs(Cl(got[2 * e + 1], got[2 * e]) - want), 2e-16L) << "entry " << e;
      }
    }
    if (c.N2 == 32) {
      FillTwiddleBlock(block.p, theta, 16, c.N1);
      EXPECT_EQ(std::memcmp(twiddles.p + 2 * E, block.p, 16 * size_t{E}), 0);
      FillTwiddleBlock(block.p, theta, 1, c.N1);
      EXPECT_EQ(std::memcmp(twiddles.p + 2 * E * 16, block.p, 16 * size_t{E}), 0);
    }
  }
}

TEST(RowTwiddles, MultiplyGivesConjugateFactorOfEachElement) {
  struct Case { uint32_t N1, N2; };
  constexpr Case kCases[] = {{16, 4}, {128, 32}, {256, 64}, {2048, 1024}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.N1) + "x" + std::to_string(c.N2));
    EnsureEngine();
    const AlignedDoubles twiddles = RowTwiddleTable(Layout{c.N1, c.N2});
    const uint32_t E = c.N1 / 16 + 16;
    std::mt19937_64 rng(c.N1);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    AlignedDoubles row(2 * size_t{c.N1 + 4});
    for (uint32_t r : {1u, 2u, c.N2 / 2, c.N2 - 1}) {
      for (size_t k = 0; k < row.n; ++k) row.p[k] = dist(rng);
      AlignedDoubles before = row.Copy();
      MultiplyRowTwiddles(c.N1, r * E, row.p, twiddles.p);
      EXPECT_EQ(std::memcmp(row.p, before.p, 16), 0) << "element 0 changed";
      EXPECT_EQ(std::memcmp(row.p + 2 * c.N1, before.p + 2 * c.N1, 64), 0) << "spare changed";
      uint32_t k2 = BitReverse(r, IntLog2(c.N2));
      for (uint32_t n1 = 1; n1 < c.N1; ++n1) {
        Cl d(before.p[2 * n1 + 1], before.p[2 * n1]);
        Cl want = d * Unit(-(long double)n1 * k2 / (c.N1 * c.N2));
        ASSERT_LE(std::abs(Cl(row.p[2 * n1 + 1], row.p[2 * n1]) - want), 1e-15L)
            << "row " << r << " element " << n1;
      }
    }
  }
}

// ---- The two-pass square ----

// The layouts squared below: small ones, and the default layouts.
struct Grid {
  uint32_t N1, N2;
};
constexpr Grid kGrids[] = {{16, 4}, {16, 8}, {32, 8}, {64, 16}, {16, 256},
                           {128, 32}, {128, 64}, {256, 64}, {256, 128}};

TEST(SquareTwoPass, SeedStateGivesFourNExactly) {
  for (const Grid& g : kGrids) {
    SCOPED_TRACE(std::to_string(g.N1) + "x" + std::to_string(g.N2));
    Engine e(g.N1, g.N2, 2.0);
    SquareTwoPass(e.View(), e.array);
    const uint32_t N = g.N1 * g.N2;
    for (uint32_t n = 0; n < N; ++n) {
      ASSERT_TRUE(e.Get(n) == Cl(n == 0 ? 4.0L * N : 0, 0)) << "element " << n << " " << e.Get(n);
    }
    e.ExpectSpareHoldsSentinel();
  }
}

// Inputs: sparse impulses or, with none, random digits.
enum From { kStart, kRowOne, kEnd };  // index counted from 0, from N1, back from N
struct Impulse {
  From from;
  uint32_t k;
  long double re, im;
};
struct SquareCase {
  const char* what;
  std::vector<Impulse> impulses;
};

TEST(SquareTwoPass, IsNTimesConjugateOfCyclicSelfConvolution) {
  const SquareCase kCases[] = {
      {"1 at 3", {{kStart, 3, 1, 0}}},
      {"i at 5", {{kStart, 5, 0, 1}}},
      {"1 at N-1", {{kEnd, 1, 1, 0}}},
      {"i at N-3", {{kEnd, 3, 0, 1}}},
      {"1 at 7 and at N1+2", {{kStart, 7, 1, 0}, {kRowOne, 2, 1, 0}}},
      {"1 at 1 and at N-2", {{kStart, 1, 1, 0}, {kEnd, 2, 1, 0}}},
      {"1+i at 0 and -2 at N1+5", {{kStart, 0, 1, 1}, {kRowOne, 5, -2, 0}}},
      {"random digits", {}},
  };
  for (const Grid& g : kGrids) {
    const uint32_t N = g.N1 * g.N2;
    if (N > 4096) continue;  // the direct convolution is quadratic
    for (const SquareCase& c : kCases) {
      SCOPED_TRACE(std::to_string(g.N1) + "x" + std::to_string(g.N2) + ": " + c.what);
      Engine e(g.N1, g.N2, 0.0);
      std::vector<Cl> v(N);
      if (c.impulses.empty()) {
        std::mt19937_64 rng(N);
        std::uniform_int_distribution<int> digit(-500, 500);
        for (Cl& z : v) z = Cl(digit(rng), digit(rng));
      }
      for (const Impulse& imp : c.impulses) {
        uint32_t at = imp.from == kStart ? imp.k : imp.from == kRowOne ? g.N1 + imp.k : N - imp.k;
        v[at] = Cl(imp.re, imp.im);
      }
      for (uint32_t n = 0; n < N; ++n) e.Put(n, v[n]);
      SquareTwoPass(e.View(), e.array);
      std::vector<Cl> want = NaiveSquare(v);
      long double tol = 1e-13L * std::max<long double>(1, MaxAbs(want));
      for (uint32_t n = 0; n < N; ++n) {
        ASSERT_LE(std::abs(e.Get(n) - want[n]), tol)
            << "element " << n << ": got " << e.Get(n) << " want " << want[n];
      }
      e.ExpectSpareHoldsSentinel();
    }
  }
}

// ---- Scalar reference and vector forms agree bit for bit ----

// Default layouts from m = 8192 up, and small ones; zeros and repeated values in
// the data bring out signed zeros and exact cancellations.
TEST(TwoPassForms, VectorEqualsScalarBitForBit) {
  std::vector<Grid> grids = {{16, 4}, {16, 8}, {32, 8}, {16, 256}};
  for (uint32_t m = 8192; m <= kLargestExponent; m *= 2) {
    if (SmallOnly() && m > 16384) break;
    const Layout layout = DefaultLayout(m);
    grids.push_back({layout.rowLength, layout.rowCount});
  }
  for (const Grid& g : grids) {
    SCOPED_TRACE(std::to_string(g.N1) + "x" + std::to_string(g.N2));
    Engine e(g.N1, g.N2, 0.0);
    FillAwkward(e, g.N1);
    const size_t bytes = e.Bytes();
    AlignedDoubles ref(bytes / 8);
    const uint32_t S = g.N1 + 4, E = g.N1 / 16 + 16;
    const PlanView& v = e.View();

    std::memcpy(ref.p, e.array, bytes);
    for (uint32_t r = 1; r < g.N2; ++r) {
      MultiplyRowTwiddles(g.N1, r * E, e.array + 2 * size_t{r} * S, v.rowTwiddles);
      MultiplyRowTwiddlesScalar(g.N1, r * E, ref.p + 2 * size_t{r} * S, v.rowTwiddles);
    }
    ASSERT_EQ(std::memcmp(ref.p, e.array, bytes), 0) << "MultiplyRowTwiddles";

    for (uint32_t gr = 0; gr < g.N1 / 4; ++gr) {
      ColumnForward(v.columnSines, e.array + 8 * gr, g.N2, S);
      ColumnForwardScalar(v.columnSines, ref.p + 8 * gr, g.N2, S);
    }
    ASSERT_EQ(std::memcmp(ref.p, e.array, bytes), 0) << "ColumnForward";

    FillAwkward(e, g.N1 + 1);
    std::memcpy(ref.p, e.array, bytes);
    for (uint32_t gr = 0; gr < g.N1 / 4; ++gr) {
      ColumnInverse(v.columnSines, e.array + 8 * gr, g.N2, S);
      ColumnInverseScalar(v.columnSines, ref.p + 8 * gr, g.N2, S);
    }
    ASSERT_EQ(std::memcmp(ref.p, e.array, bytes), 0) << "ColumnInverse";

    FillAwkward(e, g.N1 + 2);
    std::memcpy(ref.p, e.array, bytes);
    SquareTwoPass(v, e.array);
    SquareTwoPassScalar(v, ref.p);
    ASSERT_EQ(std::memcmp(ref.p, e.array, bytes), 0) << "SquareTwoPass";
  }
}

// The row square the two-pass square runs (through the plan's kernel table) is the
// single-pass square of one row.
TEST(SquareRow, EqualsSinglePassSquareOfTheRow) {
  for (uint32_t n : {128u, 256u, 512u, 1024u, 2048u}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    EnsureEngine();
    const AlignedDoubles sines = SineTable(n);
    const AlignedDoubles kernelSines = RowKernelSines(DefaultKernelSet(), n);
    AlignedDoubles a(2 * size_t{n}), b(2 * size_t{n});
    std::mt19937_64 rng(n);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    for (size_t k = 0; k < a.n; ++k) a.p[k] = b.p[k] = dist(rng);
    KernelsOf(DefaultKernelSet()).squareRow(kernelSines.p, n, a.p);
    SquareSinglePass(sines.p, n, b.p);
    ASSERT_EQ(std::memcmp(a.p, b.p, 16 * size_t{n}), 0);
  }
}

// ---- Layout independence of the whole step ----

// The same steps of 2^(b^m) in several layouts leave the same digits after every step.
TEST(TwoPassLayouts, SameDigitsAfterEveryStep) {
  struct Case {
    int32_t b;
    uint32_t m, steps;
    std::vector<Grid> grids;  // the first is compared with the others
  };
  const Case kCases[] = {
      {10032, 128, 400, {{64, 1}, {16, 4}}},
      {419000, 512, 300, {{256, 1}, {16, 16}, {64, 4}}},
      {285064, 4096, 120, {{2048, 1}, {128, 16}, {16, 128}, {512, 4}}},
      {230234, 8192, 80, {{128, 32}, {1024, 4}, {16, 256}, {64, 64}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.b) + "^" + std::to_string(c.m) + "+1");
    // Each layout runs the first `steps` steps on its own; the digits of every step
    // are compared across layouts.
    std::vector<std::vector<std::vector<int64_t>>> record(c.grids.size());
    for (size_t k = 0; k < c.grids.size(); ++k) {
      const Grid& g = c.grids[k];
      StepRun run(c.b, c.m, g.N1, g.N2);
      for (uint32_t s = 0; s < c.steps; ++s) {
        run.Step();
        record[k].push_back(UnweightedDigits(run.array, g.N1, g.N2));
      }
      EXPECT_LT(run.plan->errors().maxErr, 0.3f) << g.N1 << "x" << g.N2;
    }
    for (size_t k = 1; k < c.grids.size(); ++k) {
      for (uint32_t s = 0; s < c.steps; ++s) {
        ASSERT_EQ(record[k][s], record[0][s]) << c.grids[k].N1 << "x" << c.grids[k].N2
                                              << " differs from " << c.grids[0].N1 << "x"
                                              << c.grids[0].N2 << " after step " << s + 1;
      }
    }
  }
}

// Whole tests in layouts other than the default end with the known residues
// (m = 8192 in other layouts: the slow tests).
TEST(TwoPassLayouts, KnownResiduesInOtherLayouts) {
  struct Case {
    int32_t b;
    uint32_t m, N1, N2;
    const char* residue;
  };
  constexpr Case kCases[] = {
      {10032, 128, 16, 4, "1d9767ae8d652d65"},
      {419000, 512, 16, 16, "fee1d2c0894a662f"},
      {419000, 512, 64, 4, "fee1d2c0894a662f"},
      {352220, 1024, 32, 16, "6c7ebc76febe0583"},
      {285064, 4096, 128, 16, "f81ed37ab6df33f9"},
  };
  for (const Case& c : kCases) {
    if (SmallOnly() && c.m > 1024) continue;
    SCOPED_TRACE(std::to_string(c.b) + "^" + std::to_string(c.m) + "+1 as " +
                 std::to_string(c.N1) + "x" + std::to_string(c.N2));
    EXPECT_EQ(ResidueInLayout(c.b, c.m, c.N1, c.N2), c.residue);
  }
}

// ---- Against GMP: one squaring of a full-size random number ----

TEST(TwoPassSquare, StepsAgreeWithGmp) {
  struct Case {
    int32_t b;
    uint32_t m;
  };
  constexpr Case kCases[] = {{1000, 8192}, {230234, 8192}, {151902, 16384}, {20000, 65536},
                             {2000, 262144}, {1000, 1048576}};
  for (const Case& c : kCases) {
    if (SmallOnly() && c.m > 16384) continue;
    SCOPED_TRACE(std::to_string(c.b) + "^" + std::to_string(c.m) + "+1");
    for (bool doubling : {false, true}) {
      std::string why;
      EXPECT_TRUE(StepsAgreeWithGmp(c.b, c.m, doubling, 1, &why)) << why;
    }
  }
}

// ---- The largest size ----

TEST(TwoPassSquare, LargestExponentLayoutAndShortRun) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  EnsureEngine();
  {
    std::unique_ptr<CpuPlan> plan = CpuPlan::Create(kLargestExponent, PlanConfig{});
    ASSERT_NE(plan, nullptr);
    WorkArray array = plan->NewArray(2.0);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(plan->layout().rowLength, 2048u);
    EXPECT_EQ(plan->layout().rowCount, 1024u);
    EXPECT_EQ(plan->workBytes(), 33619968u);
  }
  // A short run from a random number of moderate base keeps the error small and
  // agrees with GMP at the end.
  std::string why;
  float maxErr = -1.0f;
  EXPECT_TRUE(StepsAgreeWithGmp(1000, kLargestExponent, true, 3, &why, &maxErr)) << why;
  EXPECT_LT(maxErr, 0.2f);
  EXPECT_GT(maxErr, 0.0f);
}

// ---- The program ----

// Residue-list entries 8 and 9 and test-list entry 9 (a probable prime); the larger
// entries are in the slow tests. One test per entry, so that they run side by side.
const ProgramCase kProgramCases[] = {
    {"230234^8192+1", "230234^8192+1 is composite. (RES=5972a302c255e081)"},
    {"151902^16384+1", "151902^16384+1 is composite. (RES=0a1a98e69b17f1e9)"},
    {"2030234^8192+1", "2030234^8192+1 is a probable prime."},
};

class TwoPassProgram : public testing::TestWithParam<ProgramCase> {};

TEST_P(TwoPassProgram, KnownVerdict) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  ExpectVerdict(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Entries, TwoPassProgram, testing::ValuesIn(kProgramCases));

// A stop saves the two-pass array whole (32 rows of 128 + 4 elements: 67,584 bytes,
// 67,631 with the header and elapsed time), spare elements still zero, and the
// restarted test resumes from it to the residue of an uninterrupted run.
TEST(TwoPassCheckpoint, ResumesToTheSameResidue) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  constexpr int32_t b = 230234;
  constexpr uint32_t m = 8192, N1 = 128, N2 = 32;
  constexpr size_t workBytes = size_t{N2} * (N1 + 4) * 16;
  const std::string candidate = "230234^8192+1";
  const std::string dir = MakeScratchDir("two-pass-resume");
  Running run = StartProgram(dir, {"-q", candidate});
  ASSERT_TRUE(WaitUntil(&run, [&] { return StoredStep(dir, b, m, workBytes) > 0; }))
      << "no periodic checkpoint: " << OutputOf(run);
  Signal(&run, SIGINT);
  EXPECT_EQ(WaitForEnd(&run), 0);
  EXPECT_TRUE(VerdictsIn(OutputOf(run)).empty()) << OutputOf(run);
  const std::string file = ReadFile(dir + "/pervane.ckpt");
  ASSERT_EQ(file.size(), 67631u);
  EXPECT_GT(StoredStep(dir, b, m, workBytes), 0);
  for (uint32_t r = 0; r < N2; ++r) {
    const size_t spare = kCheckpointArrayAt + (size_t{r} * (N1 + 4) + N1) * 16;
    EXPECT_EQ(file.compare(spare, 64, std::string(64, '\0')), 0) << "spare of row " << r;
  }

  const RunResult resumed = RunProgram(dir, {"-q", candidate});
  EXPECT_EQ(resumed.status, 0);
  EXPECT_NE(resumed.out.find("\rResuming 230234^8192+1 from a checkpoint\n"), std::string::npos)
      << resumed.out;
  EXPECT_EQ(VerdictsIn(resumed.out),
            std::vector<std::string>{"230234^8192+1 is composite. (RES=5972a302c255e081)"});
  EXPECT_FALSE(FileExists(dir + "/pervane.ckpt"));
}

}  // namespace
