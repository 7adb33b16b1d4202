// A stop request is honoured within a second in every phase of a test of the largest
// size, 1000000^4194304+1: while the exponent and the engine are set up, and in the
// loop. Every stop signal, through the built program; and the set-up phases in-process,
// timed (figures printed, not judged) and checked for their arithmetic. A bound of a
// second holds on an idle machine only, so these run with the slow cases, alone.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/cpu_plan.h"
#include "platform/platform.h"
#include "prp/prp.h"
#include "tests/support/checkpoint.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

constexpr int32_t kB = 1000000;
constexpr uint32_t kM = 4194304;
const std::string kCandidate = "1000000^4194304+1";
const std::string kStopLine = "\n\n^C caught.  Writing checkpoint.\n";
// The bound, measured from the signal to the end of the process.
constexpr double kBoundMs = 1000.0;
// A missed bound is tried again, so that a machine busy for a moment does not fail it.
constexpr int kAttempts = 5;

// The resident set of a process in kilobytes; 0 when it cannot be read.
int64_t ResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

double MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Waits for the end of the run; one that outlives limitMs is killed (false).
bool EndsWithin(Running* run, int limitMs) {
  const auto start = std::chrono::steady_clock::now();
  while (StillRunning(run) && MsSince(start) < limitMs) SleepMs(1);
  if (run->ended) return true;
  kill(run->pid, SIGKILL);
  WaitForEnd(run);
  return false;
}

enum class Phase { SetUp, Loop };

// True once the run is in phase: set-up when it holds more than the program alone
// (the exponent is growing) and has printed no progress line, which comes just before
// the first step; the loop from that line on.
bool InPhase(const Running& run, Phase phase) {
  const bool looping = !ProgressSteps(OutputOf(run)).empty();
  if (phase == Phase::Loop) return looping;
  return !looping && ResidentKilobytes(run.pid) >= 8192;
}

}  // namespace

TEST(StopLatency, EverySignalInEveryPhaseEndsTheTestWithinASecond) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  const size_t workBytes = WorkBytes(DefaultLayout(kM));
  struct Case {
    int signo;
    Phase phase;
  };
  std::vector<Case> cases;
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) {
    for (Phase phase : {Phase::SetUp, Phase::Loop}) cases.push_back({signo, phase});
  }
  for (const Case& c : cases) {
    const std::string name =
        std::string(sigabbrev_np(c.signo)) + (c.phase == Phase::SetUp ? " in set-up" : " in loop");
    SCOPED_TRACE(name);
    std::vector<double> figures;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      const std::string dir = MakeScratchDir("stop-latency");
      Running run = StartProgram(dir, {"-q", kCandidate});
      ASSERT_TRUE(WaitUntil(&run, [&] { return InPhase(run, c.phase); })) << OutputOf(run);
      const auto sent = std::chrono::steady_clock::now();
      Signal(&run, c.signo);
      // Far past the bound: a stop that is not served at all fails here, not by a hang.
      ASSERT_TRUE(EndsWithin(&run, 20000)) << "still running 20 s after the signal";
      figures.push_back(MsSince(sent));
      ASSERT_EQ(run.status, 0) << ErrorsOf(run);
      const std::string out = OutputOf(run);
      EXPECT_TRUE(Contains(out, kStopLine)) << out;
      EXPECT_TRUE(VerdictsIn(out).empty()) << out;
      EXPECT_FALSE(FileExists(dir + "/pervane.log"));
      // In the loop the state between two steps is saved; a stop in set-up has none to
      // save yet and may leave the file out.
      if (c.phase == Phase::Loop) {
        EXPECT_GT(StoredStep(dir, kB, kM, workBytes), 0);
      }
      if (figures.back() < kBoundMs) break;
    }
    std::string shown;
    for (double ms : figures) shown += " " + std::to_string(static_cast<int>(ms)) + " ms";
    std::printf("%s: ended%s after the signal\n", name.c_str(), shown.c_str());
    RecordProperty(name, shown);
    EXPECT_LT(figures.back(), kBoundMs) << "every attempt:" << shown;
  }
}

// The phases of a start at the largest size, as TestGfn runs them: the exponent, the
// engine's tables and array, and the first step; then one more squaring turns the seed
// 2 into 16 or 64 (the first step doubles when E's second bit is set).
TEST(StopLatency, SetUpPhasesAtTheLargestSize) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  ASSERT_EQ(SaveE02(), 0);
  auto t = std::chrono::steady_clock::now();
  uint32_t L = 0;
  ExponentLimbs E;
  ASSERT_EQ(BuildExponent(kB, kM, &E, &L), ExponentBuild::Built);
  const double exponentMs = MsSince(t);

  t = std::chrono::steady_clock::now();
  std::unique_ptr<CpuPlan> plan = CpuPlan::Create(kM, PlanConfig{});
  ASSERT_NE(plan, nullptr);
  WorkArray owned = plan->NewArray(2.0);
  const double engineMs = MsSince(t);
  ASSERT_NE(owned, nullptr);
  double* array = owned.get();

  const uint32_t top = 32 * (L - 1) + (31 - __builtin_clz(E[L - 1]));
  const uint32_t step = top - 1;
  const bool doubled = ((E[step >> 5] >> (step & 31)) & 1) != 0;
  const double s = 2.0 / kM;
  t = std::chrono::steady_clock::now();
  plan->Square(array);
  plan->Normalize(array, kB, doubled ? 2.0 * s : s);
  plan->MergeNormErr();
  const double stepMs = MsSince(t);
  std::printf("%s: exponent %.0f ms, plan and array %.0f ms, first step %.0f ms\n",
              kCandidate.c_str(), exponentMs, engineMs, stepMs);
  RecordProperty("exponent_ms", std::to_string(exponentMs));
  RecordProperty("init_engine_ms", std::to_string(engineMs));
  RecordProperty("first_step_ms", std::to_string(stepMs));

  plan->Square(array);
  std::vector<int32_t> digits(kM);
  float err = 0.0f;
  plan->ToDigits(array, kB, digits.data(), &err);
  owned.reset();
  plan.reset();
  EXPECT_LT(err, 0.45f);
  ASSERT_TRUE(ReduceDigits(digits.data(), kM, kB));
  std::vector<int32_t> want(kM, 0);
  want[0] = doubled ? 64 : 16;
  EXPECT_TRUE(digits == want) << "digit 0: " << digits[0];
}
