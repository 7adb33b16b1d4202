// The vector kernel sets (AVX2, AVX-512) against the SSE3 and scalar forms, bit for
// bit: the single-pass (row) square, the product's row parts, the column passes, the
// row twiddles, the twiddled row square, the whole two-pass square, whole steps of the
// PRP loop, and the program's verdicts with each set.
// Each set's cases need a processor with it and skip themselves without one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/kernels.h"
#include "engine/layout.h"
#include "engine/plan_view.h"
#include "engine/reference.h"
#include "engine/two_pass.h"
#include "platform/platform.h"
#include "prp/engine_choice.h"
#include "tests/support/files.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/program.h"
#include "tests/support/text_console.h"
#include "tests/two_pass_util.h"

namespace {

constexpr uint32_t kRowLengths[] = {16, 32, 64, 128, 256, 512, 1024, 2048};
constexpr uint32_t kColumnSizes[] = {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048};

// The vector set under test (GetParam()) beside SSE3 and the scalar forms.
class VectorKernels : public ::testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override {
    EnsureEngine();
    if (!RunsHere(GetParam())) {
      GTEST_SKIP() << "this processor (or its system) does not run " << SetName(GetParam());
    }
  }
};

// count doubles: random values, small integers, zeros of both signs, and copies or
// negated copies of the same part 2^k elements back, so that butterfly partners at
// every distance cancel exactly (x - x, x + -x) and the signs of zeros matter.
//
// kind 3: random values with infinities of both signs and quiet NaNs among them.
constexpr int kNonFinite = 3;
std::vector<double> AwkwardDoubles(size_t count, uint32_t seed, int kind) {
  std::mt19937_64 rng(seed);
  if (kind == kNonFinite) {
    std::vector<double> z = AwkwardDoubles(count, seed, 1);
    std::uniform_int_distribution<size_t> at(0, count - 1);
    const double odd[] = {INFINITY, -INFINITY, std::numeric_limits<double>::quiet_NaN()};
    for (double x : odd) z[at(rng)] = x;
    return z;
  }
  std::uniform_real_distribution<double> real(-1000.0, 1000.0);
  std::uniform_int_distribution<int> pick(0, 9), power(0, 11), digit(-4, 4);
  std::vector<double> z(count);
  for (size_t i = 0; i < count; ++i) {
    int c = pick(rng);
    if (kind == 1 && c >= 6) c = 0;       // mostly random values
    if (kind == 2 && c < 4) c = 4 + c % 2;  // mostly zeros and copies
    const size_t back = 2 * (size_t{1} << power(rng));
    switch (c) {
      case 0: case 1: z[i] = real(rng); break;
      case 2: z[i] = digit(rng); break;
      case 3: z[i] = real(rng) * 1e-300; break;  // products underflow to signed zeros
      case 4: z[i] = 0.0; break;
      case 5: z[i] = -0.0; break;
      case 6: case 7: z[i] = i >= back ? z[i - back] : 0.0; break;
      default: z[i] = i >= back ? -z[i - back] : -0.0; break;
    }
  }
  return z;
}

// The first double that differs, for the message; empty when all agree. With anyNaN, a
// NaN matches any NaN: which NaN a sum of two keeps, and the sign of a NaN negated by
// a sign flip where the scalar form subtracts, are not the arithmetic's.
std::string FirstDifference(const double* a, const double* b, size_t count, const char* what,
                            bool anyNaN = false) {
  for (size_t i = 0; i < count; ++i) {
    if (anyNaN && std::isnan(a[i]) && std::isnan(b[i])) continue;
    if (std::memcmp(a + i, b + i, 8) != 0) {
      char text[160];
      std::snprintf(text, sizeof text, "%s: double %zu: %a against %a", what, i, a[i], b[i]);
      return text;
    }
  }
  return "";
}

