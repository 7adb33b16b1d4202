// The product check over a whole test: faults injected into the chain, the running
// product and the products are found, rolled back and leave GMP's verdict and the
// clean run's residue and error figure; a fault on every pass ends the test without a
// verdict (status 6); damaged checkpoints and check files are caught on resume or
// ignored, never giving a verdict other than GMP's; the check leaves the chain's error
// figures as they are. GMP decides every verdict.
#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/cpu_plan.h"
#include "engine/work_array_check.h"
#include "prp/check_file.h"
#include "prp/engine_choice.h"
#include "prp/fault_injection.h"
#include "prp/numbers.h"
#include "prp/product_check.h"
#include "prp/prp.h"
#include "tests/support/checkpoint.h"
#include "tests/support/files.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/library_call.h"
#include "tests/support/text_console.h"
#include "tests/support/gmp.h"
#include "tests/support/library_call.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"
#include "tests/two_pass_util.h"

namespace {

// A number of plan holding seed.
Number NumberOf(Plan& plan, double seed) {
  Number x;
  EXPECT_EQ(plan.New(seed, &x), Allocation::Made);
  return x;
}

double* ArrayOf(Number& x) { return CpuPlan::ArrayOf(x); }

}  // namespace

namespace {

struct Candidate {
  int32_t b;
  uint32_t m;
};

std::string Text(const Candidate& n) { return CandidateText(n.b, n.m); }

// GMP's verdict in TestResult's terms: "prime" or the residue text.
std::string GmpVerdict(const Candidate& n) {
  std::string residue;
  return GmpPrp(static_cast<uint32_t>(n.b), n.m, &residue) ? "prime" : residue;
}

std::string VerdictOf(const TestResult& r) { return r.probablePrime ? "prime" : r.residue; }

// The steps of a test of n as the check cuts them: the first step T, the block length
// L, the first boundary K, the first check's state and E's trailing zero bits.
struct Shape {
  uint32_t top, L, K, firstCheck, zeros;
};
Shape ShapeOf(const Candidate& n) {
  Mpz e;
  mpz_ui_pow_ui(e.v, static_cast<unsigned long>(n.b), n.m);
  Shape s{};
  s.top = static_cast<uint32_t>(mpz_sizeinbase(e.v, 2) - 2);
  s.L = ProductCheck::BlockLength(s.top + 1);
  s.K = (s.top + s.L) / s.L * s.L;
  s.firstCheck = s.K > s.L * s.L ? s.K - s.L * s.L : 0;
  s.zeros = static_cast<uint32_t>(mpz_scan1(e.v, 0));
  return s;
}

// One test in this process, in a scratch folder, its streams kept.
struct Call {
  TestResult result;
  std::string out;
  std::string err;
  bool resumed = false;  // a Resumed progress point
  int flushes = 0;        // of standard output, by the test
};

class CheckedTest : public LibraryCallTest {
 protected:
  CheckedTest() : LibraryCallTest("check") {}

  // TestGfn of n with the faults of plan (text, may be empty); stopAt > 0 asks for a
  // stop at that periodic point, stopAt == UINT32_MAX at the first step.
  Call Run(const Candidate& n, const std::string& faults = "", uint32_t stopAt = 0) {
    choice_.faults = FaultPlan{};
    std::string why;
    if (!faults.empty()) {
      EXPECT_EQ(ParseFaultPlan(faults.c_str(), &choice_.faults, &why), FaultPlanParse::Parsed)
          << why;
    }
    Call c;
    TextConsole console;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    c.result = TestGfn(n.b, n.m, nullptr, &choice_, console, [&](const ProgressPoint& p) {
      if (p.kind == ProgressKind::Resumed) c.resumed = true;
      if ((stopAt == UINT32_MAX && p.kind == ProgressKind::Fresh) ||
          (stopAt != 0 && p.kind == ProgressKind::Periodic && p.step == stopAt)) {
        stopRequested = 1;
      }
    });
    std::fflush(stdout);
    // Every line of the test comes through its console; it prints nothing itself.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    c.out = console.out;
    c.err = console.err;
    c.flushes = console.flushes;
    stopRequested = 0;
    testInProgress = 0;
    return c;
  }

};

// ---------------------------------------------------------------------------
// Faults found and rolled back

enum class Where { Early, AfterCheck, BeforeFinal, PureTail };

struct FaultCase {
  Candidate n;
  const char* target;
  Where where;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  static const char* const kWhere[] = {"early", "after a check", "before the final check",
                                       "in the pure squarings"};
  *os << Text(c.n) << " " << c.target << " " << kWhere[static_cast<int>(c.where)];
}

uint32_t StepOf(const Shape& s, Where w) {
  switch (w) {
    case Where::Early: return s.top - 3;
    case Where::AfterCheck: return s.firstCheck - 1;
    case Where::BeforeFinal: return 1;
    case Where::PureTail: return std::min(s.zeros, s.firstCheck) - s.L / 2;
  }
  return 0;
}

class FaultFound : public CheckedTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  // The clean run of n, once per candidate.
  const TestResult& Clean(const Candidate& n) {
    static std::map<std::pair<int32_t, uint32_t>, TestResult> runs;
    auto key = std::make_pair(n.b, n.m);
    auto it = runs.find(key);
    if (it == runs.end()) it = runs.emplace(key, Run(n).result).first;
    return it->second;
  }
};

TEST_P(FaultFound, RolledBackToTheCleanRunsVerdictAndFigures) {
  const FaultCase& c = GetParam();
  if (c.n.m > 4096 && SmallOnly()) GTEST_SKIP() << "large case";
  const Shape s = ShapeOf(c.n);
  // Every position is a distinct place: a check lies between the top and the end, and
  // the tail's bits are all 0.
  ASSERT_GT(s.firstCheck, s.L);
  ASSERT_GT(s.zeros, StepOf(s, Where::PureTail));
  const TestResult& clean = Clean(c.n);
  ASSERT_EQ(clean.outcome, TestOutcome::Verdict);
  ASSERT_EQ(VerdictOf(clean), GmpVerdict(c.n));
  ASSERT_EQ(clean.rollbacks, 0u);
  ASSERT_GE(clean.checksPassed, 2u);  // the one inside and the final one

  const uint32_t step = StepOf(s, c.where);
  const Call f = Run(c.n, std::string(c.target) + "@" + std::to_string(step));
  ASSERT_EQ(f.result.outcome, TestOutcome::Verdict) << f.out << f.err;
  EXPECT_EQ(VerdictOf(f.result), VerdictOf(clean));
  EXPECT_EQ(f.result.rollbacks, 1u) << f.out;
  EXPECT_EQ(f.result.checksPassed, clean.checksPassed);
  // The steps after the verified state run again with the figures they had there.
  EXPECT_EQ(f.result.err, clean.err);
  EXPECT_TRUE(Contains(f.out, "\nError check of " + Text(c.n) + " failed at step ")) << f.out;
  // Standard output is flushed behind the line, which follows a progress line.
  EXPECT_EQ(f.flushes, 1);
  EXPECT_TRUE(Contains(ReadFile(kLogFile), "Error check of " + Text(c.n) + ": " +
                                               std::to_string(clean.checksPassed) +
                                               " checks passed, 1 rollbacks"));
  EXPECT_FALSE(FileExists(kCheckpointFile));
  EXPECT_FALSE(FileExists(kCheckFile));
}

