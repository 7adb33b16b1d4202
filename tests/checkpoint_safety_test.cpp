// States a test cannot trust: checkpoint arrays no normalisation leaves, a state file
// that is not a regular file, saves that fail, bases whose verdict means nothing, a
// result of 0; and the outcomes that end the process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/normalize.h"
#include "engine/plan.h"
#include "engine/work_array_check.h"
#include "front/front.h"
#include "platform/platform.h"
#include "prp/prp.h"
#include "tests/support/checkpoint.h"
#include "tests/support/engine_setup.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/text_console.h"
#include "tests/support/verdict.h"

namespace {

const std::string kTestMessage =
    "\nThe checkpoint doesn't match current test.  Current test will be restarted\n";

// ---------------------------------------------------------------------------
// The engine's judgement of a stored array

// Genuine states, with digits up to the largest the sizes are used with, in one row
// and in rows and columns, must never be refused: a refusal restarts a test.
TEST(CheckWorkArray, GenuineStatesOfEveryLayoutPass) {
  struct Case { int32_t b; uint32_t m; uint32_t steps; };
  const Case kCases[] = {
      {100014, 32, 400},   {5684328, 256, 300}, {2485064, 4096, 200},
      {2030234, 8192, 100}, {1277444, 32768, 40}, {857678, 65536, 20},
  };
  for (const Case& c : kCases) {
    if (c.m > 8192 && SmallOnly()) continue;
    SCOPED_TRACE(CandidateText(c.b, c.m));
    EngineChain chain(c.b, c.m);
    chain.RunFor(c.steps);
    const std::vector<double> state = chain.Doubles();
    EXPECT_EQ(CheckWorkArray(state.data(), c.b, chain.layout()), WorkArrayFault::None);
    EXPECT_TRUE(WorkArrayIsFinite(state.data(), chain.layout()));
  }
}

// With a small base the wrapped carry that element 2 absorbs whole is many times b:
// every state of the chain, not only the last, must pass.
TEST(CheckWorkArray, GenuineStatesOfSmallBasesPassAtEveryStep) {
  struct Case { int32_t b; uint32_t m; uint32_t steps; };
  const Case kCases[] = {{6, 4096, 3000}, {10, 2048, 3000}, {6, 65536, 60}};
  for (const Case& c : kCases) {
    if (c.m > 8192 && SmallOnly()) continue;
    SCOPED_TRACE(CandidateText(c.b, c.m));
    EngineChain chain(c.b, c.m);
    uint32_t refused = 0, first = 0;
    for (uint32_t step = 1; step <= c.steps; ++step) {
      chain.RunFor(1);
      const std::vector<double> state = chain.Doubles();
      if (CheckWorkArray(state.data(), c.b, chain.layout()) != WorkArrayFault::None &&
          refused++ == 0) {
        first = step;
      }
    }
    EXPECT_EQ(refused, 0u) << "first refused after step " << first;
  }
}

TEST(CheckWorkArray, NamesWhatNoNormalisationLeaves) {
  const int32_t b = 2030234;
  EngineChain chain(b, 8192);
  chain.RunFor(50);
  const std::vector<double> genuine = chain.Doubles();
  const Layout layout = chain.layout();
  const uint32_t rowLength = layout.rowLength, rowCount = layout.rowCount;
  // Element n of row k: doubles 2 * (k * (rowLength + 4) + j) and the next.
  auto at = [&](uint32_t k, uint32_t j) { return 2 * (size_t{k} * (rowLength + 4) + j); };
  struct Case {
    const char* what;
    size_t index;
    double value;
    WorkArrayFault fault;
  };
  const Case kCases[] = {
      {"NaN", at(0, 0) + 1, NAN, WorkArrayFault::NotFinite},
      {"infinity in a later row", at(5, 17), -INFINITY, WorkArrayFault::NotFinite},
      {"1e300", at(2, 3), 1e300, WorkArrayFault::TooLarge},
      {"a digit between integers", at(0, 0) + 1, genuine[at(0, 0) + 1] + 0.5,
       WorkArrayFault::NotIntegral},
      {"an element nudged off its grid", at(3, 9), genuine[at(3, 9)] + 0.25,
       WorkArrayFault::NotIntegral},
      {"a digit of b", at(0, 0) + 1, static_cast<double>(b), WorkArrayFault::DigitOutOfRange},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<double> state = genuine;
    state[c.index] = c.value;
    EXPECT_EQ(CheckWorkArray(state.data(), b, layout), c.fault);
  }
  std::vector<double> zero(genuine.size(), 0.0);
  EXPECT_EQ(CheckWorkArray(zero.data(), b, layout), WorkArrayFault::Zero);
  zero[1] = 1.0;  // the number 1: plausible
  EXPECT_EQ(CheckWorkArray(zero.data(), b, layout), WorkArrayFault::None);
  // Spare elements are no part of the value, and the loader clears them.
  std::vector<double> spare = genuine;
  spare[at(4, rowLength) + 3] = NAN;
  EXPECT_EQ(CheckWorkArray(spare.data(), b, layout), WorkArrayFault::None);
  ClearSpareElements(spare.data(), layout);
  EXPECT_TRUE(spare == genuine);
  std::vector<double> late = genuine;
  late[at(rowCount - 1, rowLength - 1)] = NAN;
  EXPECT_FALSE(WorkArrayIsFinite(late.data(), layout));
}

// The array a number of plan holds once array is uploaded into it and reweighted
// (Plan::Reweight), as a resume does.
std::vector<double> Reweighted(Plan& plan, const std::vector<double>& array) {
  HostArray host;
  Number x;
  EXPECT_EQ(HostArray::Make(array.size() * sizeof(double), &host), Allocation::Made);
  EXPECT_EQ(plan.New(0.0, &x), Allocation::Made);
  if (host.empty()) return {};
  std::memcpy(host.data(), array.data(), host.bytes());
  plan.Upload(host, x);
  plan.Reweight(x);
  EXPECT_EQ(plan.Download(x, &host), Allocation::Made);
  return std::vector<double>(host.data(), host.data() + array.size());
}

// A resumed array is weighted again from its rounded digits: a genuine one keeps its
// bits in every layout; one whose digits were moved off their integers (within what
// the loader lets pass) gets the genuine state back, instead of meeting the guard at
// every resume.
TEST(CheckWorkArray, ReweightingKeepsGenuineBitsAndRestoresMovedDigits) {
  struct Case { int32_t b; uint32_t m; uint32_t steps; };
  const Case kCases[] = {{1000000, 256, 300}, {2485064, 4096, 100}, {2030234, 8192, 60},
                         {857678, 65536, 10}};
  for (const Case& c : kCases) {
    if (c.m > 8192 && SmallOnly()) continue;
    SCOPED_TRACE(CandidateText(c.b, c.m));
    EngineChain chain(c.b, c.m);
    chain.RunFor(c.steps);
    const std::vector<double> genuine = chain.Doubles();
    const uint32_t rowLength = chain.layout().rowLength;
    std::unique_ptr<Plan> plan = Plan::Create(c.m, PlanConfig{});
    ASSERT_NE(plan, nullptr);
    const std::vector<double> same = Reweighted(*plan, genuine);
    ASSERT_EQ(same.size(), genuine.size());
    EXPECT_EQ(std::memcmp(same.data(), genuine.data(), genuine.size() * sizeof(double)), 0);
    std::vector<double> moved = genuine;
    for (size_t i : {size_t{1}, size_t{2}, size_t{2 * rowLength - 3}, moved.size() - 10}) {
      moved[i] += 0.01;
    }
    ASSERT_EQ(CheckWorkArray(moved.data(), c.b, plan->layout()), WorkArrayFault::None);
    const std::vector<double> restored = Reweighted(*plan, moved);
    ASSERT_EQ(restored.size(), genuine.size());
    EXPECT_EQ(std::memcmp(restored.data(), genuine.data(), genuine.size() * sizeof(double)), 0);
  }
}

// The round-off guard compares "not within the limit": a NaN error figure must win
// the merge, or it never passes 0.45.
TEST(CheckWorkArray, NanErrorWinsTheMerge) {
  for (int lane = 0; lane < 2; ++lane) {
    ErrorFigures errors;
    errors.maxErr = 0.1f;
    errors.normErr[0] = 0.2;
    errors.normErr[1] = 0.2;
    errors.normErr[lane] = NAN;
    MergeNormErr(&errors);
    EXPECT_TRUE(std::isnan(errors.maxErr)) << lane;
    errors.normErr[lane] = 0.3;
    MergeNormErr(&errors);
    EXPECT_TRUE(std::isnan(errors.maxErr)) << "a NaN figure stays";
  }
}

// ---------------------------------------------------------------------------
// Through the program

// A genuine checkpoint of 1000000^256+1 at step 4096 (its one periodic save), made by
// the program: stopped while the save pause holds it inside that save, it finishes the
// save and stops there. (Once the save has landed, the 4096 steps left take a few
// milliseconds, and the verdict removes the checkpoint.)
const std::string& Checkpoint1000000() {
  static const std::string bytes = [] {
    const std::string dir = MakeScratchDir("safety-source");
    Running run = StartProgram(dir, {"-q", "1000000^256+1"}, 400);
    EXPECT_TRUE(WaitUntil(&run, [&] { return CheckpointSaveUnderWay(dir); }));
    Signal(&run, SIGINT);
    EXPECT_EQ(WaitForEnd(&run), 0);
    EXPECT_EQ(StoredStep(dir, 1000000, 256, 2112), 4096);
    return ReadFile(dir + "/pervane.ckpt");
  }();
  return bytes;
}

// Each of these resumed to a wrong verdict (a NaN: RES=9c9c9c9c9c9c9c9c; zeros:
// RES=0000000000000000) or an absurd time. Now each is refused with the message of
// a checkpoint that does not match, and the fresh test gives GMP's verdict.
TEST(CheckpointSafety, ImpossibleCheckpointsAreRefused) {
  const std::string& good = Checkpoint1000000();
  ASSERT_EQ(good.size(), 47u + 2112u);
  const double nan = NAN, inf = INFINITY, huge = 1e300;
  const int64_t future = 1'000'000'000'000, past = -1'000'000'000;
  struct Case { const char* what; std::string bytes; };
  const Case kCases[] = {
      {"NaN at offset 47", Overwritten(good, 47, &nan, 8)},
      {"+Inf at offset 47", Overwritten(good, 47, &inf, 8)},
      {"1e300 at offset 39", Overwritten(good, 39, &huge, 8)},
      {"an all-zero array", Overwritten(good, 39, std::string(2112, '\0').data(), 2112)},
      {"elapsed 10^12 s", Overwritten(good, good.size() - 8, &future, 8)},
      {"elapsed -10^9 s", Overwritten(good, good.size() - 8, &past, 8)},
  };
  const std::string verdict = GmpVerdictText(1000000, 256);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("safety");
    WriteFile(dir + "/pervane.ckpt", c.bytes);
    const RunResult r = RunProgram(dir, {"-q", "1000000^256+1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kTestMessage);
    EXPECT_EQ(VerdictsIn(r.out), std::vector<std::string>{verdict}) << r.out;
    EXPECT_TRUE(Contains(r.out, "(time = 0:00:")) << r.out;
  }
  // The genuine file resumes to the same verdict; so does one whose digit a_0 is moved
  // by 0.01, which the loader lets pass: it once met the guard at every resume.
  double a0 = 0;
  std::memcpy(&a0, good.data() + 47, 8);
  a0 += 0.01;
  for (const std::string& bytes : {good, Overwritten(good, 47, &a0, 8)}) {
    const std::string dir = MakeScratchDir("safety-genuine");
    WriteFile(dir + "/pervane.ckpt", bytes);
    const RunResult r = RunProgram(dir, {"-q", "1000000^256+1"});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out, "\rResuming 1000000^256+1 from a checkpoint\n"));
    EXPECT_EQ(VerdictsIn(r.out), std::vector<std::string>{verdict}) << r.out;
  }
}