// The same doubles through the scalar form and through the vector kernel of SSE3 and
// of the set (vector(set, data)); all three must agree in every bit (anyNaN: any NaN for
// a NaN).
template <typename Scalar, typename Vector>
void ExpectSameBits(KernelSet set, const std::vector<double>& in, size_t alignedCount,
                    Scalar scalar, Vector vector, bool anyNaN = false) {
  AlignedDoubles s(alignedCount), v2(alignedCount), v(alignedCount);
  std::memcpy(s.p, in.data(), 8 * in.size());
  std::memcpy(v2.p, in.data(), 8 * in.size());
  std::memcpy(v.p, in.data(), 8 * in.size());
  scalar(s.p);
  vector(KernelSet::Sse3, v2.p);
  vector(set, v.p);
  EXPECT_EQ(FirstDifference(s.p, v2.p, in.size(), "SSE3 against scalar", anyNaN), "");
  EXPECT_EQ(FirstDifference(v2.p, v.p, in.size(), (std::string(SetName(set)) + " against SSE3").c_str(),
                            anyNaN),
            "");
}

// The kinds of input of the kernel tests (AwkwardDoubles).
constexpr int kKinds = 4;

// The table a set's row kernels read and the sine table, for n.
struct RowTables {
  AlignedDoubles sines, split;
  explicit RowTables(uint32_t n) : sines(SineTable(n)), split(RowKernelSines(KernelSet::Avx2, n)) {}
  const double* For(KernelSet set) const { return set == KernelSet::Sse3 ? sines.p : split.p; }
};

TEST_P(VectorKernels, SinglePassSquareGivesTheSameBits) {
  for (uint32_t n : kRowLengths) {
    const RowTables tables(n);
    for (int kind = 0; kind < kKinds; ++kind) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", input kind " + std::to_string(kind));
      std::vector<double> in = AwkwardDoubles(2 * size_t{n}, n + kind, kind);
      ExpectSameBits(
          GetParam(), in, in.size(), [&](double* z) { SquareSinglePassScalar(tables.sines.p, n, z); },
          [&](KernelSet set, double* z) { KernelsOf(set).squareRow(tables.For(set), n, z); },
          kind == kNonFinite);
    }
  }
}

// The product's row parts: the forward transform of one number, and the finishing part
// from it and another's.
TEST_P(VectorKernels, ProductRowPartsGiveTheSameBits) {
  for (uint32_t n : kRowLengths) {
    const RowTables tables(n);
    for (int kind = 0; kind < kKinds; ++kind) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", input kind " + std::to_string(kind));
      std::vector<double> in = AwkwardDoubles(2 * size_t{n}, 5 * n + kind, kind);
      ExpectSameBits(
          GetParam(), in, in.size(), [&](double* z) { ForwardRowScalar(tables.sines.p, n, z); },
          [&](KernelSet set, double* z) { KernelsOf(set).forwardRow(tables.For(set), n, z); },
          kind == kNonFinite);
      AlignedDoubles t(2 * size_t{n});
      const std::vector<double> other = AwkwardDoubles(2 * size_t{n}, 9 * n + kind, kind % 3);
      std::memcpy(t.p, other.data(), 8 * other.size());
      ExpectSameBits(
          GetParam(), in, in.size(),
          [&](double* z) { FinishRowScalar(tables.sines.p, n, z, t.p); },
          [&](KernelSet set, double* z) { KernelsOf(set).finishRow(tables.For(set), n, z, t.p); },
          kind == kNonFinite);
    }
  }
}

// The row kernel of each set's table is the single-pass square: the same bits in a
// row of the two-pass layout, whose four spare elements stay as they were.
TEST_P(VectorKernels, RowSquareGivesTheSameBitsAndLeavesTheSpares) {
  for (uint32_t n : {128u, 512u, 2048u}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const RowTables tables(n);
    std::vector<double> in = AwkwardDoubles(2 * size_t{n + 4}, 3 * n, 0);
    ExpectSameBits(
        GetParam(), in, in.size(), [&](double* z) { SquareSinglePassScalar(tables.sines.p, n, z); },
        [&](KernelSet set, double* z) { KernelsOf(set).squareRow(tables.For(set), n, z); });
  }
}