std::vector<FaultCase> FaultCases() {
  std::vector<FaultCase> cases;
  // One row (m <= 4096) and rows and columns (m >= 8192).
  for (const Candidate& n : {Candidate{1000000, 256}, Candidate{6, 8192}}) {
    for (const char* target : {"x", "d", "product", "round"}) {
      for (Where w : {Where::Early, Where::AfterCheck, Where::BeforeFinal, Where::PureTail}) {
        cases.push_back({n, target, w});
      }
    }
  }
  return cases;
}

std::string FaultCaseName(const ::testing::TestParamInfo<FaultCase>& info) {
  static const char* const kWhere[] = {"Early", "AfterCheck", "BeforeFinal", "PureTail"};
  return std::to_string(info.param.n.b) + "_" + std::to_string(info.param.n.m) + "_" +
         info.param.target + "_" + kWhere[static_cast<int>(info.param.where)];
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultFound, ::testing::ValuesIn(FaultCases()), FaultCaseName);

// A fault at every multiple of a period, each once: every check that saw one goes back
// and the verdict is still GMP's.
TEST_F(CheckedTest, FaultsAtEveryPeriodAreAllRolledBack) {
  const Candidate n{419000, 512};
  const Call c = Run(n, "x%2000,d%3001");
  ASSERT_EQ(c.result.outcome, TestOutcome::Verdict) << c.out << c.err;
  EXPECT_EQ(VerdictOf(c.result), GmpVerdict(n));
  EXPECT_GE(c.result.rollbacks, 2u);
}

// A fault injected on every pass: three failures from one verified state end the test
// with the message and status 6, no verdict anywhere, the checkpoint and check file kept.
TEST(PersistentFault, EndsWithoutAVerdictAndStatus6) {
  const Candidate n{1000000, 256};
  const Shape s = ShapeOf(n);
  for (const std::string& rule : {"x@" + std::to_string(s.firstCheck - 100) + "+",
                                 "d@" + std::to_string(s.top - 200) + "+"}) {
    SCOPED_TRACE(rule);
    const std::string dir = MakeScratchDir("persistent");
    Launch how;
    how.dir = dir;
    how.args = {"-q", Text(n)};
    how.env = {{"PERVANEX_FAULT", rule}};
    const RunResult r = ::Run(how);
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "The error check of " + Text(n) + " failed 3 times from step "))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "No verdict; the checkpoint is kept.")) << r.err;
    EXPECT_TRUE(VerdictsIn(r.out).empty()) << r.out;
    const std::string log = ReadFile(dir + "/" + kLogFile);
    EXPECT_TRUE(PrintedVerdicts(log, Text(n)).empty()) << log;
    EXPECT_TRUE(Contains(log, "failed 3 times")) << log;
    EXPECT_FALSE(Contains(log, "checks passed")) << log;
    // Saved at the periodic point 4096, before the failing check.
    EXPECT_EQ(StoredStep(dir, n.b, n.m, (n.m / 2 + 4) * 16), 4096);
    EXPECT_TRUE(FileExists(dir + "/" + kCheckFile));
    EXPECT_FALSE(FileExists(dir + "/" + kVerifFile));
  }
}

// ---------------------------------------------------------------------------
// Resumes

// 9561 steps, blocks of 64: checks at 5504 and 1408, periodic points 8192 and 4096, so
// that the save at 4096 has a verified state of its own.
const Candidate kResumed{419000, 512};

TEST_F(CheckedTest, StopAndResumeContinueTheCheck) {
  const Call stop = Run(kResumed, "", 4096);
  ASSERT_EQ(stop.result.outcome, TestOutcome::Stopped);
  ASSERT_TRUE(FileExists(kCheckFile));
  const Call resumed = Run(kResumed);
  ASSERT_EQ(resumed.result.outcome, TestOutcome::Verdict);
  EXPECT_EQ(VerdictOf(resumed.result), GmpVerdict(kResumed));
  EXPECT_EQ(resumed.err, "");
  // The check at 5504, before the stop, counts too.
  EXPECT_EQ(resumed.result.checksPassed, 3u);
  EXPECT_FALSE(FileExists(kCheckFile));
}

// A checkpoint without its check file (an older build's, or the file removed) resumes
// to GMP's verdict, the check starting again from the loaded state; off a block
// boundary the steps to the next one are run twice first. With the check file of a
// later save of the same test (a kill between the two saves) the steps to it are run
// again and the check goes on.
TEST_F(CheckedTest, CheckpointWithoutItsCheckFileResumes) {
  struct Case {
    const char* what;
    uint32_t stopAt;
    bool keepFile;
    bool otherState;
  };
  const Case cases[] = {
      {"at a boundary, no check file", 4096, false, false},
      {"off the boundaries, no check file", UINT32_MAX, false, false},
      {"off the boundaries, with its check file", UINT32_MAX, true, false},
      {"the check file of a later save", UINT32_MAX, true, true},
  };
  std::string otherCheck;
  {
    const Call stop = Run(kResumed, "", 4096);
    ASSERT_EQ(stop.result.outcome, TestOutcome::Stopped);
    otherCheck = ReadFile(kCheckFile);
    std::remove(kCheckpointFile);
    std::remove(kCheckFile);
  }
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Call stop = Run(kResumed, "", k.stopAt);
    ASSERT_EQ(stop.result.outcome, TestOutcome::Stopped);
    if (!k.keepFile) {
      ASSERT_EQ(std::remove(kCheckFile), 0);
    }
    if (k.otherState) WriteFile(kCheckFile, otherCheck);
    const Call resumed = Run(kResumed);
    ASSERT_EQ(resumed.result.outcome, TestOutcome::Verdict) << resumed.err;
    EXPECT_EQ(VerdictOf(resumed.result), GmpVerdict(kResumed));
    EXPECT_EQ(resumed.result.rollbacks, 0u);
    EXPECT_EQ(resumed.err, "");
    EXPECT_TRUE(resumed.resumed);
  }
}

// 13606 steps in blocks of 64 from K = 13632: checks at 9536, 5440 and 1344; saves at
// 12288, 8192 and 4096, each with a verified state of its own.
const Candidate kPaired{10000, 1024};

// The saved pair of files of a stop at a periodic point.
struct SavedPair {
  std::string checkpoint, check;
};
SavedPair TakePair() { return SavedPair{ReadFile(kCheckpointFile), ReadFile(kCheckFile)}; }
void PutPair(const std::string& checkpoint, const std::string& check) {
  WriteFile(kCheckpointFile, checkpoint);
  if (check.empty()) {
    std::remove(kCheckFile);
  } else {
    WriteFile(kCheckFile, check);
  }
}