// A FIFO under the checkpoint's name blocked the program for ever, deaf to signals.
TEST(CheckpointSafety, StateFileThatIsNoRegularFileIsRefusedWithoutBlocking) {
  for (const char* kind : {"fifo", "directory"}) {
    SCOPED_TRACE(kind);
    const std::string dir = MakeScratchDir("safety-fifo");
    const std::string path = dir + "/pervane.ckpt";
    ASSERT_EQ(std::string(kind) == "fifo" ? mkfifo(path.c_str(), 0644) : mkdir(path.c_str(), 0755),
              0);
    Running run = StartProgram(dir, {"-q", "10234^64+1"});
    for (int ms = 0; ms < 10000 && StillRunning(&run); ++ms) {  // 10 s: far more than it needs
      SleepMs(1);
    }
    if (!run.ended) {
      Signal(&run, SIGKILL);
      WaitForEnd(&run);
      FAIL() << "still running after 10 s";
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ErrorsOf(run),
              "\npervane.ckpt is not a regular file.  Current test will be restarted\n");
    EXPECT_EQ(VerdictsIn(OutputOf(run)),
              std::vector<std::string>{"10234^64+1 is composite. (RES=e99e17786d3bacc2)"});
  }
}

// A save that fails is reported once, and again when saving works again; the test
// goes on. A directory in the checkpoint's place makes the rename fail until removed.
TEST(CheckpointSafety, FailedSavesAreReportedOnceAndTheirEnd) {
  const std::string dir = MakeScratchDir("safety-save");
  ASSERT_EQ(mkdir((dir + "/pervane.ckpt").c_str(), 0755), 0);
  // 10202 steps: saves at 8192 and 4096, each held 2 x 300 ms by the pause.
  Running run = StartProgram(dir, {"-q", "1000000^512+1"}, 300);
  const std::string failed =
      "\nCannot write the checkpoint pervane.ckpt (Is a directory).  The test goes on and "
      "tries again at its next save.\n";
  ASSERT_TRUE(WaitUntil(&run, [&] { return Contains(ErrorsOf(run), failed); })) << ErrorsOf(run);
  ASSERT_EQ(rmdir((dir + "/pervane.ckpt").c_str()), 0);
  EXPECT_EQ(WaitForEnd(&run), 0);
  const std::string again = "\nThe checkpoint pervane.ckpt is written again.\n";
  EXPECT_EQ(ErrorsOf(run),
            "\npervane.ckpt is not a regular file.  Current test will be restarted\n" + failed +
                again);
  const std::string log = ReadFile(dir + "/pervane.log");
  EXPECT_EQ(log.find(failed.substr(1)), 0u) << log;
  EXPECT_TRUE(Contains(log, again.substr(1)));
  EXPECT_EQ(VerdictsIn(OutputOf(run)), std::vector<std::string>{GmpVerdictText(1000000, 512)});
}

