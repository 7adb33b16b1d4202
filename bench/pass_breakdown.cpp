// One squaring step on one thread, pass by pass, each against its own floor: for each m,
// the step of the test's loop (Square, then Normalize) run with the clock read between
// its passes, the one-row square or the two-pass square's forward columns, rows (row
// twiddles, row square, twiddles back) and inverse columns, then the normalisation. Each
// pass's floor is the larger of its share of the floor's operations (fftw_compare's
// count: 4.25 N log2 N a transform direction, 5 N for the pointwise square, 24 N for the
// normalisation) over the 512-bit peak, and its bytes (a read and a write of the array,
// 32 N) over the bandwidth of an in-place loop over an array of the same size, so in the
// cache level the array lives in. Rounds alternate the sizes; the least time of each
// pass over all steps is kept, and the least sum of a step's passes.
//   pass_breakdown [rounds] [m ...]   (default 5 rounds, m = 2^9 ... 2^22; the kernel set
//                                       from PERVANEX_SIMD as the program chooses it)
// Pin it to one core (taskset -c C). The passes run as the plan's do, and the step by
// parts is checked to give the bits of Plan::Square.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/fftw_carry.h"
#include "engine/cpu_plan.h"
#include "engine/normalize.h"
#include "platform/platform.h"
#include "platform/stdio_console.h"
#include "prp/candidate.h"
#include "prp/engine_choice.h"
#include "prp/prp.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

enum PassId { kColumnsForward, kRows, kColumnsInverse, kNormalize, kPasses };
const char* const kPassNames[kPasses] = {"cols_fwd", "rows", "cols_inv", "normalize"};

// The passes of one step of view's square, as SquareTwoPass runs them on one thread
// (one row: the row square alone, in the rows' slot), then the normalisation; t[p] +=
// the seconds of pass p.
void TimedStep(const PlanView& view, ErrorFigures* errors, double* x, int32_t b, double scale,
               double t[kPasses]) {
  const Kernels& k = *view.kernels;
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount;
  const double* sines = RowKernelSines(view);
  Clock::time_point c0 = Clock::now(), c1 = c0, c2 = c0;
  if (N2 == 1) {
    k.squareRow(sines, N1, x);
    c2 = Clock::now();
  } else {
    for (uint32_t g = 0; g < N1 / 4; ++g) {
      k.columnForward(view.columnSines, x + 8 * size_t{g}, N2, N1 + 4);
    }
    c1 = Clock::now();
    for (uint32_t r = 0; r < N2; ++r) {
      double* row = x + 2 * size_t{r} * (N1 + 4);
      const uint32_t offset = r * (N1 / 16 + 16);
      if (offset != 0) {
        k.squareTwiddledRow(sines, N1, row, view.rowTwiddles + 2 * size_t{offset});
      } else {
        k.squareRow(sines, N1, row);
      }
    }
    c2 = Clock::now();
    for (uint32_t g = 0; g < N1 / 4; ++g) {
      k.columnInverse(view.columnSines, x + 8 * size_t{g}, N2, N1 + 4);
    }
  }
  const Clock::time_point c3 = Clock::now();
  Normalize(view, errors, x, b, scale);
  MergeNormErr(errors);
  const Clock::time_point c4 = Clock::now();
  t[kColumnsForward] += Seconds(c1 - c0);
  t[kRows] += Seconds(c2 - c1);
  t[kColumnsInverse] += Seconds(c3 - c2);
  t[kNormalize] += Seconds(c4 - c3);
}

// Bytes a second of an in-place read and write over n doubles, the best of runs of at
// least 20 ms.
double InPlaceRate(size_t n) {
  std::vector<double> a(n, 1.0);
  double best = 0.0;
  const uint32_t reps = static_cast<uint32_t>(std::max<size_t>(1, (size_t{1} << 24) / n));
  for (int r = 0; r < 7; ++r) {
    const auto start = Clock::now();
    for (uint32_t k = 0; k < reps; ++k) {
      double* p = a.data();
      for (size_t i = 0; i < n; ++i) p[i] *= 1.0000001;
      __asm__ volatile("" : : "r"(p) : "memory");
    }
    best = std::max(best, 16.0 * static_cast<double>(n) * reps / Seconds(Clock::now() - start));
  }
  return best;
}

struct Size {
  uint32_t m;
  int32_t b;
  std::unique_ptr<CpuPlan> plan;
  Number number;
  double* x = nullptr;  // number's array
  uint32_t reps;
  double bandwidth;
  double best[kPasses + 1];  // seconds a step, the least of the rounds; [kPasses] the sum
};

}  // namespace