// A column group (columns 4 ... 7) among 12 columns and 4 spares per row: the
// neighbours on both sides must come out untouched, which the comparison with the
// scalar form (which does not touch them) checks.
TEST_P(VectorKernels, ColumnPassesGiveTheSameBits) {
  constexpr uint32_t kStride = 16, kGroup = 4;
  for (uint32_t N2 : kColumnSizes) {
    const AlignedDoubles sines = SineTable(N2);
    const double* t = sines.p;
    for (int kind = 0; kind < kKinds; ++kind) {
      SCOPED_TRACE("N2 = " + std::to_string(N2) + ", input kind " + std::to_string(kind));
      std::vector<double> in = AwkwardDoubles(2 * size_t{kStride} * N2, N2 + 17 * kind, kind);
      ExpectSameBits(
          GetParam(), in, in.size(),
          [=](double* a) { ColumnForwardScalar(t, a + 2 * kGroup, N2, kStride); },
          [=](KernelSet set, double* a) {
            KernelsOf(set).columnForward(t, a + 2 * kGroup, N2, kStride);
          },
          kind == kNonFinite);
      ExpectSameBits(
          GetParam(), in, in.size(),
          [=](double* a) { ColumnInverseScalar(t, a + 2 * kGroup, N2, kStride); },
          [=](KernelSet set, double* a) {
            KernelsOf(set).columnInverse(t, a + 2 * kGroup, N2, kStride);
          },
          kind == kNonFinite);
    }
  }
}

// Rows 1, 2, the middle and the last of a table for N1 x 32 (row 0 is never
// twiddled); element 0 and the spares stay as they were.
TEST_P(VectorKernels, RowTwiddlesGiveTheSameBits) {
  constexpr uint32_t N2 = 32;
  for (uint32_t N1 : kRowLengths) {
    const AlignedDoubles twiddles = RowTwiddleTable(Layout{N1, N2});
    const double* table = twiddles.p;
    for (uint32_t r : {1u, 2u, N2 / 2, N2 - 1}) {
      for (int kind : {static_cast<int>(r % 3), kNonFinite}) {
        SCOPED_TRACE("N1 = " + std::to_string(N1) + ", row " + std::to_string(r) +
                     ", input kind " + std::to_string(kind));
        const uint32_t offset = r * (N1 / 16 + 16);
        std::vector<double> in = AwkwardDoubles(2 * size_t{N1 + 4}, N1 + r, kind);
        ExpectSameBits(
            GetParam(), in, in.size(),
            [=](double* row) { MultiplyRowTwiddlesScalar(N1, offset, row, table); },
            [=](KernelSet set, double* row) {
              KernelsOf(set).multiplyRowTwiddles(N1, offset, row, table);
            },
            kind == kNonFinite);
      }
    }
  }
}

// A two-pass row twiddled, squared and twiddled back in one call (the AVX2 and AVX-512
// forms take the second twiddle in the square's last pass, from the factors its first
// kept): the scalar forms' bits, element 0 and the spares included, on rows 1 and the
// last.
TEST_P(VectorKernels, TwiddledRowSquareGivesTheSameBits) {
  constexpr uint32_t N2 = 32;
  for (uint32_t N1 : kRowLengths) {
    const AlignedDoubles twiddles = RowTwiddleTable(Layout{N1, N2});
    const RowTables tables(N1);
    const double* table = twiddles.p;
    for (uint32_t r : {1u, N2 - 1}) {
      for (int kind = 0; kind < kKinds; ++kind) {
        SCOPED_TRACE("N1 = " + std::to_string(N1) + ", row " + std::to_string(r) +
                     ", input kind " + std::to_string(kind));
        const uint32_t offset = r * (N1 / 16 + 16);
        std::vector<double> in = AwkwardDoubles(2 * size_t{N1 + 4}, 7 * N1 + r + kind, kind);
        ExpectSameBits(
            GetParam(), in, in.size(),
            [&](double* row) {
              MultiplyRowTwiddlesScalar(N1, offset, row, table);
              SquareSinglePassScalar(tables.sines.p, N1, row);
              MultiplyRowTwiddlesScalar(N1, offset, row, table);
            },
            [&](KernelSet set, double* row) {
              KernelsOf(set).squareTwiddledRow(tables.For(set), N1, row, table + 2 * size_t{offset});
            },
            kind == kNonFinite);
      }
    }
  }
}