// b = 2^k: 2^(b^m) is 1 modulo 2^(km)+1 for every such number, prime or not.
TEST(CheckpointSafety, PowerOfTwoBasesAreRefused) {
  const std::vector<std::string> kCandidates = {"2^32+1", "4^32+1", "16^32+1", "256^64+1",
                                                "1073741824^32+1"};
  for (const std::string& c : kCandidates) {
    SCOPED_TRACE(c);
    const std::string dir = MakeScratchDir("safety-pow2");
    const RunResult r = RunProgram(dir, {"-q", c});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Cannot test " + c +
                         ".  b is a power of 2: every such number passes this base-2 test, "
                         "prime or not.\n");
    EXPECT_TRUE(VerdictsIn(r.out).empty());
    EXPECT_FALSE(FileExists(dir + "/pervane.log"));
    EXPECT_FALSE(FileExists(dir + "/verif.txt"));
  }
}

// ---------------------------------------------------------------------------
// In this process

// 2^k modulo b^m+1 is never 0: such a result is an error, never a verdict, and the
// checkpoint stays for a rerun.
TEST(InScratchDir, ResultZeroGivesNoVerdict) {
  const ScratchWorkingDir here("safety-local");
  WriteFile("pervane.ckpt", "the state of this test");
  std::vector<int32_t> digits(64, 0);
  digits[0] = 10234;  // b + (-1) * b = 0
  digits[1] = -1;
  TextConsole console;
  const TestResult result =
      ReportVerdict(10234, 64, digits.data(), 0.1f, NowSeconds(), nullptr, console);
  const std::string& out = console.out;
  const std::string& err = console.err;
  EXPECT_EQ(result.outcome, TestOutcome::ImpossibleResult);
  const std::string line = "The test of 10234^64+1 ended in 0, which 2^k modulo b^m+1 never is: "
                           "no verdict.  The checkpoint is kept.\n";
  EXPECT_EQ(err, "\n" + line);
  EXPECT_EQ(out, "");
  EXPECT_EQ(ReadFile("pervane.log"), line);
  EXPECT_EQ(ReadFile("pervane.ckpt"), "the state of this test");
  EXPECT_FALSE(FileExists("verif.txt"));
}

