// The normalisation in interleaved carry chains, in the SSE3 and AVX2 kernel sets
// and shared over worker threads, gives the bits of the one-chain scalar form: every
// stored double and both error maxima, over layouts from one short row to 2048 x
// 1024, for random inputs and for inputs whose speculative carries disagree with
// the true ones for long stretches or never agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/kernels.h"
#include "engine/layout.h"
#include "engine/normalize_chains.h"
#include "engine/normalize.h"
#include "engine/plan_view.h"
#include "engine/reference.h"
#include "engine/tables.h"
#include "engine/workers.h"
#include "platform/platform.h"
#include "tests/support/engine_setup.h"
#include "tests/support/files.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/program.h"
#include "tests/support/text.h"

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

// The weight table the inputs are made for, of the largest layout: built, or crafted.
alignas(64) double weightArea[2 * (2048 + 1024)];

size_t Slot(uint32_t n, uint32_t N1) { return static_cast<size_t>(n / N1) * (N1 + 4) + n % N1; }

struct Aligned {
  double* p;
  size_t n;
  explicit Aligned(size_t doubles) : p(static_cast<double*>(AlignedAlloc(doubles * 8))), n(doubles) {
    std::memset(p, 0, n * 8);
  }
  ~Aligned() { AlignedFree(p); }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
};

// How the unweighted, scaled value of each element is chosen, in both lanes.
enum class Kind {
  kRandom,     // digits, values near halves, carries near halves, large values, zeros
  kNeverMeet,  // b = 2: all ones after a two; a chain started at carry 0 keeps 0, the
               // true carry 1 keeps 1, so no speculative carry ever agrees
  kLongRuns,   // b = 2: ones (carry differences persist), twos (they grow), zeros
               // (they end): agreements after stretches of any length
  kHalves,     // every value an exact half: each rounding a tie
  kSpecial,    // values past 2^52, just below zero, subnormal or zero among digits, and a
               // NaN or infinity late in the array (NaN or infinite from there on)
};

long double Target(Kind kind, uint32_t n, int32_t b, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const long double half = b / 2;
  switch (kind) {
    case Kind::kRandom:
      switch (rng() % 4) {
        case 0: return std::round(u(rng) * half) + 0.3L * u(rng);
        case 1: return std::round(u(rng) * half) + 0.5L + 1e-9L * u(rng);
        case 2: return b * (std::round(u(rng) * 50) + 0.5L);
        default: return std::round(u(rng) * 1000.0 * b) + 0.1L * u(rng);
      }
    case Kind::kNeverMeet:
      return n == 0 ? 2 : 1;
    case Kind::kLongRuns: {
      const uint64_t r = rng() % 128;
      return r < 124 ? 1 : r < 126 ? 2 : 0;
    }
    case Kind::kHalves:
      return std::round(u(rng) * 3.0 * b) + 0.5L;
    default: {
      static const long double kOdd[] = {0x1p60L + 3,  -0x1p53L - 1, 0x1p52L + 0.5L, -0x1p80L,
                                         1e300L,      -0.3L,        -0.5L,          -1e-300L,
                                         -0x1p-1074L, 0.0L};
      if (rng() % 8 != 0) return std::round(u(rng) * half) + 0.3L * u(rng);
      return kOdd[rng() % std::size(kOdd)];
    }
  }
}

double FromBits(uint64_t bits) {
  double x;
  std::memcpy(&x, &bits, 8);
  return x;
}

// The crafted kinds need exact arithmetic: a weight table of quarter turns (0, 1),
// (1, 0), (0, -1), (-1, 0), whose products and unweightings are exact.
void BuildQuarterTurnTable(uint32_t N1, uint32_t N2, std::mt19937_64& rng) {
  static const double kTurns[4][2] = {{0.0, 1.0}, {1.0, 0.0}, {0.0, -1.0}, {-1.0, 0.0}};
  for (uint32_t e = 0; e < N1 + N2; ++e) {
    const double* t = kTurns[rng() % 4];
    weightArea[2 * e] = t[0];
    weightArea[2 * e + 1] = t[1];
  }
}

