// The PRP test as a library call, in this process: TestGfn returns every way a test
// ends (a verdict with its residue, a refusal by the candidate rule, the round-off
// guard, another build's checkpoint, an unusable result file, a served stop) and never
// ends the process; its progress points reach the caller's callback in order; and the
// one exponentiation loop (Plan::Steps) gives the bits of a loop written out with GMP's
// bits of E, with its hooks called where they are asked for. Each case runs in a
// scratch folder of its own, the working directory while it runs.
#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/plan.h"
#include "front/front.h"
#include "prp/candidate.h"
#include "engine/steps.h"
#include "prp/prp.h"
#include "tests/support/checkpoint.h"
#include "tests/support/files.h"
#include "tests/support/library_call.h"
#include "tests/support/text_console.h"
#include "tests/support/gmp.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

// The bytes of x's array in the CPU layout.
std::string BytesOf(const Plan& plan, const Number& x) {
  HostArray host;
  if (plan.Download(x, &host) != Allocation::Made) return "";
  return std::string(reinterpret_cast<const char*>(host.data()), host.bytes());
}

uint32_t InitialStep(uint32_t b, uint32_t m) {
  Mpz e;
  mpz_ui_pow_ui(e.v, b, m);
  return static_cast<uint32_t>(mpz_sizeinbase(e.v, 2) - 2);
}

// The largest rounding error of the steps initial ... lastStep of the test of b^m+1,
// by a loop written out here with GMP's bits of E.
float ErrorAfter(uint32_t b, uint32_t m, uint32_t lastStep) {
  Mpz e;
  mpz_ui_pow_ui(e.v, b, m);
  std::unique_ptr<Plan> plan = Plan::Create(m, PlanConfig{});
  Number owned;
  EXPECT_EQ(plan->New(2.0, &owned), Allocation::Made);
  const double s = 2.0 / static_cast<double>(m);
  for (uint32_t step = InitialStep(b, m); step >= lastStep && step >= 1; --step) {
    plan->Square(owned);
    plan->Normalize(owned, static_cast<int32_t>(b), mpz_tstbit(e.v, step) ? s * 2.0 : s);
    plan->MergeNormErr();
  }
  return plan->errors().maxErr;
}

// What a test did, as the caller sees it: the result, the progress points in the order
// of their calls, and the two streams of its console, apart and in the order written.
struct Call {
  TestResult result;
  std::vector<ProgressPoint> points;
  std::string out;
  std::string err;
  std::string both;
};

// The steps of the points of one kind.
std::vector<uint32_t> StepsOf(const Call& c, ProgressKind kind) {
  std::vector<uint32_t> steps;
  for (const ProgressPoint& p : c.points) {
    if (p.kind == kind) steps.push_back(p.step);
  }
  return steps;
}

// The periodic points a test from step `from` down to its end reaches: every multiple
// of 4096 from the highest at most from, down to 4096.
std::vector<uint32_t> MultiplesOf4096Below(uint32_t from) {
  std::vector<uint32_t> steps;
  for (uint32_t s = from / 4096 * 4096; s >= 4096; s -= 4096) steps.push_back(s);
  return steps;
}

class LibraryCall : public LibraryCallTest {
 protected:
  LibraryCall() : LibraryCallTest("library") {}

  // TestGfn with a callback that records every point and calls onPoint, if given.
  Call Test(int32_t b, uint32_t m, const char* expected = nullptr,
            const std::function<void(const ProgressPoint&)>& onPoint = {}) {
    Call c;
    TextConsole console;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.result = TestGfn(b, m, expected, &choice_, console, [&](const ProgressPoint& p) {
      c.points.push_back(p);
      if (onPoint) onPoint(p);
    });
    std::fflush(stdout);
    // Every line of the test comes through its console; it prints nothing itself.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    c.out = console.out;
    c.err = console.err;
    c.both = console.both;
    return c;
  }

