// The worker pool of one large test: threads started once per run, sleeping on a
// condition variable between jobs, each job a set of independent tasks shared by
// the workers and the caller.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/platform.h"

namespace {

struct Pool {
  std::mutex mutex;
  std::condition_variable wake;  // a new job or the stop
  std::condition_variable done;  // the last worker left the job
  std::vector<std::thread> threads;
  uint64_t generation = 0;  // job number
  bool stopping = false;
  uint32_t busy = 0;  // workers not yet through the current job
  void (*fn)(void*, uint32_t) = nullptr;
  void* ctx = nullptr;
  uint32_t tasks = 0;
  std::atomic<uint32_t> next{0};
};

// Never destroyed: a process that exits with workers asleep must not join them.
Pool& pool = *new Pool;

void RunTasks() {
  for (;;) {
    const uint32_t t = pool.next.fetch_add(1, std::memory_order_relaxed);
    if (t >= pool.tasks) return;
    pool.fn(pool.ctx, t);
  }
}

// seen: the job number at the start, so that only later jobs wake the worker.
void WorkerLoop(uint64_t seen) {
  std::unique_lock<std::mutex> lock(pool.mutex);
  for (;;) {
    pool.wake.wait(lock, [&] { return pool.stopping || pool.generation != seen; });
    if (pool.stopping) return;
    seen = pool.generation;
    lock.unlock();
    RunTasks();
    lock.lock();
    if (--pool.busy == 0) pool.done.notify_one();
  }
}

}  // namespace

void StartWorkers(uint32_t count) {
  StopWorkers();
  if (count > kMaxThreads) count = kMaxThreads;
  if (count <= 1) return;
  pool.stopping = false;
  BlockInterruptSignals();
  // A thread the system refuses leaves the work to those that started.
  try {
    for (uint32_t t = 1; t < count; ++t) pool.threads.emplace_back(WorkerLoop, pool.generation);
  } catch (const std::system_error&) {
    std::fprintf(stderr, "Only %u of %u threads could be started.\n", WorkerCount(), count);
  }
  RestoreInterruptSignals();
}

void StopWorkers() {
  if (pool.threads.empty()) return;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.stopping = true;
  }
  pool.wake.notify_all();
  for (std::thread& t : pool.threads) t.join();
  pool.threads.clear();
  pool.stopping = false;
}

uint32_t WorkerCount() { return static_cast<uint32_t>(pool.threads.size()) + 1; }

void ParallelFor(uint32_t tasks, void (*fn)(void* ctx, uint32_t task), void* ctx) {
  if (pool.threads.empty() || tasks <= 1) {
    for (uint32_t t = 0; t < tasks; ++t) fn(ctx, t);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.fn = fn;
    pool.ctx = ctx;
    pool.tasks = tasks;
    pool.next.store(0, std::memory_order_relaxed);
    pool.busy = static_cast<uint32_t>(pool.threads.size());
    ++pool.generation;
  }
  pool.wake.notify_all();
  RunTasks();
  std::unique_lock<std::mutex> lock(pool.mutex);
  pool.done.wait(lock, [] { return pool.busy == 0; });
}

uint32_t ThreadCountFromEnvironment() {
  static const uint32_t count = [] {
    const char* text = std::getenv("PERVANEX_THREADS");
    if (text == nullptr || *text == '\0') return 1u;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || v < 1 || v > long{kMaxThreads}) {
      std::fprintf(stderr, "PERVANEX_THREADS=%s is not a thread count from 1 to %u; one thread runs.\n",
                   text, kMaxThreads);
      return 1u;
    }
    return static_cast<uint32_t>(v);
  }();
  return count;
}