// The whole two-pass square on odd and even column lengths up to the largest layout.
TEST_P(VectorKernels, TwoPassSquareGivesTheSameBits) {
  constexpr Layout kLayouts[] = {{16, 8},    {32, 16},   {128, 32},  {128, 64},
                                 {256, 64},  {256, 128}, {512, 128}, {1024, 256},
                                 {512, 512}, {2048, 512}, {2048, 1024}};
  for (const Layout& l : kLayouts) {
    if (l.rowLength * l.rowCount > 65536 && SmallOnly()) continue;
    SCOPED_TRACE(std::to_string(l.rowLength) + " x " + std::to_string(l.rowCount));
    Engine e(l.rowLength, l.rowCount, 2.0);
    FillAwkward(e, l.rowLength + l.rowCount);
    const size_t count = e.Bytes() / 8;
    std::vector<double> in(e.array, e.array + count);
    ExpectSameBits(
        GetParam(), in, count, [&](double* a) { SquareTwoPassScalar(e.View(), a); },
        [&](KernelSet set, double* a) {
          PlanView view = e.View();
          view.kernels = &KernelsOf(set);
          SquareTwoPass(view, a);
        });
  }
}

// Whole steps of the PRP loop (square, normalise with and without the doubling,
// merge the errors) from the seed: the same array, normErr and maxErr with either set.
struct StepState {
  std::vector<double> array;
  double normErr[2];
  float maxErr;
};

StepState RunSteps(KernelSet set, int32_t b, uint32_t m, uint32_t N1, uint32_t N2, int steps) {
  StepRun run(b, m, N1, N2, set);
  EXPECT_EQ(run.plan->kernelSet(), set);
  for (int k = 0; k < steps && run.Step(); ++k) {
  }
  StepState s;
  s.array.assign(run.array, run.array + run.plan->workBytes() / 8);
  s.normErr[0] = run.plan->errors().normErr[0];
  s.normErr[1] = run.plan->errors().normErr[1];
  s.maxErr = run.plan->errors().maxErr;
  return s;
}

TEST_P(VectorKernels, PrpStepsGiveTheSameArrayAndErrors) {
  struct Case {
    int32_t b;
    uint32_t m, N1, N2;
    int steps;
  };
  constexpr Case kCases[] = {{30, 64, 32, 1, 30},          {1000, 256, 128, 1, 40},
                             {824, 512, 256, 1, 40},        {285064, 4096, 2048, 1, 60},
                             {230234, 8192, 128, 32, 40},   {151902, 16384, 128, 64, 30},
                             {20000, 65536, 256, 128, 30},  {52186, 131072, 512, 128, 12}};
  for (const Case& c : kCases) {
    if (c.m > 4096 && SmallOnly()) continue;
    SCOPED_TRACE(std::to_string(c.b) + "^" + std::to_string(c.m) + "+1");
    StepState sse3 = RunSteps(KernelSet::Sse3, c.b, c.m, c.N1, c.N2, c.steps);
    StepState other = RunSteps(GetParam(), c.b, c.m, c.N1, c.N2, c.steps);
    ASSERT_EQ(sse3.array.size(), other.array.size());
    EXPECT_EQ(FirstDifference(sse3.array.data(), other.array.data(), sse3.array.size(), "array"), "");
    EXPECT_EQ(std::memcmp(sse3.normErr, other.normErr, sizeof sse3.normErr), 0);
    EXPECT_EQ(std::memcmp(&sse3.maxErr, &other.maxErr, sizeof sse3.maxErr), 0);
    EXPECT_GT(sse3.maxErr, 0.0f);  // the errors compared are real ones
  }
}

