// Helpers of the two-pass tests: aligned buffers, tables of their own, a plan of a
// chosen layout with an array, direct long-double references, a step-by-step run of
// the PRP loop, and the comparison of engine squarings with GMP.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/cpu_plan.h"
#include "engine/tables.h"
#include "platform/platform.h"
#include "prp/prp.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/program.h"

using Cl = std::complex<long double>;

// The x87 unit at a 64-bit significand, once per process.
inline void EnsureEngine() {
  static const int32_t rounding = SaveE02();
  ASSERT_EQ(rounding, 0);
}


// n doubles, 64-byte aligned, zeroed; owned.
struct AlignedDoubles {
  double* p = nullptr;
  size_t n = 0;
  explicit AlignedDoubles(size_t count) : p(static_cast<double*>(AlignedAlloc(count * 8))), n(count) {
    std::memset(p, 0, n * 8);
  }
  AlignedDoubles(AlignedDoubles&& o) noexcept : p(o.p), n(o.n) { o.p = nullptr; }
  AlignedDoubles(const AlignedDoubles&) = delete;
  AlignedDoubles& operator=(const AlignedDoubles&) = delete;
  ~AlignedDoubles() { AlignedFree(p); }
  AlignedDoubles Copy() const {
    AlignedDoubles c(n);
    std::memcpy(c.p, p, n * 8);
    return c;
  }
};

// The sine table for n and the row twiddle table of a layout, in buffers of their own.
inline AlignedDoubles SineTable(uint32_t n) {
  AlignedDoubles t(SineTableDoubles(n));
  BuildSineTable(t.p, n);
  return t;
}
// The table the row kernels of a set read (RowKernelSines): the sine table, or for AVX2
// and AVX-512 its split copy.
inline AlignedDoubles RowKernelSines(KernelSet set, uint32_t n) {
  AlignedDoubles sines = SineTable(n);
  if (set == KernelSet::Sse3) return sines;
  AlignedDoubles split(SplitSineDoubles(n));
  BuildSplitSines(split.p, sines.p, n);
  return split;
}
inline AlignedDoubles RowTwiddleTable(Layout layout) {
  AlignedDoubles t(RowTwiddleDoubles(layout));
  BuildRowTwiddles(t.p, layout);
  return t;
}

inline uint32_t BitReverse(uint32_t r, uint32_t bits) {
  uint32_t out = 0;
  for (uint32_t k = 0; k < bits; ++k, r >>= 1) out = (out << 1) | (r & 1);
  return out;
}

// e^(2*pi*i*x)
inline Cl Unit(long double x) {
  long double a = 2 * 3.14159265358979323846264338327950288L * x;
  return {std::cos(a), std::sin(a)};
}

