// What the memory system gives the squaring's passes on T threads: the pool's threads
// stream read-modify-write over an array of a squaring's size, one share a thread a
// pass, in three patterns; the bytes of a pass (read and written) over its time, the
// median of the rounds.
//   local:     each thread its own block, every pass (the data stays in its caches);
//   shifted:   the block of the next thread each pass (all of it last written elsewhere);
//   transpose: row blocks and column stripes in turn, as the two-pass schedule's passes
//              hand the array over (all but 1/T of it last written elsewhere).
//   exchange_bandwidth [rounds] [m ...]   (threads from PERVANEX_BENCH_THREADS, "1 2 8")
//   exchange_bandwidth --round-trips      a cache line handed between the first CPU the
//                                         process may run on and each other one, ns a
//                                         round trip: low where the two share a cache
// Pin it (taskset) as thread_scaling is pinned.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/thread_counts.h"
#include "engine/layout.h"
#include "engine/workers.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Pattern { kLocal, kShifted, kTranspose };

// Each pool thread's index, given at its first task of the pool (numbered from 1).
thread_local int32_t threadIndex = -1;
thread_local uint32_t indexOf = 0;

struct Job {
  double* a;
  uint32_t rows, rowDoubles, threads, pass;
  Pattern pattern;
  std::atomic<int32_t>* nextIndex;
  uint32_t poolNumber;
};

// The stream itself, in 256-bit vectors where the processor has them, so that one
// core's loop does not bound what its caches give.
__attribute__((target("avx2"))) void TouchAvx2(double* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = p[i] * 0.5 + 1.0;
}
void TouchPlain(double* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = p[i] * 0.5 + 1.0;
}
const bool kAvx2 = __builtin_cpu_supports("avx2");
inline void Touch(double* p, size_t n) { kAvx2 ? TouchAvx2(p, n) : TouchPlain(p, n); }

void Task(void* ctx, uint32_t) {
  const Job& j = *static_cast<const Job*>(ctx);
  if (indexOf != j.poolNumber) {
    threadIndex = j.nextIndex->fetch_add(1);
    indexOf = j.poolNumber;
  }
  const uint32_t T = j.threads, me = static_cast<uint32_t>(threadIndex) % T;
  const bool stripes = j.pattern == Pattern::kTranspose && j.pass % 2 == 1;
  const uint32_t share = j.pattern == Pattern::kShifted ? (me + j.pass) % T : me;
  if (!stripes) {
    const uint32_t r0 = j.rows * share / T, r1 = j.rows * (share + 1) / T;
    Touch(j.a + size_t{r0} * j.rowDoubles, size_t{r1 - r0} * j.rowDoubles);
  } else {
    const uint32_t c0 = j.rowDoubles * share / T / 8 * 8, c1 = j.rowDoubles * (share + 1) / T / 8 * 8;
    for (uint32_t r = 0; r < j.rows; ++r) Touch(j.a + size_t{r} * j.rowDoubles + c0, c1 - c0);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// The round trip of one cache line between the first allowed CPU and each other one.
int RoundTrips() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  }
  if (cpus.size() < 2) {
    std::fprintf(stderr, "--round-trips: two CPUs at least (taskset -c ...)\n");
    return 2;
  }
  std::printf("from\tto\tround_trip_ns\n");
  for (size_t i = 1; i < cpus.size(); ++i) {
    alignas(64) std::atomic<int64_t> line{0};
    constexpr int64_t kTrips = 100000;
    std::thread other([&] {
      PinTo(cpus[i]);
      for (int64_t k = 1; k < 2 * kTrips; k += 2) {
        while (line.load(std::memory_order_acquire) != k) {}
        line.store(k + 1, std::memory_order_release);
      }
    });
    PinTo(cpus[0]);
    const auto t0 = Clock::now();
    for (int64_t k = 0; k < 2 * kTrips; k += 2) {
      while (line.load(std::memory_order_acquire) != k) {}
      line.store(k + 1, std::memory_order_release);
    }
    while (line.load(std::memory_order_acquire) != 2 * kTrips) {}
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    other.join();
    std::printf("%d\t%d\t%.0f\n", cpus[0], cpus[i], s / kTrips * 1e9);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--round-trips") == 0) return RoundTrips();
  uint32_t rounds = 9;
  if (argc > 1) rounds = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  std::vector<uint32_t> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
  if (sizes.empty()) sizes = {1u << 20, 1u << 21, 1u << 22};
  std::vector<uint32_t> threads;
  if (!BenchThreadCounts(&threads)) return 2;
  if (rounds < 1) return 2;
  uint32_t poolNumber = 0;
  std::printf("m\tthreads\tMB\tlocal_GBps\tshifted_GBps\ttranspose_GBps\n");
  for (uint32_t m : sizes) {
    if (m < 2 * kMaxSinglePassExponent || m > kLargestExponent || (m & (m - 1)) != 0) {
      std::fprintf(stderr, "m = %u: not a two-pass size\n", m);
      return 1;
    }
    const Layout l = DefaultLayout(m);
    const size_t bytes = WorkBytes(l);
    for (uint32_t T : threads) {
      std::unique_ptr<WorkerPool> pool = WorkerPool::Start(T);
      double* a = static_cast<double*>(AlignedAlloc(bytes));
      if (pool == nullptr || a == nullptr) return 1;
      std::memset(a, 0, bytes);
      std::atomic<int32_t> next{0};
      // Every thread's index given before any timing: T tasks a job until all have one.
      Job j{a, l.rowCount, 2 * (l.rowLength + 4), pool->Count(), 0, Pattern::kLocal, &next,
             ++poolNumber};
      // A third of a second of passes a pattern and round on one thread, about.
      const uint32_t passes = std::max<uint32_t>(8, static_cast<uint32_t>((size_t{1} << 33) / bytes));
      std::vector<double> gbps[3];
      for (uint32_t r = 0; r < rounds + 1; ++r) {
        for (Pattern p : {Pattern::kLocal, Pattern::kShifted, Pattern::kTranspose}) {
          j.pattern = p;
          for (uint32_t i = 0; i < 2; ++i, ++j.pass) pool->ParallelFor(j.threads, Task, &j);
          const auto t0 = Clock::now();
          for (uint32_t i = 0; i < passes; ++i, ++j.pass) pool->ParallelFor(j.threads, Task, &j);
          const double s = std::chrono::duration<double>(Clock::now() - t0).count();
          if (r > 0) gbps[static_cast<int>(p)].push_back(2.0 * bytes * passes / s * 1e-9);
        }
      }
      std::printf("%u\t%u\t%.1f\t%.1f\t%.1f\t%.1f\n", m, pool->Count(), bytes / 1e6, Median(gbps[0]),
                  Median(gbps[1]), Median(gbps[2]));
      AlignedFree(a);
    }
  }
  return 0;
}
