// Speed without a changed bit: the two-pass square shared over 2, 3, 5, 8 or 64 threads
// gives the one-thread bits in every kernel set; the program gives the known residues
// and the same final error figure whatever PERVANEX_SIMD and PERVANEX_THREADS say;
// and a checkpoint written with one kernel set and thread count resumes with another to
// the same residue.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "engine/cpu_plan.h"
#include "platform/platform.h"
#include "prp/engine_choice.h"
#include "tests/speed_identity.h"
#include "tests/support/checkpoint.h"
#include "tests/support/engine_setup.h"
#include "tests/support/files.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/program.h"
#include "tests/support/verdict.h"
#include "tests/support/text_console.h"

namespace {

// Squares (and normalises, when b is not 0) the array on threads threads.
std::vector<double> SquareOn(const std::vector<double>& in, uint32_t N1, uint32_t N2,
                             uint32_t threads, KernelSet set, int32_t b) {
  std::unique_ptr<CpuPlan> plan = CpuPlan::Create(Layout{N1, N2}, PlanConfig{set, threads, nullptr});
  EXPECT_EQ(plan->threads(), threads);
  WorkArray owned = plan->NewArray(2.0);
  double* array = owned.get();
  std::memcpy(array, in.data(), in.size() * 8);
  plan->Square(array);
  if (b != 0) plan->Normalize(array, b, 2.0 / (2.0 * N1 * N2));
  std::vector<double> out(array, array + in.size());
  out.push_back(plan->errors().normErr[0]);
  out.push_back(plan->errors().normErr[1]);
  return out;
}

// A weighted number of balanced digits, as a squaring finds it.
std::vector<double> RandomNumber(uint32_t N1, uint32_t N2, int32_t b, std::mt19937_64& rng) {
  std::unique_ptr<CpuPlan> plan = CpuPlan::Create(Layout{N1, N2}, PlanConfig{});
  WorkArray owned = plan->NewArray(0.0);
  double* array = owned.get();
  std::uniform_int_distribution<int32_t> digit(-b / 2, b / 2);
  for (uint32_t r = 0; r < N2; ++r) {
    for (uint32_t c = 0; c < N1; ++c) {
      double* e = array + 2 * (static_cast<size_t>(r) * (N1 + 4) + c);
      e[0] = digit(rng);
      e[1] = digit(rng);
    }
  }
  // One normalisation from digits scaled up by M weights them and keeps them.
  for (size_t i = 0; i < static_cast<size_t>(N2) * (N1 + 4) * 2; ++i) array[i] *= N1 * N2;
  plan->Normalize(array, b, 2.0 / (2.0 * N1 * N2));
  std::vector<double> out(array, array + static_cast<size_t>(N2) * (N1 + 4) * 2);
  return out;
}

// From m = 2^15 on the workers share the passes: 256 x 64 is the first size shared,
// 512 x 32 has fewer rows and 128 x 128 fewer column groups than 64 threads, 128 x 32
// stays on one thread.
TEST(Threads, SquareAndNormalizeGiveTheOneThreadBits) {
  std::vector<Layout> layouts = {{128, 32},  {256, 64},  {512, 32}, {128, 128},
                                 {256, 128}, {512, 128}, {512, 256}};
  if (!SmallOnly()) layouts.push_back({2048, 1024});
  std::mt19937_64 rng(7);
  for (const Layout& l : layouts) {
    for (int32_t b : {0, 1000, 151902}) {
      const std::vector<double> in = RandomNumber(l.rowLength, l.rowCount, b == 0 ? 1000 : b, rng);
      for (KernelSet set : KernelSetsHere()) {
        SCOPED_TRACE(std::to_string(l.rowLength) + " x " + std::to_string(l.rowCount) + ", b = " +
                     std::to_string(b) + (set == KernelSet::Avx2 ? ", avx2" : ", sse3"));
        const std::vector<double> one = SquareOn(in, l.rowLength, l.rowCount, 1, set, b);
        for (uint32_t threads : {2u, 3u, 5u, 8u, 64u}) {
          const std::vector<double> many = SquareOn(in, l.rowLength, l.rowCount, threads, set, b);
          EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * 8), 0)
              << threads << " threads";
        }
      }
    }
  }
}