// Element n unweights (with scale 2/m) to t_low + i t_up: exactly with the quarter-turn
// table, about with the built one. lows receives the t_low in logical order.
std::vector<double> Input(uint32_t N1, uint32_t N2, int32_t b, Kind kind, std::mt19937_64& rng,
                          std::vector<long double>* lows = nullptr) {
  const uint32_t M = N1 * N2, m = 2 * M;
  const bool built = kind == Kind::kRandom || kind == Kind::kSpecial;
  if (built) {
    BuildWeightTable(weightArea, Layout{N1, N2});
  } else {
    BuildQuarterTurnTable(N1, N2, rng);
  }
  std::vector<double> z(2 * static_cast<size_t>(N2) * (N1 + 4), 0.0);
  for (uint32_t n = 0; n < M; ++n) {
    double* e = z.data() + 2 * Slot(n, N1);
    if (kind == Kind::kRandom && rng() % 8 == 0) {
      e[0] = (rng() % 2) ? 0.0 : -0.0;
      e[1] = (rng() % 2) ? 0.0 : -0.0;
      continue;
    }
    const long double tl = Target(kind, n, b, rng), tu = Target(kind, n, b, rng);
    if (lows != nullptr) lows->push_back(tl);
    long double s, c;
    if (built) {
      const long double th = -kPi * n / m;
      c = cosl(th);
      s = sinl(th);
    } else {
      const uint32_t k = n / N1, j = n % N1;
      const double* f = weightArea + 2 * j;
      const double* g = weightArea + 2 * (N1 + k);
      if (k == 0) {
        s = f[0], c = f[1];
      } else if (j == 0) {
        s = g[0], c = g[1];
      } else {
        s = g[1] * f[0] + g[0] * f[1];
        c = g[1] * f[1] - g[0] * f[0];
      }
    }
    // up = s z2 - c z1 and low = c z2 + s z1 solved for z1, z2 (|W| = 1)
    e[0] = static_cast<double>(M * (s * tl - c * tu));
    e[1] = static_cast<double>(M * (c * tl + s * tu));
  }
  if (kind == Kind::kSpecial) {
    // NaNs of either sign and of different payloads in the two doubles (the first
    // operand's NaN propagates), or an infinity.
    double* e = z.data() + 2 * Slot(M - 1 - static_cast<uint32_t>(rng() % (M / 8 + 1)), N1);
    const uint64_t sign = (rng() % 2) << 63;
    e[0] = FromBits(0x7ff8000000000123u | sign);
    e[1] = rng() % 2 ? FromBits(0xfff0000000000456u ^ sign) : (sign ? -INFINITY : INFINITY);
  }
  return z;
}

struct Outcome {
  std::vector<double> z;
  double err[2];
};

// Normalize with weightArea, a kernel set and a thread count; the workers are started
// here and stopped again.
Outcome RunNormalize(const std::vector<double>& in, int32_t b, const double& scale, uint32_t N1,
            uint32_t N2, const double* preset, KernelSet set, uint32_t threads, bool scalar) {
  Aligned a(in.size());
  std::memcpy(a.p, in.data(), in.size() * 8);
  ErrorFigures errors;
  errors.normErr[0] = preset[0];
  errors.normErr[1] = preset[1];
  std::unique_ptr<WorkerPool> pool = WorkerPool::Start(threads);
  const uint32_t chains = set == KernelSet::Sse3 ? kSplitChains : KernelsOf(set).chains;
  Aligned chainTable(ChainWeightDoubles(Layout{N1, N2}, chains));
  BuildChainWeights(chainTable.p, weightArea, Layout{N1, N2}, chains);
  PlanView view{};
  view.layout = Layout{N1, N2};
  view.weights = weightArea;
  view.chainWeights = chainTable.p;
  view.kernels = &KernelsOf(set);
  view.pool = pool.get();
  Aligned room(std::max<size_t>(NormalizeScratchDoubles(view), 1));
  view.normalizeScratch = room.p;
  if (scalar) {
    NormalizeScalar(view, &errors, a.p, b, scale);
  } else {
    Normalize(view, &errors, a.p, b, scale);
  }
  Outcome o{std::vector<double>(a.p, a.p + in.size()), {errors.normErr[0], errors.normErr[1]}};
  return o;
}

// The same bits, but any NaN for a NaN: which NaN a sum of two NaNs keeps follows the
// order the compiler gives its operands, which the language leaves open (the scalar
// reference built with the sanitizers keeps the other one); a NaN is all the guard needs.
bool SameDouble(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 8) == 0;
}