// The last record of the folder's result file.
ResultRecord LastRecord() {
  const std::string all = ReadFile(kRecordFile);
  const size_t end = all.rfind('\n', all.size() - 2);
  ResultRecord r;
  EXPECT_EQ(ParseRecord(all.substr(end == std::string::npos ? 0 : end + 1), &r), RecordParse::Parsed) << all;
  return r;
}

// A fault in the chain after the check at 5440 is in the checkpoint saved at 4096. With
// a check file that does not belong to that checkpoint (the save before's, left by a
// kill between the two files or a check file that could not be written; or the next
// save's of a clean run, left by a kill between the two when the check file comes
// first) the test goes back to a verified state or runs the steps again, and the
// verdict is GMP's. Without a check file nothing vouches for the checkpoint: the
// console, the log and the record say from which step the chain is checked.
TEST_F(CheckedTest, CheckFileOfAnotherSaveNeverVouchesForTheCheckpoint) {
  const Shape shape = ShapeOf(kPaired);
  ASSERT_EQ(shape.L, 64u);
  ASSERT_EQ(shape.K, 13632u);
  const std::string gmp = GmpVerdict(kPaired);
  // The clean run's saves at 8192 and 4096; the faulty run's at 4096.
  ASSERT_EQ(Run(kPaired, "", 8192).result.outcome, TestOutcome::Stopped);
  const SavedPair clean8192 = TakePair();
  ASSERT_EQ(Run(kPaired, "", 4096).result.outcome, TestOutcome::Stopped);
  const SavedPair clean4096 = TakePair();
  PutPair(clean8192.checkpoint, clean8192.check);
  ASSERT_EQ(Run(kPaired, "x@5000", 4096).result.outcome, TestOutcome::Stopped);
  const SavedPair faulty4096 = TakePair();
  ASSERT_NE(faulty4096.checkpoint, clean4096.checkpoint);
  std::remove(kCheckpointFile);
  std::remove(kCheckFile);

  struct Case {
    const char* what;
    const std::string& checkpoint;
    const std::string& check;  // empty: none
    uint32_t resumedAt;        // the first progress point's step after the resume
    uint32_t rollbacks;
    const char* message;       // on stderr
  };
  const Case cases[] = {
      {"faulty checkpoint, the check file of the save before", faulty4096.checkpoint,
       clean8192.check, 9536, 1, "belongs to step 8192, not to the checkpoint's step 4096"},
      {"older checkpoint, the faulty run's next check file", clean8192.checkpoint,
       faulty4096.check, 5440, 1, "does not lead to the state its error check names"},
      {"older checkpoint, the clean run's next check file", clean8192.checkpoint,
       clean4096.check, 4096, 0, ""},
      {"faulty checkpoint, its own check file", faulty4096.checkpoint, faulty4096.check, 4096,
       1, "Error check of 10000^1024+1 failed at step 1344"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutPair(c.checkpoint, c.check);
    std::remove(kRecordFile);
    uint32_t first = 0;
    choice_.faults = FaultPlan{};
    TextConsole console;
    const TestResult r =
        TestGfn(kPaired.b, kPaired.m, nullptr, &choice_, console, [&](const ProgressPoint& p) {
          if (p.kind == ProgressKind::Resumed && first == 0) first = p.step;
        });
    const std::string out = console.out + console.err;
    testInProgress = 0;
    ASSERT_EQ(r.outcome, TestOutcome::Verdict) << out;
    EXPECT_EQ(VerdictOf(r), gmp);
    EXPECT_EQ(first + 1, c.resumedAt) << out;
    EXPECT_EQ(r.rollbacks, c.rollbacks) << out;
    EXPECT_TRUE(Contains(out, c.message)) << out;
    EXPECT_EQ(LastRecord().checkedFromStep, int64_t{shape.top}) << out;
  }

  // No check file: the test goes on from the checkpoint, saying so, and the record
  // says the steps above 4095 were not checked.
  PutPair(faulty4096.checkpoint, "");
  std::remove(kRecordFile);
  std::remove(kLogFile);
  const Call unchecked = Run(kPaired);
  ASSERT_EQ(unchecked.result.outcome, TestOutcome::Verdict);
  const std::string said = "The error check's file pervane.check of 10000^1024+1 is missing: "
                           "the error check starts again from step 4095: the steps before it "
                           "are not checked.\n";
  EXPECT_TRUE(Contains(unchecked.out, said)) << unchecked.out;
  EXPECT_EQ(unchecked.flushes, 1);
  EXPECT_TRUE(Contains(ReadFile(kLogFile), said));
  EXPECT_EQ(LastRecord().checkedFromStep, 4095);
}

// A checkpoint of GMP's state at step s, written as the program stores it.
std::string GmpCheckpoint(const Candidate& n, uint32_t s) {
  GmpTest gmp(n.b, n.m);
  Mpz v;
  gmp.StateAt(s, v.v);
  // Balanced digits, as a normalisation leaves them.
  std::vector<int64_t> x(n.m);
  int64_t carry = 0;
  for (uint32_t i = 0; i < n.m; ++i) {
    int64_t d = static_cast<int64_t>(mpz_fdiv_q_ui(v.v, v.v, n.b)) + carry;
    carry = d > n.b / 2 ? 1 : 0;
    x[i] = d - carry * n.b;
  }
  x[0] -= carry;  // b^m = -1
  std::unique_ptr<CpuPlan> plan = CpuPlan::Create(n.m, PlanConfig{});
  Number a = NumberOf(*plan, 0.0);
  WriteNumber(*plan, ArrayOf(a), x);
  CheckpointFields f;
  f.b = n.b;
  f.m = n.m;
  f.step = s;
  f.array.assign(reinterpret_cast<const char*>(ArrayOf(a)), plan->workBytes());
  return AssembleCheckpoint(f);
}

// Resumed off the boundaries without a check file, the steps to the next boundary run
// twice; a stop there keeps the resumed state, never the boundary's step with another
// state's array.
TEST_F(CheckedTest, StopWhileRunningTwiceKeepsTheResumedState) {
  const uint32_t s = 4100;  // the next boundary, 4096, is a periodic point
  const std::string saved = GmpCheckpoint(kResumed, s);
  WriteFile(kCheckpointFile, saved);
  const Call stop = Run(kResumed, "", 4096);
  ASSERT_EQ(stop.result.outcome, TestOutcome::Stopped);
  EXPECT_TRUE(stop.resumed);
  EXPECT_EQ(stop.err, "");
  const std::string kept = ReadFile(kCheckpointFile);
  EXPECT_EQ(Le32(kept, 35), s);
  // The same digits (the loader weights them again with the plan's tables).
  const size_t bytes = kept.size() - kCheckpointFrameBytes;
  ASSERT_EQ(kept.size(), saved.size());
  EXPECT_EQ(DecodeWorkArray(kept.substr(kCheckpointArrayAt, bytes), kResumed.b, kResumed.m).digits,
            DecodeWorkArray(saved.substr(kCheckpointArrayAt, bytes), kResumed.b, kResumed.m).digits);
  const Call resumed = Run(kResumed);
  ASSERT_EQ(resumed.result.outcome, TestOutcome::Verdict);
  EXPECT_EQ(VerdictOf(resumed.result), GmpVerdict(kResumed));
  EXPECT_EQ(resumed.result.rollbacks, 0u);
}

// A stop that comes while a check recomputes its product: the comparison waits for the
// next boundary, where it covers one block more.
TEST_F(CheckedTest, StopDuringACheckDefersIt) {
  // 8151 steps in blocks of 64 from K = 8192: the first check falls on the periodic
  // point 4096, where the stop is asked for.
  const Candidate n{62000, 512};
  const Shape s = ShapeOf(n);
  ASSERT_EQ(s.L, 64u);
  ASSERT_EQ(s.firstCheck, 4096u);
  const Call stop = Run(n, "", 4096);
  ASSERT_EQ(stop.result.outcome, TestOutcome::Stopped);
  CheckRecord r;
  std::unique_ptr<CpuPlan> plan = CpuPlan::Create(n.m, PlanConfig{});
  Number u0 = NumberOf(*plan, 0.0), d = NumberOf(*plan, 0.0);
  ASSERT_EQ(LoadCheckFile(kCheckFile, *plan, n.b, s.L, s.top, &r, u0, d),
            CheckFileLoad::Loaded);
  EXPECT_EQ(r.verified, s.K);   // not yet verified at 4096
  EXPECT_EQ(r.boundary, 4096u);  // but d has taken it
  EXPECT_EQ(r.state, 4096u);
  const Call resumed = Run(n);
  ASSERT_EQ(resumed.result.outcome, TestOutcome::Verdict);
  EXPECT_EQ(VerdictOf(resumed.result), GmpVerdict(n));
  EXPECT_EQ(resumed.result.rollbacks, 0u);
  EXPECT_EQ(resumed.result.checksPassed, 2u);
}

// One bit flipped in the array of a checkpoint whose sizes and header are whole: one
// that moves a digit by a whole amount is found by the check file's hash or, without
// the file, by the Jacobi symbol; one the loader cannot take starts afresh; one the
// reweighting takes back still differs from the saved array. Every verdict is GMP's.
TEST_F(CheckedTest, CorruptCheckpointIsCaughtOnResume) {
  const Call stop = Run(kResumed, "", 4096);
  ASSERT_EQ(stop.result.outcome, TestOutcome::Stopped);
  const std::string genuine = ReadFile(kCheckpointFile);
  const std::string check = ReadFile(kCheckFile);
  const size_t arrayBytes = (kResumed.m / 2 + 4) * 16;
  ASSERT_EQ(genuine.size(), kCheckpointFrameBytes + arrayBytes);
  const std::string array = genuine.substr(kCheckpointArrayAt, arrayBytes);
  const DecodedArray digits = DecodeWorkArray(array, kResumed.b, kResumed.m);
  ASSERT_TRUE(digits.integral);
  Mpz genuineValue, n;
  DigitsToMpz(genuineValue.v, digits.digits, kResumed.b);
  mpz_ui_pow_ui(n.v, kResumed.b, kResumed.m);
  mpz_add_ui(n.v, n.v, 1);
  ASSERT_EQ(mpz_jacobi(genuineValue.v, n.v), 1);

  // Element 0 is unweighted: its doubles are a_M and a_0 themselves, so flipping the
  // bit of weight 2^j moves the digit by 2^j, a whole amount. GMP says which of these
  // values no 2^k is (Jacobi symbol -1).
  struct Flip {
    size_t byte;  // within the array
    int bit;
    bool jacobiMinusOne;
  };
  std::vector<Flip> whole;
  for (size_t part : {0, 1}) {
    double v;
    std::memcpy(&v, array.data() + 8 * part, 8);
    if (v == 0.0) continue;
    int exponent = 0;
    std::frexp(v, &exponent);  // |v| in [2^(exponent-1), 2^exponent)
    for (int j = 0; j < exponent - 1 && j < 4; ++j) {
      const int bit = 52 - (exponent - 1) + j;  // the significand bit of weight 2^j
      std::string flipped = array;
      flipped[8 * part + bit / 8] ^= static_cast<char>(1 << (bit % 8));
      const DecodedArray f = DecodeWorkArray(flipped, kResumed.b, kResumed.m);
      if (!f.balanced) continue;  // the loader refuses that digit
      Mpz value;
      DigitsToMpz(value.v, f.digits, kResumed.b);
      ASSERT_NE(mpz_cmp(value.v, genuineValue.v), 0);
      whole.push_back({8 * part + bit / 8, bit % 8, mpz_jacobi(value.v, n.v) == -1});
    }
  }
  bool someMinusOne = false;
  for (const Flip& f : whole) someMinusOne = someMinusOne || f.jacobiMinusOne;
  ASSERT_TRUE(someMinusOne) << "no flip of element 0 gives a Jacobi symbol of -1";

  struct Case {
    std::string what;
    size_t byte;
    int bit;
    bool withCheckFile;
    const char* message;  // on stderr, or nullptr for none expected
  };
  std::vector<Case> cases;
  for (const Flip& f : whole) {
    cases.push_back({"whole digit change, check file", f.byte, f.bit, true,
                     f.jacobiMinusOne ? "Jacobi symbol is -1" : "is not the array that was saved"});
    if (f.jacobiMinusOne) {
      cases.push_back({"whole digit change, no check file", f.byte, f.bit, false,
                       "Jacobi symbol is -1"});
    }
  }
  // The lowest significand bit of element 5: within the loader's tolerance, taken
  // back by the reweighting, yet not the bytes saved.
  cases.push_back({"lowest bit, check file", 5 * 16, 0, true, "is not the array that was saved"});
  // The top exponent bit: a value no normalisation leaves, refused by the loader.
  cases.push_back({"exponent bit, check file", 5 * 16 + 7, 6, true,
                   "The checkpoint doesn't match current test."});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what + " at byte " + std::to_string(k.byte) + " bit " + std::to_string(k.bit));
    std::string damaged = genuine;
    damaged[kCheckpointArrayAt + k.byte] ^= static_cast<char>(1 << k.bit);
    WriteFile(kCheckpointFile, damaged);
    if (k.withCheckFile) {
      WriteFile(kCheckFile, check);
    } else {
      std::remove(kCheckFile);
    }
    const Call resumed = Run(kResumed);
    ASSERT_EQ(resumed.result.outcome, TestOutcome::Verdict) << resumed.err;
    EXPECT_EQ(VerdictOf(resumed.result), GmpVerdict(kResumed));
    EXPECT_TRUE(Contains(resumed.err, k.message)) << resumed.err;
    if (k.withCheckFile && std::string(k.message) != "The checkpoint doesn't match current test.") {
      // The check file's verified state, 5504, is where the test goes on.
      EXPECT_TRUE(Contains(resumed.err, "Going back to the verified step 5504")) << resumed.err;
    }
  }
}