int main(int argc, char** argv) {
  uint32_t rounds = 5;
  std::vector<uint32_t> ms;
  if (argc > 1) rounds = static_cast<uint32_t>(std::max(1, std::atoi(argv[1])));
  for (int i = 2; i < argc; ++i) ms.push_back(static_cast<uint32_t>(std::atoi(argv[i])));
  if (ms.empty()) {
    for (uint32_t m = 512; m <= kLargestExponent; m *= 2) ms.push_back(m);
  }
  if (!CpuHasAvx512()) {
    std::fprintf(stderr, "No AVX-512 on this processor: no 512-bit floor\n");
    return 1;
  }
  if (SaveE02() != 0) return 4;
  StdioConsole console;
  const KernelSet set = ChooseKernelSet(console);
  const double peak = PeakRate(AddMulLoopAvx512);
  std::printf("512-bit peak %.1f Gflop/s (adds and multiplies, no FMA); kernel set %d\n",
              peak / 1e9, static_cast<int>(set));

  std::vector<Size> sizes;
  for (uint32_t m : ms) {
    Size s{m, BenchBase(m), CpuPlan::Create(m, PlanConfig{set, 1, nullptr}), {}, nullptr, 0, 0.0, {}};
    if (s.plan == nullptr || s.plan->New(s.b - 2.0, &s.number) != Allocation::Made) {
      std::fprintf(stderr, "No memory for m = %u\n", m);
      return 1;
    }
    s.x = CpuPlan::ArrayOf(s.number);
    s.plan->Steps(s.x, s.b, ExponentBits::None(), IntLog2(m) + 1, 1);
    // The step by parts against the plan's own: the same bits.
    const size_t doubles = s.plan->workBytes() / 8;
    std::vector<double> copy(s.x, s.x + doubles);
    double t[kPasses] = {};
    ErrorFigures e1, e2;
    TimedStep(s.plan->view(), &e1, s.x, s.b, 2.0 / m, t);
    s.plan->Square(copy.data());
    Normalize(s.plan->view(), &e2, copy.data(), s.b, 2.0 / m);
    if (std::memcmp(copy.data(), s.x, doubles * 8) != 0) {
      std::fprintf(stderr, "m = %u: the step by parts differs from Plan::Square\n", m);
      return 1;
    }
    s.reps = std::max<uint32_t>(16, (uint32_t{1} << 25) / (m * IntLog2(m)));
    s.bandwidth = InPlaceRate(doubles);
    std::fill(std::begin(s.best), std::end(s.best), 1e30);
    sizes.push_back(std::move(s));
  }
  for (uint32_t r = 0; r < rounds; ++r) {
    for (Size& s : sizes) {
      ErrorFigures& errors = s.plan->figures();
      const double s0 = 2.0 / s.m;
      double warm[kPasses] = {};
      TimedStep(s.plan->view(), &errors, s.x, s.b, s0, warm);
      // The least of each pass and of the steps' sums: a step the system interrupted
      // counts for none of them (the machine is shared).
      for (uint32_t k = 0; k < s.reps; ++k) {
        double t[kPasses] = {};
        TimedStep(s.plan->view(), &errors, s.x, s.b, (k & 1) ? 2 * s0 : s0, t);
        double sum = 0.0;
        for (int p = 0; p < kPasses; ++p) {
          s.best[p] = std::min(s.best[p], t[p]);
          sum += t[p];
        }
        s.best[kPasses] = std::min(s.best[kPasses], sum);
      }
    }
  }
  std::printf("m\tpass\tus\tfloor_us\tratio\tflop_floor_us\tbyte_floor_us\tGB/s\n");
  for (const Size& s : sizes) {
    const double N = s.m / 2.0;
    const uint32_t N1 = s.plan->layout().rowLength, N2 = s.plan->layout().rowCount;
    const double flops[kPasses] = {4.25 * N * std::log2(N2),
                                   8.5 * N * std::log2(N1) + 5.0 * N,
                                   4.25 * N * std::log2(N2), 24.0 * N};
    double floorSum = 0.0;
    for (int p = 0; p < kPasses; ++p) {
      if (N2 == 1 && (p == kColumnsForward || p == kColumnsInverse)) continue;
      const double f = flops[p] / peak, m = 32.0 * N / s.bandwidth;
      const double fl = std::max(f, m);
      floorSum += fl;
      std::printf("%u\t%s\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.0f\n", s.m, kPassNames[p],
                  s.best[p] * 1e6, fl * 1e6, s.best[p] / fl, f * 1e6, m * 1e6,
                  s.bandwidth / 1e9);
    }
    std::printf("%u\tstep\t%.2f\t%.2f\t%.2f\t\t\t\n", s.m, s.best[kPasses] * 1e6,
                floorSum * 1e6, s.best[kPasses] / floorSum);
  }
  return 0;
}