void ExpectSameBits(const Outcome& want, const Outcome& got, const std::vector<double>& in) {
  for (int l = 0; l < 2; ++l) {
    EXPECT_TRUE(SameDouble(got.err[l], want.err[l]))
        << "normErr[" << l << "]: got " << Bits(got.err[l]) << ", scalar " << Bits(want.err[l]);
  }
  if (std::memcmp(want.z.data(), got.z.data(), want.z.size() * 8) != 0) {
    for (size_t i = 0; i < want.z.size(); ++i) {
      if (!SameDouble(want.z[i], got.z[i])) {
        ADD_FAILURE() << "double " << i << ": got " << Bits(got.z[i]) << ", scalar "
                      << Bits(want.z[i]) << ", input " << Bits(in[i]);
        return;
      }
    }
  }
}

struct KernelRun {
  const char* name;
  KernelSet set;
  uint32_t threads;
};
// 20 threads: more than the parts of 16384 elements (AVX2, AVX-512: 16 super-blocks).
constexpr KernelRun kRuns[] = {
    {"sse3", KernelSet::Sse3, 1},           {"avx2", KernelSet::Avx2, 1},
    {"avx512", KernelSet::Avx512, 1},       {"sse3 x 2", KernelSet::Sse3, 2},
    {"avx2 x 3", KernelSet::Avx2, 3},       {"avx512 x 2", KernelSet::Avx512, 2},
    {"sse3 x 5", KernelSet::Sse3, 5},       {"avx2 x 8", KernelSet::Avx2, 8},
    {"avx512 x 8", KernelSet::Avx512, 8},   {"sse3 x 8", KernelSet::Sse3, 8},
    {"avx2 x 20", KernelSet::Avx2, 20},     {"avx512 x 20", KernelSet::Avx512, 20},
};

void CompareAllForms(const std::vector<Layout>& layouts, const std::vector<int32_t>& bases,
                     Kind kind, int rounds, uint64_t seed) {
  std::mt19937_64 rng(seed);
  for (const Layout& l : layouts) {
    const uint32_t m = 2 * l.rowLength * l.rowCount;
    const double scale = 2.0 / m, scale2 = scale * 2.0;
    for (int32_t b : bases) {
      for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(std::to_string(l.rowLength) + " x " + std::to_string(l.rowCount) + ", b = " +
                     std::to_string(b) + ", round " + std::to_string(round));
        const std::vector<double> in = Input(l.rowLength, l.rowCount, b, kind, rng);
        const double preset[2] = {round == 2 ? 0.3125 : 0.0, round == 2 ? 1e-3 : 0.0};
        const double& sc = (round % 2) ? scale2 : scale;
        const Outcome want = RunNormalize(in, b, sc, l.rowLength, l.rowCount, preset, KernelSet::Sse3, 1, true);
        for (const KernelRun& r : kRuns) {
          if (!RunsHere(r.set)) continue;
          SCOPED_TRACE(r.name);
          ExpectSameBits(want, RunNormalize(in, b, sc, l.rowLength, l.rowCount, preset, r.set, r.threads, false), in);
        }
      }
    }
  }
}

// Short rows, one row of every length, chains shorter than their kept prefix, and the
// two-pass layouts of m = 8192 ... 2^20 (threads share the normalisation from 16384
// elements and two threads on).
const std::vector<Layout> kLayouts = {{4, 8},     {8, 4},     {16, 1},   {32, 1},   {64, 1},
                                      {128, 1},   {256, 1},   {512, 1},  {1024, 1}, {2048, 1},
                                      {128, 32},  {128, 64},  {256, 64}, {256, 128}, {2048, 8},
                                      {512, 256}, {1024, 512}};

TEST(NormalizeChains, RandomInputsGiveTheScalarBits) {
  std::vector<Layout> layouts = kLayouts;
  if (SmallOnly()) layouts.resize(13);
  CompareAllForms(layouts, {2, 1000, 10234, 2485064}, Kind::kRandom, 3, 61);
}

// Past kMaxPartialLoadElements the split forms load their runs by whole lines.
TEST(NormalizeChains, ArraysLoadedByWholeLinesGiveTheScalarBits) {
  static_assert(2048u * 1024u > kMaxPartialLoadElements);
  CompareAllForms({{2048, 1024}}, {2485064}, Kind::kRandom, 1, 66);
  CompareAllForms({{2048, 1024}}, {2}, Kind::kLongRuns, 1, 67);
}

TEST(NormalizeChains, CarriesThatNeverAgree) {
  CompareAllForms(kLayouts, {2}, Kind::kNeverMeet, 2, 62);
}

TEST(NormalizeChains, CarriesThatAgreeAfterLongStretches) {
  CompareAllForms(kLayouts, {2}, Kind::kLongRuns, 3, 63);
}