TEST(Threads, CountFromTheEnvironment) {
  // This program's environment has no PERVANEX_THREADS: one thread, nothing to say.
  TextConsole console;
  const EngineChoice choice = ChooseEngine(KernelSet::Sse3, console);
  EXPECT_EQ(choice.threads, 1u);
  EXPECT_EQ(choice.pendingNotice, "");
  std::unique_ptr<WorkerPool> pool = WorkerPool::Start(5);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->Count(), 5u);
  std::vector<uint32_t> hits(100, 0);
  pool->ParallelFor(100, [](void* ctx, uint32_t t) { ++static_cast<uint32_t*>(ctx)[t]; },
                    hits.data());
  pool.reset();
  EXPECT_EQ(WorkerPool::Start(1)->Count(), 1u);
  EXPECT_EQ(hits, std::vector<uint32_t>(100, 1));
}

// A pool stopped right after its job: a worker that woke for the job and reads the job
// number after the stop was published must still see the stop, or the pool's end waits
// for it for ever. Many short lives, each with one job; the test's timeout is the hang.
TEST(Threads, APoolStoppedRightAfterItsJobEnds) {
  std::atomic<uint32_t> done{0};
  for (uint32_t life = 0; life < 20000; ++life) {
    std::unique_ptr<WorkerPool> pool = WorkerPool::Start(2 + life % 7);
    ASSERT_NE(pool, nullptr);
    pool->ParallelFor(2, [](void* ctx, uint32_t) { ++*static_cast<std::atomic<uint32_t>*>(ctx); },
                      &done);
  }
  EXPECT_EQ(done.load(), 40000u);
}

// Jobs back to back, as the passes of squarings come, with task counts below, at and
// above the thread count and repeated (a claim left over from one job must not take a
// task of the next): every task of every job runs once, and none after its job has
// returned, also once the pool is gone. Uneven task lengths keep workers late.
TEST(Threads, EveryTaskOfEveryJobRunsOnceBeforeItsJobReturns) {
  constexpr uint32_t kJobs = 2000, kMostTasks = 200;
  constexpr uint32_t kTasks[] = {1, 3, 3, 64, 2, kMostTasks, 7, 7};
  struct Job {
    std::atomic<uint32_t>* hits;  // one a task
    std::atomic<uint32_t> returned{0};
    std::atomic<uint32_t>* late;  // tasks run after their job returned
  };
  for (uint32_t threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::vector<std::atomic<uint32_t>> hits(kJobs * kMostTasks);
    std::vector<Job> jobs(kJobs);
    std::atomic<uint32_t> late{0};
    std::unique_ptr<WorkerPool> pool = WorkerPool::Start(threads);
    ASSERT_NE(pool, nullptr);
    for (uint32_t j = 0; j < kJobs; ++j) {
      jobs[j].hits = &hits[size_t{j} * kMostTasks];
      jobs[j].late = &late;
      pool->ParallelFor(
          kTasks[j % 8],
          [](void* ctx, uint32_t t) {
            Job& job = *static_cast<Job*>(ctx);
            volatile uint32_t spin = 0;
            for (uint32_t i = 0; i < (t % 5) * 200; ++i) spin = spin + 1;
            if (job.returned.load() != 0) job.late->fetch_add(1);
            job.hits[t].fetch_add(1);
          },
          &jobs[j]);
      jobs[j].returned.store(1);
    }
    pool.reset();
    EXPECT_EQ(late.load(), 0u);
    for (uint32_t j = 0; j < kJobs; ++j) {
      for (uint32_t t = 0; t < kMostTasks; ++t) {
        ASSERT_EQ(jobs[j].hits[t].load(), t < kTasks[j % 8] ? 1u : 0u) << "job " << j << ", task " << t;
      }
    }
  }
}