  // The progress of a test of b^m+1 that started afresh and ran to its end (or to
  // lastPeriodic): SettingUp, Fresh at the initial step, then every multiple of 4096,
  // each point naming b and m, the steps in decreasing order.
  void ExpectFreshProgress(const Call& c, int32_t b, uint32_t m, uint32_t lastPeriodic = 4096) {
    ASSERT_GE(c.points.size(), 2u);
    EXPECT_EQ(c.points[0].kind, ProgressKind::SettingUp);
    EXPECT_EQ(c.points[1].kind, ProgressKind::Fresh);
    const uint32_t initial = InitialStep(static_cast<uint32_t>(b), m);
    EXPECT_EQ(c.points[1].step, initial);
    std::vector<uint32_t> want;
    for (uint32_t s : MultiplesOf4096Below(initial)) {
      if (s >= lastPeriodic) want.push_back(s);
    }
    EXPECT_EQ(StepsOf(c, ProgressKind::Periodic), want);
    for (size_t i = 2; i < c.points.size(); ++i) {
      EXPECT_EQ(c.points[i].kind, ProgressKind::Periodic) << i;
      EXPECT_LT(c.points[i].step, c.points[i - 1].step) << i;
      EXPECT_EQ(c.points[i].step % 4096, 0u) << i;
    }
    for (const ProgressPoint& p : c.points) {
      EXPECT_EQ(p.b, b);
      EXPECT_EQ(p.m, m);
    }
  }

};

// ---------------------------------------------------------------------------
// Verdicts

TEST_F(LibraryCall, CompositeVerdictCarriesGmpsResidue) {
  struct Case { int32_t b; uint32_t m; };
  // 851 steps (no periodic point), 5101 (one) and 9561 (two).
  for (const Case& k : {Case{10234, 64}, Case{1000000, 256}, Case{419000, 512}}) {
    const std::string candidate = CandidateText(k.b, k.m);
    SCOPED_TRACE(candidate);
    std::string gmpResidue;
    ASSERT_FALSE(GmpPrp(static_cast<uint32_t>(k.b), k.m, &gmpResidue));
    const Call c = Test(k.b, k.m);
    ASSERT_EQ(c.result.outcome, TestOutcome::Verdict);
    EXPECT_FALSE(c.result.probablePrime);
    EXPECT_EQ(std::string(c.result.residue), gmpResidue);
    EXPECT_TRUE(c.result.residueMatched);  // none expected
    EXPECT_GE(c.result.err, 0.0f);
    EXPECT_LE(c.result.err, 0.45f);
    ExpectFreshProgress(c, k.b, k.m);
    // The verdict lines are the library's; the progress lines are the caller's.
    EXPECT_EQ(VerdictsIn(c.out),
              std::vector<std::string>{candidate + " is composite. (RES=" + gmpResidue + ")"});
    EXPECT_FALSE(Contains(c.out, "Testing")) << c.out;
    EXPECT_EQ(c.err, "");
    EXPECT_TRUE(Contains(ReadFile(kLogFile), candidate + " is composite. (RES=" + gmpResidue + ")"));
    EXPECT_FALSE(FileExists(kCheckpointFile));
    EXPECT_EQ(testInProgress, 0);
  }
}

TEST_F(LibraryCall, ProbablePrimeAndTheExpectedResidue) {
  // A probable prime's digits give sixteen zeros, which no composite's residue is.
  const Call prime = Test(4619000, 512, "fee1d2c0894a662f");
  ASSERT_EQ(prime.result.outcome, TestOutcome::Verdict);
  EXPECT_TRUE(prime.result.probablePrime);
  EXPECT_TRUE(GmpPrp(4619000, 512, nullptr));
  EXPECT_STREQ(prime.result.residue, "0000000000000000");
  EXPECT_FALSE(prime.result.residueMatched);
  EXPECT_TRUE(Contains(prime.out, "Expected residue [fee1d2c0894a662f] does not match actual "
                                  "residue [0000000000000000]\n"));
  EXPECT_EQ(ReadFile(kVerifFile), "4619000^512+1\n");
  ExpectFreshProgress(prime, 4619000, 512);

  const Call composite = Test(419000, 512, "fee1d2c0894a662f");
  ASSERT_EQ(composite.result.outcome, TestOutcome::Verdict);
  EXPECT_TRUE(composite.result.residueMatched);
  EXPECT_FALSE(Contains(composite.out, "Expected residue"));
}

// ---------------------------------------------------------------------------
// The ways a test ends without a verdict