// The program with PERVANEX_SIMD=sse3 and the set's name: the same verdict, residue,
// digit count and error figure, for a one-row and a two-pass candidate.
struct ProgramRun {
  const char* expr;
  const char* verdict;
};

std::string VerdictAndError(const ProgramRun& c, const char* simd) {
  const std::string dir = MakeScratchDir(std::string("sets-") + simd);
  setenv("PERVANEX_SIMD", simd, 1);
  RunResult r = RunProgram(dir, {"-q", c.expr});
  unsetenv("PERVANEX_SIMD");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const size_t from = r.out.rfind(std::string("\r") + c.expr + " is ");
  const size_t to = r.out.find(" (time", from == std::string::npos ? 0 : from);
  if (from == std::string::npos || to == std::string::npos) {
    ADD_FAILURE() << "no verdict in: " << r.out;
    return "";
  }
  return r.out.substr(from + 1, to - from - 1);
}

TEST_P(VectorKernels, ProgramGivesTheSameVerdictAndErrorWithEitherSet) {
  if (SmallOnly()) GTEST_SKIP() << "full tests at m = 4096 and 8192";
  constexpr ProgramRun kRuns[] = {
      {"285064^4096+1", "285064^4096+1 is composite. (RES=f81ed37ab6df33f9)\n"},
      {"230234^8192+1", "230234^8192+1 is composite. (RES=5972a302c255e081)\n"},
  };
  for (const ProgramRun& c : kRuns) {
    SCOPED_TRACE(c.expr);
    std::string sse3 = VerdictAndError(c, "sse3");
    std::string other = VerdictAndError(c, SetName(GetParam()));
    EXPECT_EQ(sse3.rfind(c.verdict, 0), 0u) << sse3;
    EXPECT_NE(sse3.find("(err = "), std::string::npos) << sse3;
    EXPECT_EQ(sse3, other);
  }
}

// PERVANEX_SIMD: unset or empty the widest set this processor runs; a named set where
// it runs, else SSE3 and the line that refuses it; another value ignored with a line.
TEST(KernelSetChoice, FromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    KernelSet forced;   // the set it names, or the default for none
    const char* refusal;
  };
  const KernelSet widest = DefaultKernelSet();
  const Case kCases[] = {
      {nullptr, widest, ""},
      {"", widest, ""},
      {"sse3", KernelSet::Sse3, ""},
      {"avx2", KernelSet::Avx2,
       "PERVANEX_SIMD=avx2: this processor has no AVX2; the SSE3 kernels run.\n"},
      {"avx512", KernelSet::Avx512,
       "PERVANEX_SIMD=avx512: this processor has no AVX-512 (F, DQ, VL and BW, with the ZMM "
       "state enabled by the system); the SSE3 kernels run.\n"},
      {"AVX512", widest, "PERVANEX_SIMD=AVX512 is neither sse3, avx2 nor avx512; it is ignored.\n"},
      {"avx-512", widest, "PERVANEX_SIMD=avx-512 is neither sse3, avx2 nor avx512; it is ignored.\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    if (c.value == nullptr) {
      unsetenv("PERVANEX_SIMD");
    } else {
      setenv("PERVANEX_SIMD", c.value, 1);
    }
    TextConsole console;
    const KernelSet got = ChooseKernelSet(console);
    unsetenv("PERVANEX_SIMD");
    const bool named = c.value != nullptr && std::string(c.value) == SetName(c.forced);
    if (named && !RunsHere(c.forced)) {
      EXPECT_EQ(got, KernelSet::Sse3);
      EXPECT_EQ(console.err, c.refusal);
    } else {
      EXPECT_EQ(got, c.forced);
      EXPECT_EQ(console.err, named ? "" : c.refusal);
    }
    EXPECT_EQ(console.out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, VectorKernels, ::testing::Values(KernelSet::Avx2, KernelSet::Avx512),
                         [](const ::testing::TestParamInfo<KernelSet>& info) {
                           return std::string(SetName(info.param));
                         });

}  // namespace