// Another candidate's checkpoint is set aside with its check file, and both are taken
// up again by a test of that candidate, which goes on with its check.
TEST_F(CheckedTest, SetAsideCheckpointKeepsItsCheckFile) {
  ASSERT_EQ(Run(kResumed, "", 4096).result.outcome, TestOutcome::Stopped);
  const std::string check = ReadFile(kCheckFile);
  const Call other = Run(Candidate{10234, 64});
  ASSERT_EQ(other.result.outcome, TestOutcome::Verdict);
  EXPECT_EQ(ReadFile(CheckSetAsideName(kResumed.b, kResumed.m)), check);
  EXPECT_FALSE(FileExists(kCheckFile));
  const Call back = Run(kResumed);
  ASSERT_EQ(back.result.outcome, TestOutcome::Verdict);
  EXPECT_EQ(VerdictOf(back.result), GmpVerdict(kResumed));
  EXPECT_EQ(back.result.checksPassed, 3u);  // 5504 before the stop, 1408 and the final
  EXPECT_FALSE(Contains(back.err, "corrupt")) << back.err;
  EXPECT_FALSE(FileExists(CheckSetAsideName(kResumed.b, kResumed.m)));
  EXPECT_FALSE(FileExists(kCheckFile));
}

TEST_F(CheckedTest, StaleCheckFileTemporariesAreRemoved) {
  WriteFile(std::string(kCheckFile) + ".4242.new", "half a save");
  WriteFile(std::string(kCheckFile) + ".x.new", "not a temporary");
  RemoveStaleTemporaries();
  EXPECT_EQ(NamesIn("."), std::vector<std::string>{std::string(kCheckFile) + ".x.new"});
}