// What the normalisation's rooms and the stripes rest on: a task told its thread gets
// an index below Count(), and no two tasks run on one index at once (a task keeps its
// inputs in its thread's room until it returns). Every task runs once. The pool's trace
// records each task once, on that thread, within its job's time.
TEST(Threads, TasksToldTheirThreadNeverShareItAtOnce) {
  constexpr uint32_t kJobs = 500;
  constexpr uint32_t kTasks[] = {1, 2, 5, 8, 40};
  struct Job {
    uint32_t threads;
    std::atomic<uint32_t> busy[kMaxThreads];
    std::atomic<uint32_t> hits[40];
    std::atomic<uint32_t> outOfRange{0}, overlaps{0};
    uint32_t threadOf[40];
  };
  for (uint32_t threads : {2u, 3u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    std::unique_ptr<WorkerPool> pool = WorkerPool::Start(threads);
    ASSERT_NE(pool, nullptr);
    PoolTrace trace(kJobs, kJobs * 40);
    pool->SetTrace(&trace);
    uint32_t tasksRun = 0;
    for (uint32_t j = 0; j < kJobs; ++j) {
      Job job;
      job.threads = pool->Count();
      for (auto& b : job.busy) b.store(0);
      for (auto& h : job.hits) h.store(0);
      const uint32_t tasks = kTasks[j % 5];
      pool->ParallelForByThread(
          tasks,
          [](void* ctx, uint32_t t, uint32_t thread) {
            Job& job = *static_cast<Job*>(ctx);
            if (thread >= job.threads) {
              job.outOfRange.fetch_add(1);
              return;
            }
            if (job.busy[thread].exchange(1) != 0) job.overlaps.fetch_add(1);
            volatile uint32_t spin = 0;
            for (uint32_t i = 0; i < (t % 3) * 300; ++i) spin = spin + 1;
            job.threadOf[t] = thread;
            job.hits[t].fetch_add(1);
            job.busy[thread].store(0);
          },
          &job);
      ASSERT_EQ(job.outOfRange.load(), 0u) << "job " << j;
      ASSERT_EQ(job.overlaps.load(), 0u) << "job " << j;
      for (uint32_t t = 0; t < 40; ++t) ASSERT_EQ(job.hits[t].load(), t < tasks ? 1u : 0u);
      // The trace's entries of this job: each task once, on the thread it was told.
      uint64_t seen = 0;
      for (uint32_t i = tasksRun; i < trace.taskCount.load(); ++i) {
        const PoolTrace::Task& e = trace.tasks[i];
        EXPECT_EQ(e.job, j);
        EXPECT_LT(e.task, tasks);
        EXPECT_EQ(e.thread, job.threadOf[e.task]);
        EXPECT_LE(trace.jobs[j].published, e.begin);
        EXPECT_LE(e.begin, e.end);
        EXPECT_LE(e.end, trace.jobs[j].returned);
        seen |= uint64_t{1} << e.task;
      }
      EXPECT_EQ(trace.taskCount.load() - tasksRun, tasks);
      EXPECT_EQ(seen, (uint64_t{1} << tasks) - 1);
      tasksRun = trace.taskCount.load();
    }
    pool->SetTrace(nullptr);
    EXPECT_EQ(trace.jobCount, kJobs);
  }
}

// ---- Through the program ---------------------------------------------------------

struct Candidate {
  const char* text;
  const char* residue;
};

void PrintTo(const Candidate& c, std::ostream* os) { *os << c.text; }

// Residue-test entries and another base of the two-pass layout; the larger entries
// are in the slow set.
constexpr Candidate kCandidates[] = {
    {"10234^64+1", "e99e17786d3bacc2"},    {"584328^256+1", "32798be013527165"},
    {"366672^2048+1", "fd37a864102cf81e"}, {"285064^4096+1", "f81ed37ab6df33f9"},
    {"24^8192+1", nullptr},
};

constexpr Environment kEnvironments[] = {
    {"avx2", "1"},   {"avx2", "2"},   {"sse3", "3"},   {"avx2", "8"},
    {"avx512", "1"}, {"avx512", "3"}, {"avx512", "8"},
};

class ProgramIdentity : public ::testing::TestWithParam<Candidate> {};

// Against SSE3 on one thread, the reference run.
TEST_P(ProgramIdentity, SameResiduesAndErrorFigures) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  const Candidate& c = GetParam();
  const RunFigures want = RunCandidate(c.text, {"sse3", "1"}, "identity");
  if (c.residue != nullptr) {
    EXPECT_EQ(want.residue, c.residue);
  }
  for (const Environment& e : kEnvironments) {
    if (!RunsHere(e.simd)) continue;
    SCOPED_TRACE(std::string(e.simd) + " on " + e.threads + " threads");
    const RunFigures got = RunCandidate(c.text, e, "identity");
    EXPECT_EQ(got.residue, want.residue);
    EXPECT_EQ(got.err, want.err);
  }
}