TEST_F(LibraryCall, RefusedCandidatesCallNoProgress) {
  struct Case { int32_t b; uint32_t m; const char* message; };
  const Case cases[] = {
      {11, 32, "Cannot test.  b is odd, thus b^m+1 is odd.\n"},
      {10, 48, "Cannot test.  m is not a power of 2.\n"},
      {0, 32, "Cannot test 0^32+1.  b must be at least 2.\n"},
      {4, 32, "Cannot test 4^32+1.  b is a power of 2: every such number passes this base-2 "
              "test, prime or not.\n"},
      {10, 16, "Cannot test 10^16+1.  m must lie between 32 and 4194304.\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    const Call c = Test(k.b, k.m);
    EXPECT_EQ(c.result.outcome, TestOutcome::Refused);
    EXPECT_TRUE(c.points.empty());
    EXPECT_EQ(c.err, k.message);
    EXPECT_EQ(c.out, "");
    EXPECT_TRUE(NamesIn(dir_).empty());
    EXPECT_EQ(testInProgress, 0);
  }
}

// The rule a search asks instead of reading the test's messages: TestGfn refuses every
// candidate with the rule's line, and takes every one the rule has no line for (stopped
// at its first progress point, without its error check, as only the set-up is asked).
TEST_F(LibraryCall, CandidateRuleIsTheTests) {
  struct Case { int32_t b; uint32_t m; };
  const Case cases[] = {
      {3, 1024}, {-3, 64}, {INT32_MAX, 32},           // b odd
      {10, 48}, {10, 0}, {10, 3u << 20},              // m no power of 2
      {0, 32}, {-2, 64}, {INT32_MIN, 64},             // b below 2
      {2, 64}, {8, 4194304}, {1 << 30, 32},           // b a power of 2
      {10, 16}, {10, 8388608}, {10, 1u << 31},        // m outside 32 ... 4194304
      {6, 32}, {INT32_MAX - 1, 32}, {10, 4194304},    // taken, at the edges
  };
  choice_.productCheck = false;
  for (const Case& k : cases) {
    const std::string refusal = CandidateRefusal(k.b, k.m);
    SCOPED_TRACE(std::to_string(k.b) + "^" + std::to_string(k.m) + "+1: " + refusal);
    const Call c = Test(k.b, k.m, nullptr, [](const ProgressPoint&) { stopRequested = 1; });
    stopRequested = 0;
    testInProgress = 0;
    if (refusal.empty()) {
      EXPECT_EQ(c.result.outcome, TestOutcome::Stopped);
      ASSERT_FALSE(c.points.empty());
      EXPECT_EQ(c.points[0].kind, ProgressKind::SettingUp);
      EXPECT_EQ(c.err, "");
    } else {
      EXPECT_EQ(c.result.outcome, TestOutcome::Refused);
      EXPECT_EQ(c.err, refusal + "\n");
    }
  }
}

// A base near the limit of m = 512 whose error (computed here) first passes 0.45
// between steps 8192 and 4096: the guard stops the test at 4096, after its progress
// point, and the checkpoint of step 8192 stays.
TEST_F(LibraryCall, GuardStopNearTheLimit) {
  constexpr uint32_t kM = 512;
  uint32_t b = 0;
  float errAt4096 = 0;
  for (uint32_t candidate : {6020000u, 6140000u, 6240000u, 6280000u, 6360000u, 6380000u}) {
    const float err = ErrorAfter(candidate, kM, 4096);
    if (ErrorAfter(candidate, kM, 8192) <= 0.45f && err > 0.45f &&
        InitialStep(candidate, kM) < 12288) {
      b = candidate;
      errAt4096 = err;
      break;
    }
  }
  ASSERT_NE(b, 0u) << "no base of the list passes 0.45 between steps 8192 and 4096";
  char guard[128];
  std::snprintf(guard, sizeof guard, "maxErr exceeded for %u^%u+1, %.4f > %.4f\n", b, kM,
                static_cast<double>(errAt4096), 0.45);

  const Call c = Test(static_cast<int32_t>(b), kM);
  EXPECT_EQ(c.result.outcome, TestOutcome::GuardStop);
  ExpectFreshProgress(c, static_cast<int32_t>(b), kM);
  ASSERT_FALSE(c.points.empty());
  EXPECT_EQ(c.points.back().step, 4096u);  // the guard point is reported before the guard
  EXPECT_EQ(c.out, std::string("\n") + guard);
  EXPECT_EQ(ReadFile(kLogFile), guard);
  EXPECT_EQ(StoredStep(dir_, static_cast<int32_t>(b), kM, (kM / 2 + 4) * 16), 8192);
  EXPECT_EQ(testInProgress, 0);
}

TEST_F(LibraryCall, AnotherBuildsCheckpointIsReturnedAndLeftInPlace) {
  struct Case { const char* what; CheckpointFields fields; std::string line; };
  const Case cases[] = {
      {"tag length 20", CheckpointFields{.tagLength = 20},
       "Checkpoint saved by another build of pervane (20 19).  This version cannot restart "
       "with it."},
      {"another tag", CheckpointFields{.tag = "x86 - 32-bit - SSE2"},
       "\nCheckpoint saved by pervane x86 - 32-bit - SSE2.  This version cannot restart with "
       "it\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(chdir(MakeScratchDir("library-build").c_str()), 0);
    CheckpointFields fields = k.fields;
    fields.array = std::string(576, '\0');
    const std::string file = AssembleCheckpoint(fields);
    WriteFile(kCheckpointFile, file);
    Call c = Test(10234, 64);
    EXPECT_EQ(c.result.outcome, TestOutcome::AnotherBuildCheckpoint);
    ASSERT_EQ(c.points.size(), 1u);  // set up, then no step
    EXPECT_EQ(c.points[0].kind, ProgressKind::SettingUp);
    EXPECT_EQ(c.out, k.line);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(ReadFile(kLogFile), k.line);
    EXPECT_TRUE(ReadFile(kCheckpointFile) == file);
    EXPECT_EQ(testInProgress, 0);

    // With the log unusable the line is still printed; the lost log line is the outcome.
    // A full disk: the log opens, its line is lost.
    ASSERT_EQ(unlink(kLogFile), 0);
    ASSERT_EQ(symlink("/dev/full", kLogFile), 0);
    c = Test(10234, 64);
    EXPECT_EQ(c.result.outcome, TestOutcome::ResultFileUnusable);
    EXPECT_STREQ(c.result.unusableFile, kLogFile);
    EXPECT_EQ(c.out, k.line);
    EXPECT_EQ(c.err, "");  // "Cannot write results to ..." is the caller's
    EXPECT_TRUE(ReadFile(kCheckpointFile) == file);
  }
}

// The lines of both streams reach the console in the order the test gives them: a
// whole checkpoint of another candidate is refused and set aside on the error stream
// before the verdict comes on standard output; nothing reaches the process's streams.
TEST_F(LibraryCall, MessagesReachTheConsoleInTheirOrder) {
  CheckpointFields other;
  other.b = 10236;
  other.array = std::string(576, '\0');
  const std::string file = AssembleCheckpoint(other);
  WriteFile(kCheckpointFile, file);
  const Call c = Test(10234, 64);
  ASSERT_EQ(c.result.outcome, TestOutcome::Verdict);
  EXPECT_EQ(c.err,
            "\nThe checkpoint doesn't match current test.  Current test will be restarted\n"
            "The checkpoint of 10236^64+1 is kept as pervane-10236-64.ckpt; a test of it here "
            "resumes from it.\n");
  EXPECT_EQ(VerdictsIn(c.out),
            std::vector<std::string>{"10234^64+1 is composite. (RES=e99e17786d3bacc2)"});
  EXPECT_EQ(c.both, c.err + c.out);
  EXPECT_TRUE(ReadFile("pervane-10236-64.ckpt") == file);
  EXPECT_FALSE(FileExists(kCheckpointFile));
}

// pervane.log (or verif.txt) on a full disk: the test returns at the lost line, the
// process goes on, and the checkpoint a verdict would have removed stays.
TEST_F(LibraryCall, UnusableResultFileIsReturned) {
  ASSERT_EQ(symlink("/dev/full", kLogFile), 0);
  Call c = Test(419000, 512);  // composite, checkpoints at 8192 and 4096
  EXPECT_EQ(c.result.outcome, TestOutcome::ResultFileUnusable);
  EXPECT_STREQ(c.result.unusableFile, kLogFile);
  EXPECT_EQ(VerdictsIn(c.out).size(), 1u) << c.out;  // printed before the log line failed
  EXPECT_EQ(c.err, "");
  ExpectFreshProgress(c, 419000, 512);
  EXPECT_EQ(StoredStep(dir_, 419000, 512, (512 / 2 + 4) * 16), 4096);
  EXPECT_EQ(testInProgress, 0);

  // The round-off guard's log line is lost the same way.
  c = Test(2147483646, 32);
  EXPECT_EQ(c.result.outcome, TestOutcome::ResultFileUnusable);
  EXPECT_STREQ(c.result.unusableFile, kLogFile);
  EXPECT_TRUE(Contains(c.out, "\nmaxErr exceeded for 2147483646^32+1, "));

  // The list of probable primes comes first: nothing of the verdict is printed.
  ASSERT_EQ(chdir(MakeScratchDir("library-verif").c_str()), 0);
  ASSERT_EQ(symlink("/dev/full", kVerifFile), 0);
  c = Test(100014, 32);
  EXPECT_EQ(c.result.outcome, TestOutcome::ResultFileUnusable);
  EXPECT_STREQ(c.result.unusableFile, kVerifFile);
  EXPECT_EQ(c.out, "");
  EXPECT_FALSE(FileExists(kLogFile));
}

// A folder that cannot take the test's files: returned before the set-up, with no
// progress point, the message on the console's error stream and nothing else.
TEST_F(LibraryCall, FolderThatCannotTakeTheFilesIsReturnedBeforeTheSetUp) {
  ASSERT_EQ(mkdir(kRecordFile, 0755), 0);
  const Call c = Test(419000, 512);
  EXPECT_EQ(c.result.outcome, TestOutcome::FolderUnusable);
  EXPECT_STREQ(c.result.unusableFile, kRecordFile);
  EXPECT_TRUE(c.points.empty());
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "Cannot test 419000^512+1 in this folder: pervane.jsonl: Is a directory.  "
                   "Nothing done.\n");
  EXPECT_EQ(testInProgress, 0);
  EXPECT_FALSE(FileExists(kCheckpointFile));
  EXPECT_FALSE(FileExists(kLogFile));
}

// ---------------------------------------------------------------------------
// Stops from the progress callback

TEST_F(LibraryCall, StopFromTheCallbackSavesAndResumesToGmpsVerdict) {
  constexpr int32_t kB = 419000;
  constexpr uint32_t kM = 512;
  const size_t workBytes = (kM / 2 + 4) * 16;
  std::string gmpResidue;
  ASSERT_FALSE(GmpPrp(kB, kM, &gmpResidue));

  // Asked for at the periodic point of 8192: the step's save, then the stop's.
  Call c = Test(kB, kM, nullptr, [](const ProgressPoint& p) {
    if (p.kind == ProgressKind::Periodic && p.step == 8192) stopRequested = 1;
  });
  EXPECT_EQ(c.result.outcome, TestOutcome::Stopped);
  ExpectFreshProgress(c, kB, kM, 8192);
  EXPECT_EQ(StoredStep(dir_, kB, kM, workBytes), 8192);
  // The flags stay set for the caller, which ends the process or clears them.
  EXPECT_EQ(stopRequested, 1);
  EXPECT_EQ(testInProgress, 1);
  stopRequested = 0;

  // Resumed: the resume point, then the periodic points below the stored step.
  c = Test(kB, kM);
  ASSERT_EQ(c.result.outcome, TestOutcome::Verdict);
  EXPECT_EQ(std::string(c.result.residue), gmpResidue);
  ASSERT_EQ(c.points.size(), 3u);
  EXPECT_EQ(c.points[0].kind, ProgressKind::SettingUp);
  EXPECT_EQ(c.points[1].kind, ProgressKind::Resumed);
  EXPECT_EQ(c.points[1].step, 8191u);
  EXPECT_EQ(c.points[2].kind, ProgressKind::Periodic);
  EXPECT_EQ(c.points[2].step, 4096u);
  EXPECT_FALSE(FileExists(kCheckpointFile));

  // Asked for at the fresh start: the first step is done and saved.
  c = Test(kB, kM, nullptr, [](const ProgressPoint& p) {
    if (p.kind == ProgressKind::Fresh) stopRequested = 1;
  });
  EXPECT_EQ(c.result.outcome, TestOutcome::Stopped);
  ASSERT_EQ(c.points.size(), 2u);
  EXPECT_EQ(StoredStep(dir_, kB, kM, workBytes), InitialStep(kB, kM));
  stopRequested = 0;
  c = Test(kB, kM);
  ASSERT_EQ(c.result.outcome, TestOutcome::Verdict);
  EXPECT_EQ(std::string(c.result.residue), gmpResidue);

  // Asked for while it is set up: no step, no save, nothing reported after SettingUp.
  c = Test(kB, kM, nullptr, [](const ProgressPoint& p) {
    if (p.kind == ProgressKind::SettingUp) stopRequested = 1;
  });
  EXPECT_EQ(c.result.outcome, TestOutcome::Stopped);
  EXPECT_EQ(c.points.size(), 1u);
  EXPECT_FALSE(FileExists(kCheckpointFile));

  // Every stop and every resume has its line in the log, with the steps done.
  const std::string total = std::to_string(InitialStep(kB, kM) + 1);
  const std::string expr = CandidateText(kB, kM);
  auto stop = [&](int64_t done) {
    return "Stopped " + expr + " after " + std::to_string(done) +
           " steps; it resumes from its checkpoint.";
  };
  auto resume = [&](int64_t done) {
    return "Resuming " + expr + " from its checkpoint after " + std::to_string(done) + " of " +
           total + " steps.";
  };
  const int64_t at8192 = InitialStep(kB, kM) + 1 - 8192;
  std::vector<std::string> events;
  std::istringstream log(ReadFile(dir_ + "/" + kLogFile));
  for (std::string line; std::getline(log, line);) {
    if (line.rfind("Stopped ", 0) == 0 || line.rfind("Resuming ", 0) == 0) events.push_back(line);
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{stop(at8192), resume(at8192), stop(1), resume(1), stop(0)}));
}

