// Speed-up of the squaring step on T threads over one, in steady state: for each m, one
// plan per thread count (each with its own workers, started before any timing), all on
// the same full-length number; rounds alternate the plans, and each round times a run
// of steps (Plan::Steps, the test's loop) long enough to be steady, then the square and
// the normalisation alone. The median of the rounds is kept (the machine is shared),
// and the speed-up is given both as the ratio of the medians and as the median of the
// rounds' own ratios.
//   thread_scaling [rounds] [m ...]    (default 9 rounds, m = 2^20 2^21 2^22; threads
//                                        from PERVANEX_BENCH_THREADS, default "1 2 8")
//   thread_scaling --profile [steps] [m ...]   where a step's time goes, pass by pass
// The profile traces the pool (PoolTrace) over a run of square-and-normalise steps and
// prints, per pass, the medians over the steps: its time from publication to return,
// its work over the threads (the time on perfect balance), the latest thread's start,
// the spread of the threads' last ends, the caller's return after the last end, and
// the caller's own time before the pass (the gap since the last pass returned).
// Pin it (taskset -c 0-7) so that the threads run on distinct cores.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/thread_counts.h"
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
    // The speed-up within each round too: the first contender's step over this one's,
    // timed moments apart, so that the machine's slow drifts cancel.
    std::vector<double> ratios;
    for (uint32_t r = 0; r < rounds; ++r) ratios.push_back(cs[0].step[r] / c.step[r]);
    std::printf("%u\t%u\t%u\t%.1f\t%.1f\t%.1f\t%.2f\t%.2f\t%.3g\n", m, c.threads,
                c.plan->threads(), s * 1e6, Median(c.square) * 1e6, Median(c.normalize) * 1e6,
                one / s, Median(ratios), c.plan->errors().maxErr);
  }
  return true;
}

const char* PassName(uint32_t pass, uint32_t passes) {
  static const char* const kNames[] = {"columns forward", "rows", "columns inverse", "normalise"};
  return passes == 4 || pass < 3 ? kNames[pass] : "?";
}

bool Profile(uint32_t m, uint32_t steps, KernelSet set, uint32_t threads) {
  const int32_t b = static_cast<int32_t>(30000000.0 / std::pow(static_cast<double>(m), 0.3)) & ~1;
  std::unique_ptr<WorkerPool> pool = WorkerPool::Start(threads);
  if (pool == nullptr) return false;
  std::unique_ptr<Plan> plan = Plan::Create(m, PlanConfig{set, threads, pool.get()});
  if (plan == nullptr) return false;
  Number x;
  if (plan->New(b - 2.0, &x) != Allocation::Made) return false;
  plan->Steps(x, b, ExponentBits::None(), IntLog2(m) + 8, 1);
  plan->Steps(x, b, ExponentBits::AlternatingFrom(64), 64, 1);
  const double scale = 2.0 / m;
  PoolTrace trace(8 * steps, 8 * steps * (4 * threads + 130));
  std::vector<double> normalise;  // seconds, each step's, as the caller sees it
  pool->SetTrace(&trace);
  for (uint32_t i = 0; i < steps; ++i) {
    plan->Square(x);
    const auto a = Clock::now();
    plan->Normalize(x, b, scale);
    normalise.push_back(Seconds(Clock::now() - a));
  }
  pool->SetTrace(nullptr);
  plan->MergeNormErr();
  if (trace.jobCount > trace.jobs.size() || trace.taskCount.load() > trace.tasks.size() ||
      trace.jobCount % steps != 0) {
    std::fprintf(stderr, "m = %u: the trace overflowed or the passes vary\n", m);
    return false;
  }
  const uint32_t passes = trace.jobCount / steps;
  struct PassFigures {
    std::vector<double> wall, work, lag, spread, ret, gap;
  };
  std::vector<PassFigures> f(passes);
  std::vector<double> stepWall;
  const uint32_t nTasks = trace.taskCount.load();
  for (uint32_t j = 0; j < trace.jobCount; ++j) {
    const PoolTrace::Job& job = trace.jobs[j];
    std::vector<int64_t> first(threads, INT64_MAX), last(threads, INT64_MIN);
    int64_t work = 0, lastEnd = INT64_MIN;
    for (uint32_t i = 0; i < nTasks; ++i) {
      const PoolTrace::Task& t = trace.tasks[i];
      if (t.job != j) continue;
      work += t.end - t.begin;
      first[t.thread] = std::min(first[t.thread], t.begin);
      last[t.thread] = std::max(last[t.thread], t.end);
      lastEnd = std::max(lastEnd, t.end);
    }
    int64_t lag = 0, earliestLast = INT64_MAX;
    for (uint32_t t = 0; t < threads; ++t) {
      if (first[t] == INT64_MAX) continue;
      lag = std::max(lag, first[t] - job.published);
      earliestLast = std::min(earliestLast, last[t]);
    }
    PassFigures& p = f[j % passes];
    p.wall.push_back((job.returned - job.published) * 1e-3);
    p.work.push_back(work * 1e-3 / threads);
    p.lag.push_back(lag * 1e-3);
    p.spread.push_back((lastEnd - earliestLast) * 1e-3);
    p.ret.push_back((job.returned - lastEnd) * 1e-3);
    if (j > 0) p.gap.push_back((job.published - trace.jobs[j - 1].returned) * 1e-3);
    if (j % passes == 0 && j + passes < trace.jobCount) {
      stepWall.push_back((trace.jobs[j + passes].published - job.published) * 1e-3);
    }
  }
  std::printf("%u\t%u\tstep\t%.1f\n", m, threads, Median(stepWall));
  for (uint32_t p = 0; p < passes; ++p) {
    std::printf("%u\t%u\t%s\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\n", m, threads,
                PassName(p, passes), Median(f[p].wall), Median(f[p].work), Median(f[p].lag),
                Median(f[p].spread), Median(f[p].ret), Median(f[p].gap));
  }
  if (passes == 3) {
    for (double& s : normalise) s *= 1e6;
    std::printf("%u\t%u\tnormalise\t%.1f\t(the caller alone)\n", m, threads, Median(normalise));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (SaveE02() != 0) return 4;
  StdioConsole console;
  const KernelSet set = ChooseKernelSet(console);
  const bool profile = argc > 1 && std::strcmp(argv[1], "--profile") == 0;
  if (profile) {
    --argc;
    ++argv;
  }
  uint32_t rounds = profile ? 64 : 9;
  if (argc > 1) rounds = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  std::vector<uint32_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {1u << 20, 1u << 21, 1u << 22};
  std::vector<uint32_t> threads;
  if (!BenchThreadCounts(&threads)) return 2;
  if (rounds < 1 || threads.empty()) return 2;
  if (profile) {
    std::printf("m\tthreads\tpass\twall_us\twork_per_thread_us\tlatest_start_us\t"
                "end_spread_us\treturn_us\tgap_before_us\n");
    for (uint32_t m : sizes.empty() ? std::vector<uint32_t>{1u << 20, 1u << 21, 1u << 22} : sizes) {
      for (uint32_t t : threads) {
        if (!Profile(m, rounds, set, t)) return 1;
      }
    }
    return 0;
  }
  std::printf("m\tthreads\tstarted\tstep_us\tsquare_us\tnormalize_us\tspeedup\t"
              "round_speedup\tmaxErr\n");
  for (uint32_t m : sizes) {
    if (!Measure(m, rounds, set, threads)) {
      std::fprintf(stderr, "m = %u: no plan (memory, or not a power of two in range)\n", m);
      return 1;
    }
  }
  return 0;
}