// Roundings past 2^52, of values just below zero and of subnormals, and NaN payloads
// and infinities carried to the end: the bits of every operation and its operand order.
TEST(NormalizeChains, HugeTinyAndNonFiniteValues) {
  CompareAllForms(kLayouts, {2, 1000, 2485064}, Kind::kSpecial, 3, 65);
}

TEST(NormalizeChains, EveryRoundingATie) {
  CompareAllForms(kLayouts, {2, 6, 1000}, Kind::kHalves, 2, 64);
}

// The crafted inputs make the long stretches real: a chain started from carry 0 at
// element s meets the true carry only after many elements (never, for the first kind).
TEST(NormalizeChains, CraftedInputsKeepTheCarriesApart) {
  const uint32_t N1 = 2048, N2 = 1;
  std::mt19937_64 rng(62);
  for (Kind kind : {Kind::kNeverMeet, Kind::kLongRuns}) {
    std::vector<long double> t;
    Input(N1, N2, 2, kind, rng, &t);
    auto carries = [&](size_t start, long double c) {
      std::vector<long double> out;
      for (size_t n = start; n < t.size(); ++n) {
        c = std::nearbyint(std::nearbyint(t[n] + c) / 2);
        out.push_back(c);
      }
      return out;
    };
    const std::vector<long double> truth = carries(0, 0);
    size_t longest = 0, met = 0;
    for (size_t start = 64; start < t.size(); start += 64) {
      const std::vector<long double> guess = carries(start, 0);
      size_t apart = 0;
      while (apart < guess.size() && guess[apart] != truth[start + apart]) ++apart;
      longest = std::max(longest, apart);
      if (apart < guess.size()) ++met;
    }
    if (kind == Kind::kNeverMeet) {
      EXPECT_EQ(met, 0u);
    } else {
      EXPECT_GT(met, 0u);
      EXPECT_GE(longest, 128u);  // beyond a whole chain
    }
  }
}

// A contraction into a fused multiply-add must show. The kernels' inexact products all
// feed add-subtract instructions, which are never fused, except v = x*scale + carry,
// which a scale of 2/m or 4/m makes exact. With another scale, a carry of 1 and a
// rounded product in [0.5, 1) that is an odd multiple of 2^-53, the rounded sum is a
// tie while the fused one is not: the error of that element differs, and with every
// other element exact it is the lane's maximum.
TEST(NormalizeChains, FusedMultiplyAddWouldShow) {
  const uint32_t N1 = 512, N2 = 256, M = N1 * N2;
  const int32_t b = 1000;
  const double scale = 0.7 / M;
  // Every weight 1: element n holds (-up, low) exactly.
  for (uint32_t e = 0; e < N1 + N2; ++e) {
    weightArea[2 * e] = 0.0;
    weightArea[2 * e + 1] = 1.0;
  }
  std::mt19937_64 rng(66);
  std::uniform_real_distribution<double> unit(0.5, 1.0);
  double x = 0.0, fused = 0.0, rounded = 0.0;
  for (int tries = 0; tries < 1000 && fused == rounded; ++tries) {
    x = unit(rng) / scale;
    fused = std::fma(x, scale, 1.0);
    rounded = x * scale + 1.0;
  }
  ASSERT_NE(fused, rounded) << "no sensitive product found";
  ASSERT_NE(std::fabs(fused - 2.0), std::fabs(rounded - 2.0));
  const double carrying = b / scale;  // its value rounds to b: carry 1, digit 0
  for (uint32_t at : {1u, 100u, 300u, M / 2 + 77, M - 1}) {
    SCOPED_TRACE("sensitive element " + std::to_string(at));
    std::vector<double> in(2 * static_cast<size_t>(N2) * (N1 + 4), 0.0);
    in[2 * Slot(at - 1, N1) + 1] = carrying;
    in[2 * Slot(at, N1) + 1] = x;
    const double preset[2] = {0.0, 0.0};
    const Outcome want = RunNormalize(in, b, scale, N1, N2, preset, KernelSet::Sse3, 1, true);
    EXPECT_EQ(Bits(want.err[1]), Bits(std::fabs(rounded - 2.0)));
    for (const KernelRun& r : kRuns) {
      if (!RunsHere(r.set)) continue;
      SCOPED_TRACE(r.name);
      ExpectSameBits(want, RunNormalize(in, b, scale, N1, N2, preset, r.set, r.threads, false), in);
    }
  }
}

}  // namespace