// ---------------------------------------------------------------------------
// The check file

TEST(CheckFile, ReadsBackOnlyWholeAndIntact) {
  const std::string dir = MakeScratchDir("check-file");
  const std::string name = dir + "/" + kCheckFile;
  const int32_t b = 419000;
  const uint32_t m = 512;
  const uint32_t top = 9560;
  std::unique_ptr<CpuPlan> plan = CpuPlan::Create(m, PlanConfig{});
  Number u0 = NumberOf(*plan, 2.0), d = NumberOf(*plan, 0.0), got0 = NumberOf(*plan, 0.0), gotD = NumberOf(*plan, 0.0);
  std::mt19937_64 rng(7);
  std::vector<int64_t> x(m);
  for (int64_t& v : x) v = static_cast<int64_t>(rng() % b) - b / 2;
  WriteNumber(*plan, ArrayOf(d), x);
  CheckRecord r;
  r.blockLength = 64;
  r.verified = 5504;
  r.boundary = 4160;
  r.state = 4100;
  r.passed = 3;
  r.rollbacks = 1;
  r.largestError = 0.25f;
  r.arrayHash = 0x0123456789abcdefull;
  r.checkedFrom = 9000;
  r.figures = true;
  r.chain.normErr[0] = 0.1875;
  r.chain.normErr[1] = 0.203125;
  r.chain.maxErr = 0.203125f;
  r.chainAtV.normErr[0] = 0.125;
  r.chainAtV.normErr[1] = 0.0625;
  r.chainAtV.maxErr = 0.125f;
  ASSERT_TRUE(SaveCheckFile(name.c_str(), *plan, b, r, u0, d).written());
  const std::string good = ReadFile(name);
  const size_t D = size_t{m} * 4;  // the digits of one number
  constexpr size_t H = 120;        // the header
  ASSERT_EQ(good.size(), H + 2 * D + 8);

  // The same numbers back, as a normalisation weights them.
  auto digitsOf = [&](const Number& a) {
    std::vector<int32_t> v(m);
    plan->Digits(a, v.data());
    return v;
  };
  CheckRecord back;
  auto load = [&](Plan& p, int32_t base, uint32_t L, Number& a, Number& c) {
    return LoadCheckFile(name.c_str(), p, base, L, top, &back, a, c);
  };
  const auto unusable = [&](int32_t base, uint32_t L) {
    return load(*plan, base, L, got0, gotD) == CheckFileLoad::Unusable;
  };
  ASSERT_EQ(load(*plan, b, 64, got0, gotD), CheckFileLoad::Loaded);
  EXPECT_EQ(back.checkedFrom, r.checkedFrom);
  EXPECT_EQ(back.verified, r.verified);
  EXPECT_EQ(back.boundary, r.boundary);
  EXPECT_EQ(back.state, r.state);
  EXPECT_EQ(back.passed, r.passed);
  EXPECT_EQ(back.rollbacks, r.rollbacks);
  EXPECT_EQ(back.largestError, r.largestError);
  EXPECT_EQ(back.arrayHash, r.arrayHash);
  EXPECT_TRUE(back.figures);
  for (const auto& [got, want] : {std::pair{back.chain, r.chain}, {back.chainAtV, r.chainAtV}}) {
    EXPECT_EQ(got.normErr[0], want.normErr[0]);
    EXPECT_EQ(got.normErr[1], want.normErr[1]);
    EXPECT_EQ(got.maxErr, want.maxErr);
  }
  EXPECT_EQ(std::memcmp(ArrayOf(got0), ArrayOf(u0), plan->workBytes()), 0);
  EXPECT_EQ(digitsOf(gotD), digitsOf(d));
  Number reweighted = NumberOf(*plan, 0.0);
  plan->Copy(d, reweighted);
  plan->Reweight(reweighted);
  EXPECT_EQ(std::memcmp(ArrayOf(gotD), ArrayOf(reweighted), plan->workBytes()), 0);

  // Another candidate, layout or block length.
  std::unique_ptr<CpuPlan> other = CpuPlan::Create(Layout{64, 4}, PlanConfig{});
  Number o0 = NumberOf(*other, 0.0), oD = NumberOf(*other, 0.0);
  EXPECT_TRUE(unusable(b + 2, 64));
  EXPECT_EQ(load(*other, b, 64, o0, oD), CheckFileLoad::Unusable);
  EXPECT_TRUE(unusable(b, 128));

  // A file of the first version (its header ends at 64, no checked-from step) reads
  // as checked from the top, one of the second (it ends at 72) without error figures;
  // a version neither 1, 2 nor 3 is refused.
  auto rehash = [&](std::string f) {
    const size_t header = f.size() - 2 * D - 8;
    const uint64_t sum = CheckFileHash(f.data(), header, f.data() + header, 2 * D);
    std::memcpy(f.data() + f.size() - 8, &sum, 8);
    return f;
  };
  std::string first = good.substr(0, 64) + good.substr(H);
  first[8] = 1;
  WriteFile(name, rehash(first));
  ASSERT_EQ(load(*plan, b, 64, got0, gotD), CheckFileLoad::Loaded);
  EXPECT_EQ(back.checkedFrom, top);
  EXPECT_FALSE(back.figures);
  EXPECT_EQ(digitsOf(gotD), digitsOf(d));
  std::string second = good.substr(0, 72) + good.substr(H);
  second[8] = 2;
  WriteFile(name, rehash(second));
  ASSERT_EQ(load(*plan, b, 64, got0, gotD), CheckFileLoad::Loaded);
  EXPECT_EQ(back.checkedFrom, r.checkedFrom);
  EXPECT_FALSE(back.figures);
  EXPECT_EQ(back.chain.maxErr, 0.0f);
  EXPECT_EQ(digitsOf(gotD), digitsOf(d));
  for (char version : {char{0}, char{4}}) {
    std::string other = good;
    other[8] = version;
    WriteFile(name, rehash(other));
    EXPECT_TRUE(unusable(b, 64)) << int{version};
  }
  // Missing, or no regular file, is told apart from a damaged one.
  std::remove(name.c_str());
  EXPECT_EQ(load(*plan, b, 64, got0, gotD), CheckFileLoad::Missing);
  ASSERT_EQ(mkdir(name.c_str(), 0700), 0);
  EXPECT_TRUE(unusable(b, 64));
  ASSERT_EQ(rmdir(name.c_str()), 0);

  // One byte changed anywhere (every header field, both numbers, the hash), cut short,
  // or one byte more.
  std::vector<size_t> positions = {0,  8,  12, 16, 20, 24, 28, 32, 36, 40, 44,  48,  52,
                                   56, 63, 64, 68, 71, 72, 80, 88, 92, 96, 104, 112, 116, 119};
  for (size_t at : {H, H + D / 2, H + D, H + D + D / 3, H + 2 * D, good.size() - 1}) {
    positions.push_back(at);
  }
  for (size_t at : positions) {
    SCOPED_TRACE("byte " + std::to_string(at));
    std::string bad = good;
    bad[at] ^= 0x10;
    WriteFile(name, bad);
    EXPECT_TRUE(unusable(b, 64));
  }
  for (const std::string& bad : {good.substr(0, good.size() - 1), good + "x", std::string()}) {
    WriteFile(name, bad);
    EXPECT_TRUE(unusable(b, 64));
  }

  // With an intact hash: states out of order (d's boundary above V, the checkpoint's
  // state outside the block that ends at d's boundary, a V off the boundaries, a
  // checked-from step above the top or below the checkpoint's state), a digit no
  // normalisation leaves, a number 0.
  struct Order {
    uint32_t verified, boundary, state, checkedFrom;
  };
  for (const Order& o :
       {Order{4096, 4160, 4100, 9000}, Order{5504, 4160, 4160 - 64, 9000},
        Order{5504, 4160, 4161, 9000}, Order{5500, 4160, 4100, 9000},
        Order{5504, 4160, 4100, top + 1}, Order{5504, 4160, 4100, 4098}}) {
    CheckRecord w = r;
    w.verified = o.verified;
    w.boundary = o.boundary;
    w.state = o.state;
    w.checkedFrom = o.checkedFrom;
    ASSERT_TRUE(SaveCheckFile(name.c_str(), *plan, b, w, u0, d).written());
    EXPECT_TRUE(unusable(b, 64)) << o.verified << " " << o.boundary << " " << o.state << " "
                                 << o.checkedFrom;
  }
  // Error figures no chain has: beyond 0.5, negative, NaN, or higher at V than at the
  // checkpoint, whose state comes after it.
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE("figures " + std::to_string(c));
    CheckRecord w = r;
    if (c == 0) w.chain.normErr[1] = 0.75;
    if (c == 1) w.chainAtV.normErr[0] = -0.125;
    if (c == 2) w.chain.maxErr = NAN;
    if (c == 3) w.chainAtV.maxErr = 0.25f;
    ASSERT_TRUE(SaveCheckFile(name.c_str(), *plan, b, w, u0, d).written());
    EXPECT_TRUE(unusable(b, 64));
  }
  Number wide = NumberOf(*plan, 0.0), zero = NumberOf(*plan, 0.0);
  std::vector<int64_t> tooWide = x;
  tooWide[7] = b / 2 + 2;
  WriteNumber(*plan, ArrayOf(wide), tooWide);
  ASSERT_TRUE(SaveCheckFile(name.c_str(), *plan, b, r, u0, wide).written());
  EXPECT_TRUE(unusable(b, 64));
  ASSERT_TRUE(SaveCheckFile(name.c_str(), *plan, b, r, zero, d).written());
  EXPECT_TRUE(unusable(b, 64));
}