// The front end's callback prints today's lines: the set-up line, the step lines and
// the resume line.
TEST_F(LibraryCall, ConsoleProgressLines) {
  testing::internal::CaptureStdout();
  PrintProgressPoint({ProgressKind::SettingUp, 419000, 512, 0});
  PrintProgressPoint({ProgressKind::Fresh, 419000, 512, 9561});
  PrintProgressPoint({ProgressKind::Periodic, 419000, 512, 8192});
  PrintProgressPoint({ProgressKind::Resumed, 419000, 512, 8191});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Testing 419000^512+1...\r"
            "\rTesting 419000^512+1...  9561 steps to go "
            "\rTesting 419000^512+1...  8192 steps to go "
            "\rResuming 419000^512+1 from a checkpoint\n");
}

// ---------------------------------------------------------------------------
// The loop

// Steps from..to of the test of b^m+1 written out with GMP's bits; the array and the
// error figure.
std::string HandSteps(uint32_t b, uint32_t m, uint32_t from, uint32_t to, float* maxErr) {
  Mpz e;
  mpz_ui_pow_ui(e.v, b, m);
  std::unique_ptr<Plan> plan = Plan::Create(m, PlanConfig{});
  Number owned;
  EXPECT_EQ(plan->New(2.0, &owned), Allocation::Made);
  const double s = 2.0 / static_cast<double>(m);
  for (uint32_t step = from; step >= to; --step) {
    plan->Square(owned);
    plan->Normalize(owned, static_cast<int32_t>(b), mpz_tstbit(e.v, step) ? s * 2.0 : s);
    plan->MergeNormErr();
  }
  *maxErr = plan->errors().maxErr;
  return BytesOf(*plan, owned);
}