INSTANTIATE_TEST_SUITE_P(Candidates, ProgramIdentity, ::testing::ValuesIn(kCandidates),
                         [](const auto& info) {
                           std::string name = info.param.text;
                           for (char& ch : name) {
                             if (ch == '^' || ch == '+') ch = '_';
                           }
                           return name;
                         });

TEST(ProgramIdentity, InvalidThreadCountMeansOneWithAMessage) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  const RunFigures want = RunCandidate("6^8192+1", {"sse3", "1"}, "identity");
  for (const char* bad : {"0", "two", "65"}) {
    SCOPED_TRACE(bad);
    SetEnvironment({"sse3", bad});
    const RunResult r = RunProgram(MakeScratchDir("threads"), {"-q", "6^8192+1"});
    ClearEnvironment();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("PERVANEX_THREADS=" + std::string(bad) + " is not a thread count"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("(RES=" + want.residue + ")"), std::string::npos) << r.out;
  }
}

// Written with one kernel set and thread count, stopped after its first checkpoint,
// resumed with another: the residue of an uninterrupted run. Each set writes once and
// resumes once.
struct CrossResume {
  Environment writer, reader;
};
constexpr CrossResume kCrossResumes[] = {
    {{"avx2", "4"}, {"sse3", "1"}},
    {{"avx512", "4"}, {"avx2", "1"}},
    {{"sse3", "2"}, {"avx512", "1"}},
};

TEST(ProgramIdentity, CheckpointResumesAcrossKernelSetsAndThreads) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  const size_t workBytes = (128 + 4) * 32 * 16;
  int ran = 0;
  for (const CrossResume& c : kCrossResumes) {
    if (!RunsHere(c.writer.simd) || !RunsHere(c.reader.simd)) continue;
    SCOPED_TRACE(std::string(c.writer.simd) + " on " + c.writer.threads + " threads, then " +
                 c.reader.simd + " on " + c.reader.threads);
    ++ran;
    const std::string dir = MakeScratchDir("cross_resume");
    SetEnvironment(c.writer);
    Running run = StartProgram(dir, {"-q", "230234^8192+1"});
    ClearEnvironment();
    ASSERT_TRUE(WaitUntil(&run, [&] { return StoredStep(dir, 230234, 8192, workBytes) > 0; }))
        << OutputOf(run);
    Signal(&run, SIGINT);
    EXPECT_EQ(WaitForEnd(&run), 0);
    EXPECT_TRUE(VerdictsIn(OutputOf(run)).empty()) << "ended before the stop";
    ASSERT_GT(StoredStep(dir, 230234, 8192, workBytes), 0);
    SetEnvironment(c.reader);
    const RunResult resumed = RunProgram(dir, {"-q", "230234^8192+1"});
    ClearEnvironment();
    EXPECT_EQ(resumed.status, 0);
    EXPECT_NE(resumed.out.find("\rResuming 230234^8192+1 from a checkpoint\n"), std::string::npos)
        << resumed.out;
    EXPECT_EQ(VerdictsIn(resumed.out),
              std::vector<std::string>{"230234^8192+1 is composite. (RES=5972a302c255e081)"});
  }
  if (ran == 0) GTEST_SKIP() << "this processor runs none of the vector kernel sets";
}

}  // namespace
