// The worker pool of one plan (or lent to plans one at a time): threads started with
// the pool, each job a set of independent tasks shared by the workers and the caller.
// Between jobs a worker spins a while on the job number, then sleeps on a condition
// variable: jobs that follow closely (the passes of one squaring, squaring after
// squaring) are handed over without a system call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/platform.h"

namespace {

// How long a worker looks for the next job, and the caller for the end of one, before
// sleeping: longer than the gaps between the jobs of a run of squarings.
constexpr std::chrono::microseconds kSpin{200};
constexpr std::chrono::microseconds kSpinAlone{4};

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until ready() or kSpin has passed; returns ready(). Past the first few
// microseconds it yields between looks, so that a thread spinning on a shared core
// leaves the core to one with work.
template <typename Ready>
bool SpinUntil(Ready ready) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (uint32_t i = 0; i < 64; ++i) {
      if (ready()) return true;
      Pause();
    }
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent >= kSpin) return ready();
    if (spent >= kSpinAlone) std::this_thread::yield();
  }
}

}  // namespace

// A sleeper announces itself (sleepers, callerSleeping) under the mutex before it
// reads the condition again; the side that changes the condition reads the
// announcement after the change (both sequentially consistent), and wakes under the
// mutex when there is one, so no wake is lost.
struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable wake;  // a new job or the stop
  std::condition_variable done;  // the last worker left the job
  std::vector<std::thread> threads;
  std::atomic<uint64_t> generation{0};  // job number
  std::atomic<bool> stopping{false};
  std::atomic<uint32_t> sleepers{0};  // workers asleep on wake, or going to
  std::atomic<bool> callerSleeping{false};
  std::atomic<uint32_t> busy{0};  // workers not yet through the current job
  // The job, written before generation is raised and read after it is seen.
  void (*fn)(void*, uint32_t) = nullptr;
  void* ctx = nullptr;
  uint32_t tasks = 0;
  alignas(64) std::atomic<uint32_t> next{0};

  void RunTasks() {
    for (;;) {
      const uint32_t t = next.fetch_add(1, std::memory_order_relaxed);
      if (t >= tasks) return;
      fn(ctx, t);
    }
  }

  // seen: the job number at the start, so that only later jobs wake the worker.
  void WorkerLoop(uint64_t seen) {
    for (;;) {
      if (!SpinUntil([&] { return generation.load(std::memory_order_acquire) != seen; })) {
        std::unique_lock<std::mutex> lock(mutex);
        sleepers.fetch_add(1);
        wake.wait(lock, [&] { return generation.load() != seen; });
        sleepers.fetch_sub(1);
      }
      if (stopping.load(std::memory_order_acquire)) return;
      seen = generation.load(std::memory_order_acquire);
      RunTasks();
      if (busy.fetch_sub(1) == 1 && callerSleeping.load()) {
        std::lock_guard<std::mutex> lock(mutex);
        done.notify_one();
      }
    }
  }

  // Raises the job number, waking the sleepers.
  void Publish() {
    generation.fetch_add(1);
    if (sleepers.load() != 0) {
      std::lock_guard<std::mutex> lock(mutex);
      wake.notify_all();
    }
  }
};

std::unique_ptr<WorkerPool> WorkerPool::Start(uint32_t count) {
  std::unique_ptr<WorkerPool> pool(new (std::nothrow) WorkerPool);
  if (pool == nullptr) return nullptr;
  pool->state_ = new (std::nothrow) State;
  if (pool->state_ == nullptr) return nullptr;
  pool->requested_ = count > kMaxThreads ? kMaxThreads : count < 1 ? 1 : count;
  if (pool->requested_ <= 1) return pool;
  State* s = pool->state_;
  BlockInterruptSignals();
  // A thread the system refuses leaves the work to those that started.
  try {
    s->threads.reserve(pool->requested_ - 1);
    for (uint32_t t = 1; t < pool->requested_; ++t) {
      s->threads.emplace_back(&State::WorkerLoop, s, s->generation.load());
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  RestoreInterruptSignals();
  return pool;
}

WorkerPool::~WorkerPool() {
  if (state_ == nullptr) return;
  if (!state_->threads.empty()) {
    state_->stopping.store(true, std::memory_order_release);
    state_->Publish();
    for (std::thread& t : state_->threads) t.join();
  }
  delete state_;
}

uint32_t WorkerPool::Count() const { return static_cast<uint32_t>(state_->threads.size()) + 1; }

void WorkerPool::ParallelFor(uint32_t tasks, void (*fn)(void* ctx, uint32_t task), void* ctx) {
  State& s = *state_;
  if (s.threads.empty() || tasks <= 1) {
    for (uint32_t t = 0; t < tasks; ++t) fn(ctx, t);
    return;
  }
  // Every worker left the last job (busy 0): none reads these now.
  s.fn = fn;
  s.ctx = ctx;
  s.tasks = tasks;
  s.next.store(0, std::memory_order_relaxed);
  s.busy.store(static_cast<uint32_t>(s.threads.size()), std::memory_order_relaxed);
  s.Publish();
  s.RunTasks();
  if (!SpinUntil([&] { return s.busy.load(std::memory_order_acquire) == 0; })) {
    std::unique_lock<std::mutex> lock(s.mutex);
    s.callerSleeping.store(true);
    s.done.wait(lock, [&] { return s.busy.load() == 0; });
    s.callerSleeping.store(false);
  }
}

uint32_t ThreadsOf(const WorkerPool* pool) { return pool == nullptr ? 1 : pool->Count(); }

void ParallelFor(WorkerPool* pool, uint32_t tasks, void (*fn)(void* ctx, uint32_t task),
                 void* ctx) {
  if (pool == nullptr) {
    for (uint32_t t = 0; t < tasks; ++t) fn(ctx, t);
    return;
  }
  pool->ParallelFor(tasks, fn, ctx);
}