TEST_F(LibraryCall, StepsGiveTheBitsOfTheLoopWrittenOut) {
  struct Case { uint32_t b, m; };
  for (const Case& k : {Case{10234, 64}, Case{419000, 512}, Case{230234, 8192}}) {
    SCOPED_TRACE(CandidateText(k.b, k.m));
    const uint32_t initial = InitialStep(k.b, k.m);
    // The whole test where it is short, its first 6000 steps where it is not.
    const uint32_t last = initial > 6000 ? initial - 6000 : 1;
    uint32_t limbs = 0;
    ExponentLimbs E;
    ASSERT_EQ(BuildExponent(k.b, k.m, &E, &limbs), ExponentBuild::Built);
    std::unique_ptr<Plan> plan = Plan::Create(k.m, PlanConfig{});
    Number owned;
  EXPECT_EQ(plan->New(2.0, &owned), Allocation::Made);
    // Two ranges in turn, as a stop and a resume run them.
    const uint32_t middle = (initial + last) / 2;
    EXPECT_EQ(plan->Steps(owned, static_cast<int32_t>(k.b), ExponentBits::OfLimbs(E.get()),
                       initial, middle + 1)
                  .end,
              StepsEnd::Done);
    EXPECT_EQ(plan->Steps(owned, static_cast<int32_t>(k.b), ExponentBits::OfLimbs(E.get()),
                       middle, last)
                  .end,
              StepsEnd::Done);
    float handErr = 0;
    const std::string hand = HandSteps(k.b, k.m, initial, last, &handErr);
    EXPECT_TRUE(BytesOf(*plan, owned) == hand);
    EXPECT_EQ(plan->errors().maxErr, handErr);
  }
}