// A plan for N1 x N2 and an array of it; the spare elements hold a NaN sentinel so
// that a transform reading them would spoil its result.
struct Engine {
  uint32_t N1, N2;
  std::unique_ptr<CpuPlan> plan;
  WorkArray owned;
  double* array;
  static constexpr uint64_t kSentinel = 0x7ff8dead0000beefull;
  Engine(uint32_t n1, uint32_t n2, double seed, KernelSet set = DefaultKernelSet(),
         uint32_t threads = 1)
      : N1(n1), N2(n2) {
    EnsureEngine();
    plan = CpuPlan::Create(Layout{N1, N2}, PlanConfig{set, threads, nullptr});
    owned = plan->NewArray(seed);
    array = owned.get();
    for (uint32_t r = 0; r < N2; ++r) {
      for (uint32_t k = 0; k < 8; ++k) std::memcpy(Row(r) + 2 * N1 + k, &kSentinel, 8);
    }
  }
  const PlanView& View() const { return plan->view(); }
  size_t Bytes() const { return plan->workBytes(); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  double* Row(uint32_t r) { return array + 2 * size_t{r} * (N1 + 4); }
  double* At(uint32_t n) { return Row(n / N1) + 2 * (n % N1); }
  Cl Get(uint32_t n) { return {At(n)[1], At(n)[0]}; }
  void Put(uint32_t n, Cl v) {
    At(n)[0] = static_cast<double>(v.imag());
    At(n)[1] = static_cast<double>(v.real());
  }
  void ExpectSpareHoldsSentinel() {
    for (uint32_t r = 0; r < N2; ++r) {
      for (uint32_t k = 0; k < 8; ++k) {
        ASSERT_EQ(std::memcmp(Row(r) + 2 * N1 + k, &kSentinel, 8), 0) << "spare of row " << r;
      }
    }
  }
};

// N * conj(sum over p + q = n mod N of v[p] v[q]), over the non-zero entries.
inline std::vector<Cl> NaiveSquare(const std::vector<Cl>& v) {
  const size_t N = v.size();
  std::vector<size_t> nz;
  for (size_t k = 0; k < N; ++k) {
    if (v[k] != Cl(0)) nz.push_back(k);
  }
  std::vector<Cl> out(N);
  for (size_t p : nz) {
    for (size_t q : nz) out[(p + q) % N] += v[p] * v[q];
  }
  for (Cl& z : out) z = (long double)N * std::conj(z);
  return out;
}

// Every double of the array (spare elements too) from a mix of random values, zeros of
// both signs and repeated values.
inline void FillAwkward(Engine& e, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> dist(-1000.0, 1000.0);
  std::uniform_int_distribution<int> kind(0, 7);
  const size_t count = e.Bytes() / 8;
  double last = 1.0;
  for (size_t k = 0; k < count; ++k) {
    switch (kind(rng)) {
      case 0: e.array[k] = 0.0; break;
      case 1: e.array[k] = -0.0; break;
      case 2: e.array[k] = last; break;
      default: e.array[k] = last = dist(rng); break;
    }
  }
}

// The m digits a_t that the weighted array stands for: element n unweighted by
// e^(-i*pi*n/m) in long double and rounded; a_n from the real part, a_(n+M) from the
// imaginary part.
inline std::vector<int64_t> UnweightedDigits(const double* array, uint32_t N1, uint32_t N2) {
  const uint32_t M = N1 * N2;
  std::vector<int64_t> digits(2 * size_t{M});
  for (uint32_t n = 0; n < M; ++n) {
    const double* z = array + 2 * (size_t{n / N1} * (N1 + 4) + n % N1);
    Cl d = Cl(z[1], z[0]) * Unit(-(long double)n / (4.0L * M));
    digits[n] = std::llround(d.real());
    digits[n + M] = std::llround(d.imag());
  }
  return digits;
}

// The PRP loop of 2^(b^m) mod b^m+1 in a chosen layout, one step at a time.
struct StepRun {
  int32_t b;
  uint32_t m, N1, N2, step;
  ExponentLimbs E;
  uint32_t limbs = 0;
  std::unique_ptr<CpuPlan> plan;
  WorkArray owned;
  double* array;
  double s, s2;
  StepRun(int32_t b_, uint32_t m_, uint32_t n1, uint32_t n2, KernelSet set = DefaultKernelSet())
      : b(b_), m(m_), N1(n1), N2(n2) {
    EnsureEngine();
    EXPECT_EQ(BuildExponent(static_cast<uint32_t>(b), m, &E, &limbs), ExponentBuild::Built);
    step = 32 * (limbs - 1) + (32 - __builtin_clz(E[limbs - 1])) - 2;
    plan = CpuPlan::Create(Layout{N1, N2}, PlanConfig{set, 1, nullptr});
    owned = plan->NewArray(2.0);
    array = owned.get();
    s = 2.0 / m;
    s2 = s * 2.0;
  }
  StepRun(const StepRun&) = delete;
  StepRun& operator=(const StepRun&) = delete;
  // One step of the loop; false when only the final squaring is left.
  bool Step() {
    if (step == 0) return false;
    plan->Square(array);
    bool bit = (E[step / 32] >> (step % 32)) & 1;
    plan->Normalize(array, b, bit ? s2 : s);
    plan->MergeNormErr();
    --step;
    return true;
  }
  // The final squaring, the digits, the reduction: the residue text, or "prime".
  std::string Finish() {
    while (Step()) {
    }
    plan->Square(array);
    std::vector<int32_t> digits(m);
    float err = 0;
    plan->ToDigits(array, b, digits.data(), &err);
    if (!ReduceDigits(digits.data(), m, b)) return kMinusOneResidue;
    if (IsOne(digits.data(), m)) return "prime";
    char residue[17];
    FormResidue(digits.data(), m, residue);
    return residue;
  }
};

inline std::string ResidueInLayout(int32_t b, uint32_t m, uint32_t N1, uint32_t N2) {
  StepRun run(b, m, N1, N2);
  return run.Finish();
}

// Element n <- (x_n + i x_(n+M)) e^(i*pi*n/m), weighted in long double.
inline void WriteNumber(const CpuPlan& plan, double* array, const std::vector<int64_t>& x) {
  const uint32_t N1 = plan.layout().rowLength, m = plan.m(), M = m / 2;
  for (uint32_t n = 0; n < M; ++n) {
    double* z = array + 2 * (size_t{n / N1} * (N1 + 4) + n % N1);
    Cl v = Cl(x[n], x[n + M]) * Unit((long double)n / (2.0L * m));
    z[0] = static_cast<double>(v.imag());
    z[1] = static_cast<double>(v.real());
  }
}

// Writes random balanced digits x into an array of m's plan, runs `steps` squarings
// (each with the doubling when asked), and compares the array's value with GMP's
// x^(2^steps) (times the powers of 2) mod b^m+1. *maxErr, when given, receives the
// run's error figure.
inline bool StepsAgreeWithGmp(int32_t b, uint32_t m, bool doubling, int steps,
                              std::string* why, float* maxErr = nullptr) {
  EnsureEngine();
  std::unique_ptr<CpuPlan> plan = CpuPlan::Create(m, PlanConfig{DefaultKernelSet(), 1, nullptr});
  WorkArray owned = plan->NewArray(2.0);
  double* array = owned.get();
  const uint32_t N1 = plan->layout().rowLength, N2 = plan->layout().rowCount;
  std::mt19937_64 rng(m + b + doubling);
  std::uniform_int_distribution<int64_t> dist(-b / 2, b / 2);
  std::vector<int64_t> x(m);
  for (int64_t& d : x) d = dist(rng);
  WriteNumber(*plan, array, x);
  const double s = 2.0 / m, s2 = s * 2.0;
  for (int k = 0; k < steps; ++k) {
    plan->Square(array);
    plan->Normalize(array, b, doubling ? s2 : s);
    plan->MergeNormErr();
  }
  std::vector<int64_t> got = UnweightedDigits(array, N1, N2);
  if (maxErr != nullptr) *maxErr = plan->errors().maxErr;
  owned.reset();
  plan.reset();

  uint32_t logm = IntLog2(m);
  std::unique_ptr<Mpz[]> pow(new Mpz[logm + 1]);
  mpz_set_si(pow[0].v, b);
  for (uint32_t k = 1; k <= logm; ++k) mpz_mul(pow[k].v, pow[k - 1].v, pow[k - 1].v);
  Mpz N, want, have;
  mpz_add_ui(N.v, pow[logm].v, 1);
  DigitsToMpz(want.v, x, 0, m, pow.get());
  for (int k = 0; k < steps; ++k) {
    mpz_mul(want.v, want.v, want.v);
    if (doubling) mpz_mul_2exp(want.v, want.v, 1);
    mpz_mod(want.v, want.v, N.v);
  }
  DigitsToMpz(have.v, got, 0, m, pow.get());
  mpz_mod(have.v, have.v, N.v);
  if (mpz_cmp(want.v, have.v) == 0) return true;
  *why = "engine and GMP differ after " + std::to_string(steps) + " steps";
  return false;
}

// A -q run of the program and the verdict line it must print; a probable prime must
// also reach "verif.txt".
struct ProgramCase {
  const char* expr;
  const char* verdict;
};

inline void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.expr; }

inline void ExpectVerdict(const ProgramCase& c) {
  SCOPED_TRACE(c.expr);
  const std::string dir = MakeScratchDir("two-pass");
  RunResult r = RunProgram(dir, {"-q", c.expr});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(std::string("\r") + c.verdict), std::string::npos) << r.out;
  if (std::string(c.verdict).find("probable prime") != std::string::npos) {
    EXPECT_EQ(ReadFile(dir + "/verif.txt"), std::string(c.expr) + "\n");
  }
  EXPECT_FALSE(FileExists(dir + "/pervane.ckpt"));
}