TestResult Outcome(TestOutcome outcome) { return TestResult{.outcome = outcome}; }

// The status each outcome ends a mode with, or none where the mode goes on; only the
// unusable result file says anything, on stderr. The process goes on in every case:
// main ends it with the status.
TEST(OutcomeActions, OutcomesThatEndTheRunGiveTheirStatus) {
  const TestResult unusable{.outcome = TestOutcome::ResultFileUnusable,
                            .unusableFile = kVerifFile};
  struct Case {
    TestResult result;
    bool guardGoesOn;
    std::optional<int> status;
    const char* err;
  };
  const Case cases[] = {
      {Outcome(TestOutcome::Verdict), false, std::nullopt, ""},
      {Outcome(TestOutcome::Refused), false, std::nullopt, ""},
      {Outcome(TestOutcome::OutOfMemory), false, std::nullopt, ""},
      {Outcome(TestOutcome::Stopped), true, ExitOk, ""},
      {Outcome(TestOutcome::ImpossibleResult), true, ExitImpossibleResult, ""},
      {Outcome(TestOutcome::CheckFailed), true, ExitCheckFailed, ""},
      {Outcome(TestOutcome::GuardStop), false, ExitOk, ""},
      // A list counts the guard's line and goes on.
      {Outcome(TestOutcome::GuardStop), true, std::nullopt, ""},
      // Another build's checkpoint and an unusable file end a list too, as they always did.
      {Outcome(TestOutcome::AnotherBuildCheckpoint), false, ExitOk, ""},
      {Outcome(TestOutcome::AnotherBuildCheckpoint), true, ExitOk, ""},
      {unusable, false, ExitFileUnusable, "Cannot write results to verif.txt\n"},
      {unusable, true, ExitFileUnusable, "Cannot write results to verif.txt\n"},
      // A folder refused before the set-up: the test said why, and a list ends there.
      {Outcome(TestOutcome::FolderUnusable), true, ExitFileUnusable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result.outcome));
    SCOPED_TRACE(c.guardGoesOn);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const std::optional<int> status = ActOnOutcome(c.result, c.guardGoesOn);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(out, "");
    EXPECT_EQ(status, c.status);
  }
}

}  // namespace
