// Speed-up of the squaring step on T threads over one, in steady state: for each m, one
// plan per thread count (each with its own workers, started before any timing), all on
// the same full-length number; rounds alternate the plans, and each round times a run
// of steps (Plan::Steps, the test's loop) long enough to be steady, then the square and
// the normalisation alone. The median of the rounds is kept (the machine is shared).
//   thread_scaling [rounds] [m ...]    (default 9 rounds, m = 2^20 2^21 2^22; threads
//                                        from PERVANEX_BENCH_THREADS, default "1 2 8")
// Pin it (taskset -c 0-7) so that the threads run on distinct cores.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/stdio_console.h"
#include "prp/engine_choice.h"
#include "prp/prp.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Contender {
  uint32_t threads;
  std::unique_ptr<Plan> plan;
  Number x;
  std::vector<double> step, square, normalize;  // seconds per operation, one a round
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool Measure(uint32_t m, uint32_t rounds, KernelSet set, const std::vector<uint32_t>& threads) {
  const int32_t b = static_cast<int32_t>(30000000.0 / std::pow(static_cast<double>(m), 0.3)) & ~1;
  std::vector<Contender> cs;
  for (uint32_t t : threads) {
    Contender c{t, Plan::Create(m, PlanConfig{set, t, nullptr}), {}, {}, {}, {}};
    if (c.plan == nullptr) return false;
    if (c.plan->New(b - 2.0, &c.x) != Allocation::Made) return false;
    // Full-length numbers, as in the middle of a test, and the workers spread out.
    c.plan->Steps(c.x, b, ExponentBits::None(), IntLog2(m) + 8, 1);
    cs.push_back(std::move(c));
  }
  // About a fifth of a second of steps on one thread a round.
  const uint32_t reps = std::max<uint32_t>(16, (uint32_t{1} << 29) / (m * IntLog2(m)));
  const double scale = 2.0 / m;
  for (uint32_t r = 0; r < rounds; ++r) {
    for (Contender& c : cs) {
      Plan& p = *c.plan;
      Number& x = c.x;
      p.Steps(x, b, ExponentBits::AlternatingFrom(4), 4, 1);  // back from sleep
      auto t0 = Clock::now();
      p.Steps(x, b, ExponentBits::AlternatingFrom(reps), reps, 1);
      auto t1 = Clock::now();
      double sq = 0, no = 0;
      for (uint32_t i = 0; i < reps; ++i) {
        auto a = Clock::now();
        p.Square(x);
        auto mid = Clock::now();
        p.Normalize(x, b, scale);
        auto e = Clock::now();
        sq += Seconds(mid - a);
        no += Seconds(e - mid);
      }
      p.MergeNormErr();
      c.step.push_back(Seconds(t1 - t0) / reps);
      c.square.push_back(sq / reps);
      c.normalize.push_back(no / reps);
    }
  }
  const double one = Median(cs[0].step);
  for (const Contender& c : cs) {
    const double s = Median(c.step);
    std::printf("%u\t%u\t%u\t%.1f\t%.1f\t%.1f\t%.2f\t%.3g\n", m, c.threads, c.plan->threads(),
                s * 1e6, Median(c.square) * 1e6, Median(c.normalize) * 1e6, one / s,
                c.plan->errors().maxErr);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (SaveE02() != 0) return 4;
  StdioConsole console;
  const KernelSet set = ChooseKernelSet(console);
  uint32_t rounds = 9;
  if (argc > 1) rounds = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  std::vector<uint32_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {1u << 20, 1u << 21, 1u << 22};
  std::vector<uint32_t> threads = {1, 2, 8};
  if (const char* t = std::getenv("PERVANEX_BENCH_THREADS"); t != nullptr && *t != '\0') {
    threads.clear();
    for (char* p = const_cast<char*>(t); *p != '\0';) {
      char* end;
      const unsigned long v = std::strtoul(p, &end, 10);
      if (end == p || v < 1 || v > kMaxThreads) {
        std::fprintf(stderr, "PERVANEX_BENCH_THREADS: thread counts 1 ... %u\n", kMaxThreads);
        return 2;
      }
      threads.push_back(static_cast<uint32_t>(v));
      p = end;
      while (*p == ' ' || *p == ',') ++p;
    }
  }
  if (rounds < 1 || threads.empty()) return 2;
  std::printf("m\tthreads\tstarted\tstep_us\tsquare_us\tnormalize_us\tspeedup\tmaxErr\n");
  for (uint32_t m : sizes) {
    if (!Measure(m, rounds, set, threads)) {
      std::fprintf(stderr, "m = %u: no plan (memory, or not a power of two in range)\n", m);
      return 1;
    }
  }
  return 0;
}