TEST_F(LibraryCall, StepsCallTheirHooksWhereAsked) {
  const uint32_t b = 419000, m = 512;
  uint32_t limbs = 0;
  ExponentLimbs E;
  ASSERT_EQ(BuildExponent(b, m, &E, &limbs), ExponentBuild::Built);
  std::unique_ptr<Plan> plan = Plan::Create(m, PlanConfig{});
  Number owned;
  EXPECT_EQ(plan->New(2.0, &owned), Allocation::Made);
  std::vector<uint32_t> calls;
  StepHooks hooks;
  hooks.periodMask = 1023;
  hooks.periodic = [&](uint32_t step) {
    calls.push_back(step);
    return step != 2048;  // ends the run there
  };
  StepsRun run = plan->Steps(owned, b, ExponentBits::OfLimbs(E.get()), 5000, 1, hooks);
  EXPECT_EQ(run.end, StepsEnd::Periodic);
  EXPECT_EQ(run.step, 2048u);
  EXPECT_EQ(calls, (std::vector<uint32_t>{4096, 3072, 2048}));

  // The stop flag ends a run after the step that sees it, after that step's hook.
  std::atomic<int32_t> flag{0};
  calls.clear();
  hooks.periodic = [&](uint32_t step) {
    calls.push_back(step);
    if (step == 1024) flag = 1;
    return true;
  };
  hooks.stopFlag = &flag;
  run = plan->Steps(owned, b, ExponentBits::OfLimbs(E.get()), 2047, 1, hooks);
  EXPECT_EQ(run.end, StepsEnd::Stopped);
  EXPECT_EQ(run.step, 1024u);
  EXPECT_EQ(calls, std::vector<uint32_t>{1024});

  // The rest runs to its end (a to of 0 stops at step 1): the three runs are the
  // steps 5000 ... 1 from the seed 2, as one loop written out runs them.
  flag = 0;
  calls.clear();
  run = plan->Steps(owned, b, ExponentBits::OfLimbs(E.get()), 1023, 0, hooks);
  EXPECT_EQ(run.end, StepsEnd::Done);
  EXPECT_TRUE(calls.empty());
  float handErr = 0;
  const std::string hand = HandSteps(b, m, 5000, 1, &handErr);
  EXPECT_TRUE(BytesOf(*plan, owned) == hand);
  EXPECT_EQ(plan->errors().maxErr, handErr);
  // A range from below to runs nothing.
  EXPECT_EQ(plan->Steps(owned, b, ExponentBits::OfLimbs(E.get()), 0, 1, hooks).end,
            StepsEnd::Done);
  EXPECT_TRUE(BytesOf(*plan, owned) == hand);
}

// The fixed patterns of the benchmark and the limit search: no step doubles, or the
// k-th of count steps (k = 0, 1, ...) doubles when k is odd, whatever count's parity.
TEST(ExponentBits, PatternsOfTheCountedRuns) {
  const ExponentBits none = ExponentBits::None();
  for (uint32_t count : {1u, 2u, 7u, 8u, 33u, 64u, 65536u}) {
    const ExponentBits bits = ExponentBits::AlternatingFrom(count);
    for (uint32_t k = 0; k < count && k < 1000; ++k) {
      const uint32_t step = count - k;
      EXPECT_EQ(bits.Bit(step), (k & 1) != 0) << count << " " << k;
      EXPECT_FALSE(none.Bit(step));
    }
  }
  // The limbs of E, bit by bit.
  const uint32_t limbs[] = {0x80000001u, 0x00000002u};
  const ExponentBits e = ExponentBits::OfLimbs(limbs);
  for (uint32_t k = 0; k < 64; ++k) EXPECT_EQ(e.Bit(k), k == 0 || k == 31 || k == 33) << k;
}

}  // namespace
