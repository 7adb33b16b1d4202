// The normalisation alone on one thread: for each m, the array a squaring of the test's
// loop leaves (steady state, before its normalisation) is copied in and normalised,
// again and again; the least time of a normalisation is kept, with its ratio to the
// normalisation's floor (24 N operations over the 512-bit peak, as pass_breakdown counts
// them). Every size's result is first checked against the scalar reference's bits.
//   normalize_alone [rounds] [m ...]   (default 7 rounds, m = 2^9 ... 2^22; the kernel
//                                        set from PERVANEX_SIMD as the program chooses it)
// Pin it to one core (taskset -c C); a loop of it is what perf record should see. Timed
// by the time-stamp counter (x86-64, as the program's kernels).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <x86intrin.h>

#include "bench/fftw_carry.h"
#include "engine/cpu_plan.h"
#include "engine/normalize.h"
#include "engine/reference.h"
#include "platform/platform.h"
#include "platform/stdio_console.h"
#include "prp/candidate.h"
#include "prp/engine_choice.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds a tick of the time-stamp counter, which reads finer than the clock (a
// normalisation at m = 512 takes a few hundred nanoseconds).
double SecondsPerTick() {
  const auto c0 = Clock::now();
  const uint64_t t0 = __rdtsc();
  while (Clock::now() - c0 < std::chrono::milliseconds(50)) {
  }
  const uint64_t t1 = __rdtsc();
  return std::chrono::duration<double>(Clock::now() - c0).count() / static_cast<double>(t1 - t0);
}

struct Size {
  uint32_t m;
  int32_t b;
  std::unique_ptr<CpuPlan> plan;
  std::vector<double> squared;  // the array before its normalisation
  std::vector<double> work;
  uint32_t reps;
  double best = 1e30;
};

}  // namespace

int main(int argc, char** argv) {
  uint32_t rounds = 7;
  std::vector<uint32_t> ms;
  if (argc > 1) rounds = static_cast<uint32_t>(std::max(1, std::atoi(argv[1])));
  for (int i = 2; i < argc; ++i) ms.push_back(static_cast<uint32_t>(std::atoi(argv[i])));
  if (ms.empty()) {
    for (uint32_t m = 512; m <= kLargestExponent; m *= 2) ms.push_back(m);
  }
  if (SaveE02() != 0) return 4;
  StdioConsole console;
  const KernelSet set = ChooseKernelSet(console);
  const double peak = CpuHasAvx512() ? PeakRate(AddMulLoopAvx512) : 0.0;
  std::printf("512-bit peak %.1f Gflop/s; kernel set %d\n", peak / 1e9, static_cast<int>(set));
  std::vector<Size> sizes;
  for (uint32_t m : ms) {
    Size s{m, BenchBase(m), CpuPlan::Create(m, PlanConfig{set, 1, nullptr}), {}, {}, 0};
    Number number;
    if (s.plan == nullptr || s.plan->New(s.b - 2.0, &number) != Allocation::Made) {
      std::fprintf(stderr, "No memory for m = %u\n", m);
      return 1;
    }
    double* x = CpuPlan::ArrayOf(number);
    s.plan->Steps(x, s.b, ExponentBits::None(), IntLog2(m) + 1, 1);
    s.plan->Square(x);
    const size_t doubles = s.plan->workBytes() / 8;
    s.squared.assign(x, x + doubles);
    s.work = s.squared;
    std::vector<double> ref = s.squared;
    ErrorFigures e1, e2;
    Normalize(s.plan->view(), &e1, s.work.data(), s.b, 2.0 / m);
    NormalizeScalar(s.plan->view(), &e2, ref.data(), s.b, 2.0 / m);
    if (std::memcmp(ref.data(), s.work.data(), doubles * 8) != 0 ||
        std::memcmp(e1.normErr, e2.normErr, sizeof e1.normErr) != 0) {
      std::fprintf(stderr, "m = %u: the normalisation differs from the scalar reference\n", m);
      return 1;
    }
    s.reps = std::max<uint32_t>(16, (uint32_t{1} << 24) / m);
    sizes.push_back(std::move(s));
  }
  const double tick = SecondsPerTick();
  for (uint32_t r = 0; r < rounds; ++r) {
    for (Size& s : sizes) {
      const size_t bytes = s.squared.size() * 8;
      for (uint32_t k = 0; k < s.reps; ++k) {
        std::memcpy(s.work.data(), s.squared.data(), bytes);
        ErrorFigures e;
        _mm_lfence();
        const uint64_t t0 = __rdtsc();
        _mm_lfence();
        Normalize(s.plan->view(), &e, s.work.data(), s.b, 2.0 / s.m);
        _mm_lfence();
        const uint64_t t1 = __rdtsc();
        s.best = std::min(s.best, static_cast<double>(t1 - t0) * tick);
      }
    }
  }
  std::printf("m\tus\tns_per_element\tfloor_ratio\n");
  for (const Size& s : sizes) {
    const double N = s.m / 2.0;
    std::printf("%u\t%.3f\t%.3f\t%.2f\n", s.m, s.best * 1e6, s.best * 1e9 / N,
                peak > 0 ? s.best / (24.0 * N / peak) : 0.0);
  }
  return 0;
}