// A small base's normalisation leaves what is left of the wrapped carry in digits 2
// and m/2+2, past b/2 + 1 (6^65536+1, stopped and resumed, found its own check file
// unusable and went on with the steps before it unchecked): those two may hold up to
// the wrap bound, every other digit b/2 + 1.
TEST(CheckFile, TakesTheWrappedCarryOfASmallBase) {
  const std::string name = MakeScratchDir("check-file-small-base") + "/" + kCheckFile;
  const int32_t b = 6;
  const uint32_t m = 512;
  const uint32_t top = 9560;
  std::unique_ptr<CpuPlan> plan = CpuPlan::Create(m, PlanConfig{});
  const DigitBounds bounds = NormalizedDigitBounds(b, plan->layout());
  const int64_t wrap = static_cast<int64_t>(std::floor(bounds.wrap));
  ASSERT_GT(wrap, b / 2 + 2);
  CheckRecord r;
  r.blockLength = 64;
  r.verified = 5504;
  r.boundary = 4160;
  r.state = 4100;
  r.checkedFrom = 9000;
  struct Case {
    const char* what;
    uint32_t at;
    int64_t value;
    bool loaded;
  };
  const Case cases[] = {
      {"digit 2 past b/2 + 1", 2, b / 2 + 2, true},
      {"digit m/2+2 at the wrap bound", m / 2 + 2, -wrap, true},
      {"digit 2 past the wrap bound", 2, wrap + 1, false},
      {"digit m/2+2 past the wrap bound", m / 2 + 2, -wrap - 1, false},
      {"digit 3 past b/2 + 1", 3, b / 2 + 2, false},
      {"digit m/2+3 past b/2 + 1", m / 2 + 3, -(b / 2 + 2), false},
  };
  std::mt19937_64 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int64_t> x(m);
    for (int64_t& v : x) v = static_cast<int64_t>(rng() % b) - b / 2;
    x[c.at] = c.value;
    Number u0 = NumberOf(*plan, 2.0), d = NumberOf(*plan, 0.0), got0 = NumberOf(*plan, 0.0),
           gotD = NumberOf(*plan, 0.0);
    WriteNumber(*plan, ArrayOf(d), x);
    ASSERT_TRUE(SaveCheckFile(name.c_str(), *plan, b, r, u0, d).written());
    CheckRecord back;
    const CheckFileLoad load = LoadCheckFile(name.c_str(), *plan, b, 64, top, &back, got0, gotD);
    EXPECT_EQ(load, c.loaded ? CheckFileLoad::Loaded : CheckFileLoad::Unusable);
    if (c.loaded) {
      std::vector<int32_t> digits(m);
      plan->Digits(gotD, digits.data());
      EXPECT_EQ(digits[c.at], c.value);
    }
  }
}

// ---------------------------------------------------------------------------
// Pieces

