// The worker pool of one plan (or lent to plans one at a time): threads started with
// the pool, sleeping on a condition variable between jobs, each job a set of
// independent tasks shared by the workers and the caller.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/platform.h"

struct WorkerPool::State {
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

  void RunTasks() {
    for (;;) {
      const uint32_t t = next.fetch_add(1, std::memory_order_relaxed);
      if (t >= tasks) return;
      fn(ctx, t);
    }
  }

  // seen: the job number at the start, so that only later jobs wake the worker.
  void WorkerLoop(uint64_t seen) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return stopping || generation != seen; });
      if (stopping) return;
      seen = generation;
      lock.unlock();
      RunTasks();
      lock.lock();
      if (--busy == 0) done.notify_one();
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
      s->threads.emplace_back(&State::WorkerLoop, s, s->generation);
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
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->stopping = true;
    }
    state_->wake.notify_all();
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
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fn = fn;
    s.ctx = ctx;
    s.tasks = tasks;
    s.next.store(0, std::memory_order_relaxed);
    s.busy = static_cast<uint32_t>(s.threads.size());
    ++s.generation;
  }
  s.wake.notify_all();
  s.RunTasks();
  std::unique_lock<std::mutex> lock(s.mutex);
  s.done.wait(lock, [&] { return s.busy == 0; });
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
