// The worker pool (workers.h): threads started with the pool, each job a set of
// independent tasks shared by the workers and the caller.
// Between jobs a worker spins a while on the job number, then yields between looks,
// then sleeps on a condition variable: jobs that follow closely (the passes of one
// squaring, squaring after squaring) are handed over without a system call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/workers.h"
#include "platform/platform.h"

namespace {

// How long a worker looks for the next job, and the caller for the end of one, before
// sleeping: longer than the gaps between the jobs of a run of squarings. For the first
// kBusySpin it only spins, which covers a pass's hand-over when every thread has a core
// of its own; then it yields between looks, so that a thread it waits for, put off its
// core by the waiters (more threads than cores), gets it back.
constexpr std::chrono::microseconds kSpin{200};
constexpr std::chrono::microseconds kBusySpin{20};

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until ready() or kSpin has passed; returns ready().
template <typename Ready>
bool SpinUntil(Ready ready) {
  const auto start = std::chrono::steady_clock::now();
  const auto busy = start + kBusySpin, end = start + kSpin;
  for (;;) {
    for (uint32_t i = 0; i < 64; ++i) {
      if (ready()) return true;
      Pause();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return ready();
    if (now >= busy) std::this_thread::yield();
  }
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A job is claimed task by task from one word, the task count above the next task:
// a claim that succeeds takes a task of the job that is on, which cannot end before
// that task is done, so the claimer reads the job's function after its claim, and a
// worker that comes late finds the count reached and leaves. The caller waits for
// the tasks done, not for every worker.
//
// A sleeper announces itself (sleepers, callerSleeping) under the mutex before it
// reads the condition again; the side that changes the condition reads the
// announcement after the change (both sequentially consistent), and wakes under the
// mutex when there is one, so no wake is lost.
struct WorkerPool::State {
  std::mutex mutex;
  std::condition_variable wake;  // a new job or the stop
  std::condition_variable done;  // the job's last task is done
  std::vector<std::thread> threads;
  std::atomic<uint64_t> generation{0};  // job number
  std::atomic<bool> stopping{false};
  std::atomic<uint32_t> sleepers{0};  // workers asleep on wake, or going to
  std::atomic<bool> callerSleeping{false};
  // The job's function: fn, or byThread where the task is told its thread.
  std::atomic<void (*)(void*, uint32_t)> fn{nullptr};
  std::atomic<void (*)(void*, uint32_t, uint32_t)> byThread{nullptr};
  std::atomic<void*> ctx{nullptr};
  std::atomic<PoolTrace*> trace{nullptr};
  alignas(64) std::atomic<uint64_t> claim{0};  // tasks << 32 | next task
  alignas(64) std::atomic<uint32_t> finished{0};  // tasks of the job done

  void Call(uint32_t task, uint32_t thread) {
    void* const c = ctx.load(std::memory_order_relaxed);
    if (auto* f = byThread.load(std::memory_order_relaxed); f != nullptr) {
      f(c, task, thread);
    } else {
      fn.load(std::memory_order_relaxed)(c, task);
    }
  }

  // thread: 0 the caller, 1 ... the workers.
  void RunTasks(uint32_t thread) {
    uint64_t c = claim.load(std::memory_order_acquire);
    for (;;) {
      const uint32_t tasks = static_cast<uint32_t>(c >> 32), t = static_cast<uint32_t>(c);
      if (t >= tasks) return;
      if (!claim.compare_exchange_weak(c, c + 1, std::memory_order_acquire)) continue;
      PoolTrace* tr = trace.load(std::memory_order_relaxed);
      const int64_t begin = tr != nullptr ? NowNs() : 0;
      Call(t, thread);
      if (tr != nullptr) {
        tr->Add({tr->jobCount, t, thread, begin, NowNs()});
      }
      if (finished.fetch_add(1) + 1 == tasks && callerSleeping.load()) {
        std::lock_guard<std::mutex> lock(mutex);
        done.notify_one();
      }
      c = claim.load(std::memory_order_acquire);
    }
  }

  // seen: the job number at the start, so that only later jobs wake the worker.
  void WorkerLoop(uint64_t seen, uint32_t thread) {
    for (;;) {
      if (!SpinUntil([&] { return generation.load(std::memory_order_acquire) != seen; })) {
        std::unique_lock<std::mutex> lock(mutex);
        sleepers.fetch_add(1);
        wake.wait(lock, [&] { return generation.load() != seen; });
        sleepers.fetch_sub(1);
      }
      // The job number first: a stop published after the check would leave this
      // worker waiting for a job after the last one.
      seen = generation.load(std::memory_order_acquire);
      if (stopping.load(std::memory_order_acquire)) return;
      RunTasks(thread);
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
      s->threads.emplace_back(&State::WorkerLoop, s, s->generation.load(), t);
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
  Run(tasks, fn, nullptr, ctx);
}

void WorkerPool::ParallelForByThread(uint32_t tasks,
                                     void (*fn)(void* ctx, uint32_t task, uint32_t thread),
                                     void* ctx) {
  Run(tasks, nullptr, fn, ctx);
}

void WorkerPool::Run(uint32_t tasks, void (*fn)(void*, uint32_t),
                     void (*byThread)(void*, uint32_t, uint32_t), void* ctx) {
  State& s = *state_;
  PoolTrace* tr = s.trace.load(std::memory_order_relaxed);
  const int64_t published = tr != nullptr ? NowNs() : 0;
  if (s.threads.empty() || tasks <= 1) {
    for (uint32_t t = 0; t < tasks; ++t) {
      const int64_t begin = tr != nullptr ? NowNs() : 0;
      if (byThread != nullptr) {
        byThread(ctx, t, 0);
      } else {
        fn(ctx, t);
      }
      if (tr != nullptr) tr->Add({tr->jobCount, t, 0, begin, NowNs()});
    }
  } else {
    // Every task of the last job is done: no claim can succeed until the store to claim.
    s.fn.store(fn, std::memory_order_relaxed);
    s.byThread.store(byThread, std::memory_order_relaxed);
    s.ctx.store(ctx, std::memory_order_relaxed);
    s.finished.store(0, std::memory_order_relaxed);
    s.claim.store(uint64_t{tasks} << 32, std::memory_order_release);
    s.Publish();
    s.RunTasks(0);
    if (!SpinUntil([&] { return s.finished.load(std::memory_order_acquire) == tasks; })) {
      std::unique_lock<std::mutex> lock(s.mutex);
      s.callerSleeping.store(true);
      s.done.wait(lock, [&] { return s.finished.load() == tasks; });
      s.callerSleeping.store(false);
    }
  }
  if (tr != nullptr) {
    if (tr->jobCount < tr->jobs.size()) tr->jobs[tr->jobCount] = {tasks, published, NowNs()};
    ++tr->jobCount;
  }
}

void WorkerPool::SetTrace(PoolTrace* trace) { state_->trace.store(trace, std::memory_order_relaxed); }

void AwaitFlag(const std::atomic<uint32_t>* flag) {
  if (SpinUntil([&] { return flag->load(std::memory_order_acquire) != 0; })) return;
  flag->wait(0, std::memory_order_acquire);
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

void ParallelForByThread(WorkerPool* pool, uint32_t tasks,
                         void (*fn)(void* ctx, uint32_t task, uint32_t thread), void* ctx) {
  if (pool == nullptr) {
    for (uint32_t t = 0; t < tasks; ++t) fn(ctx, t, 0);
    return;
  }
  pool->ParallelForByThread(tasks, fn, ctx);
}