TEST(FaultPlan, Grammar) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<FaultRule> rules;
  };
  const Case cases[] = {
      {"x@100", true, {{FaultTarget::Work, 100, 0, false}}},
      {"d@5+", true, {{FaultTarget::Product, 5, 0, true}}},
      {"product%4096,round@7", true,
       {{FaultTarget::Recomputed, 0, 4096, false}, {FaultTarget::Rounding, 7, 0, false}}},
      {"x%100000+", true, {{FaultTarget::Work, 0, 100000, true}}},
      {"x@4294967295", true, {{FaultTarget::Work, 4294967295u, 0, false}}},
      {"", false, {}},
      {"x", false, {}},
      {"x@", false, {}},
      {"x@0", false, {}},
      {"x@4294967296", false, {}},
      {"y@5", false, {}},
      {"x@5,", false, {}},
      {"x@5++", false, {}},
      {"x@-5", false, {}},
      {"x@ 5", false, {}},
      {"X@5", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FaultPlan plan;
    std::string why;
    EXPECT_EQ(ParseFaultPlan(c.text, &plan, &why),
              c.ok ? FaultPlanParse::Parsed : FaultPlanParse::Malformed);
    EXPECT_EQ(why.empty(), c.ok);
    ASSERT_EQ(plan.rules.size(), c.rules.size());
    for (size_t i = 0; i < c.rules.size(); ++i) {
      EXPECT_EQ(plan.rules[i].target, c.rules[i].target);
      EXPECT_EQ(plan.rules[i].step, c.rules[i].step);
      EXPECT_EQ(plan.rules[i].period, c.rules[i].period);
      EXPECT_EQ(plan.rules[i].persistent, c.rules[i].persistent);
    }
  }
}

// The steps a plan fires at, met from the top down and again after a rollback.
TEST(FaultPlan, FiresOnceUnlessOnEveryPass) {
  struct Case {
    const char* text;
    std::vector<uint32_t> firstPass, secondPass;  // over steps 100 ... 1
  };
  const Case cases[] = {
      {"x@50", {50}, {}},
      {"x@50+", {50}, {50}},
      {"x%30", {90, 60, 30}, {}},
      {"x%30+", {90, 60, 30}, {90, 60, 30}},
      {"d@50", {}, {}},  // another target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FaultPlan plan;
    std::string why;
    ASSERT_EQ(ParseFaultPlan(c.text, &plan, &why), FaultPlanParse::Parsed);
    FaultState state(plan);
    for (const std::vector<uint32_t>* want : {&c.firstPass, &c.secondPass}) {
      std::vector<uint32_t> got;
      for (uint32_t k = 100; k >= 1; --k) {
        if (state.Fires(FaultTarget::Work, k, uint64_t{k} + 1)) got.push_back(k);
      }
      EXPECT_EQ(got, *want);
    }
  }
  // A range fires once for the highest step of the rule in it.
  FaultPlan plan;
  std::string why;
  ASSERT_EQ(ParseFaultPlan("d%10", &plan, &why), FaultPlanParse::Parsed);
  FaultState state(plan);
  EXPECT_TRUE(state.Fires(FaultTarget::Product, 64, 128));   // 120
  EXPECT_TRUE(state.Fires(FaultTarget::Product, 0, 64));     // 60
  EXPECT_FALSE(state.Fires(FaultTarget::Product, 64, 128));  // after a rollback
  EXPECT_EQ(state.NextWorkStep(100), 0u);
}

// AddToDigit moves the one digit asked for by the amount asked for, the array staying
// one a normalisation can leave, in both layouts.
TEST(DigitEdit, MovesOneDigitByAWholeAmount) {
  for (uint32_t m : {64u, 4096u, 8192u}) {
    const int32_t b = 1000;
    std::unique_ptr<CpuPlan> plan = CpuPlan::Create(m, PlanConfig{});
    Number a = NumberOf(*plan, 0.0);
    std::mt19937_64 rng(m);
    std::vector<int64_t> x(m);
    for (int64_t& v : x) v = static_cast<int64_t>(rng() % b) - b / 2;
    WriteNumber(*plan, ArrayOf(a), x);
    plan->Reweight(a);
    for (uint32_t n : {0u, 1u, m / 2 - 1, m / 2, m / 2 + 3, m - 1, 1237u % m}) {
      for (int32_t amount : {1, -3}) {
        SCOPED_TRACE("m " + std::to_string(m) + " digit " + std::to_string(n));
        std::vector<int32_t> before(m), after(m);
        plan->Digits(a, before.data());
        plan->AddToDigit(a, n, amount);
        plan->Digits(a, after.data());
        for (uint32_t i = 0; i < m; ++i) {
          EXPECT_EQ(after[i], before[i] + (i == n ? amount : 0)) << i;
        }
        EXPECT_EQ(CheckWorkArray(ArrayOf(a), b, plan->layout()), WorkArrayFault::None);
      }
    }
  }
}

// SetDigits weights a number's digits into the array a normalisation leaves: the bits
// of the same number reweighted, in both layouts, spare elements zero.
TEST(DigitEdit, SetDigitsGivesTheNormalisationsBits) {
  for (uint32_t m : {64u, 4096u, 8192u}) {
    SCOPED_TRACE(m);
    const int32_t b = 1000;
    std::unique_ptr<CpuPlan> plan = CpuPlan::Create(m, PlanConfig{});
    Number a = NumberOf(*plan, 0.0), back = NumberOf(*plan, 0.0);
    std::mt19937_64 rng(m + 3);
    std::vector<int64_t> x(m);
    for (int64_t& v : x) v = static_cast<int64_t>(rng() % b) - b / 2;
    WriteNumber(*plan, ArrayOf(a), x);
    plan->Reweight(a);
    std::vector<int32_t> digits(m);
    plan->Digits(a, digits.data());
    std::memset(ArrayOf(back), 0x55, plan->workBytes());  // not zero before
    plan->SetDigits(back, digits.data());
    EXPECT_EQ(std::memcmp(ArrayOf(back), ArrayOf(a), plan->workBytes()), 0);
  }
}

