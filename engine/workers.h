// Worker threads shared by the passes of one plan's operations (or lent to plans one at
// a time).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Worker threads for one large test: count threads in all, the caller included, so
// count - 1 are started (none for 0 or 1; at most kMaxThreads in all). Between jobs
// they spin a while, then yield between looks, then sleep on a condition variable (and
// so waits AwaitFlag); they have the interrupt
// signals blocked, so that the signals reach the main thread alone. A thread the
// system refuses leaves the work to those that started (Count() < Requested()).
// Destruction ends and joins them. One caller at a time. nullptr when memory cannot
// be had.
constexpr uint32_t kMaxThreads = 64;

// What a pool did, for the benchmarks: each job's publication and return, each task's
// thread (0 the caller, workers 1 ...), start and end, in steady-clock nanoseconds.
// Entries past the capacities are counted but not kept.
struct PoolTrace {
  struct Job {
    uint32_t tasks;
    int64_t published, returned;
  };
  struct Task {
    uint32_t job, task, thread;
    int64_t begin, end;
  };
  PoolTrace(uint32_t jobCapacity, uint32_t taskCapacity) : jobs(jobCapacity), tasks(taskCapacity) {}
  void Add(const Task& t) {
    const uint32_t i = taskCount.fetch_add(1, std::memory_order_relaxed);
    if (i < tasks.size()) tasks[i] = t;
  }
  std::vector<Job> jobs;
  std::vector<Task> tasks;
  uint32_t jobCount = 0;
  std::atomic<uint32_t> taskCount{0};
};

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
  // The same, each task told the thread that runs it: 0 the caller, 1 ... Count() - 1
  // the workers. A thread runs its tasks one after another, so that what a task keeps
  // per thread is its own until the task returns.
  void ParallelForByThread(uint32_t tasks, void (*fn)(void* ctx, uint32_t task, uint32_t thread),
                           void* ctx);
  // Jobs from now on are recorded in trace (nullptr: none); between jobs only.
  void SetTrace(PoolTrace* trace);

 private:
  WorkerPool() = default;
  void Run(uint32_t tasks, void (*fn)(void*, uint32_t), void (*byThread)(void*, uint32_t, uint32_t),
           void* ctx);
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
// ParallelForByThread on pool, or on the caller alone (thread 0) when pool is nullptr.
void ParallelForByThread(WorkerPool* pool, uint32_t tasks,
                         void (*fn)(void* ctx, uint32_t task, uint32_t thread), void* ctx);
