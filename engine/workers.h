// Worker threads shared by the passes of one plan's operations (or lent to plans one at
// a time).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Worker threads for one large test: count threads in all, the caller included, so
// count - 1 are started (none for 0 or 1; at most kMaxThreads in all). Between jobs
// they spin a while, then sleep on a condition variable; they have the interrupt
// signals blocked, so that the signals reach the main thread alone. A thread the
// system refuses leaves the work to those that started (Count() < Requested()).
// Destruction ends and joins them. One caller at a time. nullptr when memory cannot
// be had.
constexpr uint32_t kMaxThreads = 64;
class WorkerPool {
 public:
  static std::unique_ptr<WorkerPool> Start(uint32_t count);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Threads sharing the tasks of ParallelFor, the caller included.
  uint32_t Count() const;
  // The count asked for, at most kMaxThreads.
  uint32_t Requested() const { return requested_; }
  // fn(ctx, task) for task = 0 ... tasks-1 on the workers and the caller; returns when
  // all have run. Tasks touch disjoint data, so the results do not depend on who ran them.
  void ParallelFor(uint32_t tasks, void (*fn)(void* ctx, uint32_t task), void* ctx);

 private:
  WorkerPool() = default;
  struct State;
  State* state_ = nullptr;
  uint32_t requested_ = 1;
};
// Threads of pool, 1 for none.
uint32_t ThreadsOf(const WorkerPool* pool);
// Returns once *flag is not 0 (an acquire read), waiting as a worker waits for a job:
// spinning, then sleeping. The setter stores with release, then notifies the waiters.
void AwaitFlag(const std::atomic<uint32_t>* flag);
// ParallelFor on pool, or on the caller alone when pool is nullptr.
void ParallelFor(WorkerPool* pool, uint32_t tasks, void (*fn)(void* ctx, uint32_t task),
                 void* ctx);