// The Jacobi symbol of a plan's number is GMP's, in both layouts; every state of a
// test has symbol 1.
TEST(Jacobi, AgreesWithGmp) {
  for (uint32_t m : {64u, 2048u, 8192u}) {
    const int32_t b = 419000;
    std::unique_ptr<CpuPlan> plan = CpuPlan::Create(m, PlanConfig{});
    Number a = NumberOf(*plan, 0.0);
    Mpz n;
    mpz_ui_pow_ui(n.v, b, m);
    mpz_add_ui(n.v, n.v, 1);
    std::mt19937_64 rng(m + 1);
    int seen[3] = {0, 0, 0};
    for (int trial = 0; trial < 8; ++trial) {
      std::vector<int64_t> x(m);
      for (int64_t& v : x) v = static_cast<int64_t>(rng() % b) - b / 2;
      WriteNumber(*plan, ArrayOf(a), x);
      Mpz value;
      DigitsToMpz(value.v, x, b);
      const int want = mpz_jacobi(value.v, n.v);
      int symbol = 2;
      ASSERT_EQ(JacobiSymbol(*plan, a, b, &symbol), JacobiOutcome::Computed);
      EXPECT_EQ(symbol, want) << "m " << m << " trial " << trial;
      ++seen[want + 1];
    }
    EXPECT_GT(seen[0] + seen[2], 0);
  }
  // States of a test: 2^(E >> s) at a few s, written as balanced digits.
  const Candidate t{419000, 512};
  GmpTest gmp(t.b, t.m);
  std::unique_ptr<CpuPlan> plan = CpuPlan::Create(t.m, PlanConfig{});
  Number a = NumberOf(*plan, 0.0);
  for (uint32_t s : {9000u, 4096u, 1u}) {
    Mpz v;
    gmp.StateAt(s, v.v);
    std::vector<int64_t> x(t.m);
    Mpz q;
    mpz_set(q.v, v.v);
    for (uint32_t i = 0; i < t.m; ++i) x[i] = static_cast<int64_t>(mpz_fdiv_q_ui(q.v, q.v, t.b));
    WriteNumber(*plan, ArrayOf(a), x);
    int symbol = 2;
    ASSERT_EQ(JacobiSymbol(*plan, a, t.b, &symbol), JacobiOutcome::Computed);
    EXPECT_EQ(symbol, 1) << s;
  }
}

// ---------------------------------------------------------------------------
// The chain untouched

// The GMP agreement table's single-row candidates: with the check on and off, the same
// residue, the same error figure and the same lines, for either kernel set; and GMP's
// verdict.
struct Agreement {
  Candidate n;
  KernelSet set;
};

void PrintTo(const Agreement& a, std::ostream* os) {
  *os << Text(a.n) << " " << SetName(a.set);
}

class CheckOnAndOff : public CheckedTest, public ::testing::WithParamInterface<Agreement> {};

TEST_P(CheckOnAndOff, SameResidueFigureAndLines) {
  const Agreement& a = GetParam();
  if (a.n.m >= 1024 && SmallOnly()) GTEST_SKIP() << "large case";
  if (!RunsHere(a.set)) GTEST_SKIP() << "this processor does not run " << SetName(a.set);
  choice_.kernelSet = a.set;
  choice_.productCheck = true;
  const Call on = Run(a.n);
  choice_.productCheck = false;
  const Call off = Run(a.n);
  ASSERT_EQ(on.result.outcome, TestOutcome::Verdict);
  ASSERT_EQ(off.result.outcome, TestOutcome::Verdict);
  EXPECT_EQ(VerdictOf(on.result), GmpVerdict(a.n));
  EXPECT_EQ(VerdictOf(on.result), VerdictOf(off.result));
  EXPECT_EQ(on.result.err, off.result.err);
  const std::regex clock(R"(\(time = \d+:\d\d:\d\d\) \d\d:\d\d:\d\d)");
  EXPECT_EQ(std::regex_replace(on.out, clock, ""), std::regex_replace(off.out, clock, ""));
  EXPECT_EQ(on.err, off.err);
  EXPECT_EQ(on.result.rollbacks, 0u);
  EXPECT_GE(on.result.checksPassed, 1u);
  EXPECT_EQ(off.result.checksPassed, 0u);
}

std::vector<Agreement> AgreementCases() {
  const Candidate table[] = {
      {6, 32},        {30, 32},       {100014, 32},   {100016, 32},    {8000000, 32},
      {102, 64},      {100234, 64},   {10234, 64},    {100236, 64},    {120, 128},
      {100032, 128},  {10032, 128},   {1000000, 128}, {278, 256},      {5684328, 256},
      {584328, 256},  {5684330, 256}, {46, 512},      {4619000, 512},  {419000, 512},
      {4619002, 512}, {18, 1024},     {824, 1024},    {3752220, 1024}, {352220, 1024},
      {150, 2048},    {30000, 2048},  {366672, 2048}, {1000, 4096},    {2000, 4096},
  };
  std::vector<Agreement> cases;
  for (KernelSet set : AllKernelSets()) {
    for (const Candidate& n : table) cases.push_back({n, set});
  }
  return cases;
}

std::string AgreementName(const ::testing::TestParamInfo<Agreement>& info) {
  return std::to_string(info.param.n.b) + "_" + std::to_string(info.param.n.m) +
         "_" + SetName(info.param.set);
}

INSTANTIATE_TEST_SUITE_P(GmpTable, CheckOnAndOff, ::testing::ValuesIn(AgreementCases()),
                         AgreementName);

// The program's residue list with the check on and with PERVANEX_CHECK=0: the same
// output, every residue and error figure, and the same verif.txt; with it on, one
// "Error check" line after each verdict in the log and nothing else added.
TEST(ResidueList, SameOutputWithTheCheckOnAndOff) {
  const std::string limit = SmallOnly() ? "512" : "4096";
  std::string outputs[2], logs[2];
  for (int on = 0; on < 2; ++on) {
    const std::string dir = MakeScratchDir("residues");
    Launch how;
    how.dir = dir;
    how.args = {"-r"};
    how.env = {{"PERVANEX_RESIDUE_MAX_M", limit}, {"PERVANEX_CHECK", on ? "1" : "0"}};
    const RunResult r = ::Run(how);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::regex time(R"(\(time = \d+:\d\d:\d\d\) \d\d:\d\d:\d\d)");
    outputs[on] = std::regex_replace(r.out, time, "(time)");
    logs[on] = std::regex_replace(ReadFile(dir + "/" + kLogFile), time, "(time)");
  }
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_FALSE(Contains(logs[0], "Error check")) << logs[0];
  const std::regex checkLine(R"(Error check of \d+\^\d+\+1: \d+ checks passed, 0 rollbacks, )"
                             R"(largest product error 0\.\d{4}\n)");
  EXPECT_EQ(std::regex_replace(logs[1], checkLine, ""), logs[0]);
  EXPECT_NE(logs[1], logs[0]);
}

TEST(CheckVariable, OnlyZeroTurnsItOff) {
  struct Case {
    const char* value;
    bool on;
    const char* message;
  };
  const Case cases[] = {
      {"0", false, ""},
      {"1", true, ""},
      {"off", true, "PERVANEX_CHECK=off is neither 0 nor 1; the error check stays on.\n"},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string dir = MakeScratchDir("check-variable");
    Launch how;
    how.dir = dir;
    how.args = {"-q", "10234^64+1"};
    how.env = {{"PERVANEX_CHECK", c.value}};
    const RunResult r = ::Run(how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(Contains(ReadFile(dir + "/" + kLogFile), "Error check of 10234^64+1: "), c.on);
  }
  // A fault plan the grammar refuses is said and not injected.
  const std::string dir = MakeScratchDir("fault-variable");
  Launch how;
  how.dir = dir;
  how.args = {"-q", "10234^64+1"};
  how.env = {{"PERVANEX_FAULT", "x@"}};
  const RunResult r = ::Run(how);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.err, "PERVANEX_FAULT=x@: ")) << r.err;
  EXPECT_TRUE(Contains(ReadFile(dir + "/" + kLogFile), "0 rollbacks"));
}

}  // namespace
