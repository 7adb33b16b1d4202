// The fixed modes: the built-in test lists (-t, -r) with the residue test's exit status,
// the benchmark (-b) and the limit search (-l), their report files, their size caps
// from the environment, the menu entries that reach them, and memory that runs out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/plan.h"
#include "front/front.h"
#include "platform/stdio_console.h"
#include "prp/candidate.h"
#include "prp/engine_choice.h"
#include "prp/prp.h"
#include "tests/modes_util.h"
#include "tests/support/engine_setup.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

// The engine choice of a run without PERVANEX_SIMD and PERVANEX_THREADS.
EngineChoice Choice() {
  EngineChoice choice;
  StdioConsole console;
  choice.kernelSet = ChooseKernelSet(console);
  return choice;
}

std::string CapturedStdout() {
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// The engine's own run of the warm-up of a benchmark or limit trial: IntLog2(m) + 1
// squarings with the plain scale from the single digit b - 2. Calls step(maxErr) after
// each; stops when it returns false. Returns maxErr at the end.
float WarmUp(int32_t b, uint32_t m, const std::function<bool(float)>& step) {
  std::unique_ptr<Plan> plan = Plan::Create(m, PlanConfig{});
  Number array;
  if (plan == nullptr || plan->New(static_cast<double>(b - 2), &array) != Allocation::Made) {
    return -1.0f;
  }
  const double scale = 2.0 / static_cast<double>(m);
  for (uint32_t s = 0; s < IntLog2(m) + 1; ++s) {
    plan->Square(array);
    plan->Normalize(array, b, scale);
    plan->MergeNormErr();
    if (!step(plan->errors().maxErr)) break;
  }
  return plan->errors().maxErr;
}

// body in a forked child in dir whose address space may grow by only headroom bytes
// beyond what it holds at its start.
RunResult RunWithMemoryHeadroom(const std::string& dir, size_t headroom,
                                const std::function<int()>& body) {
  Launch how;
  how.dir = dir;
  return Run(how, [&] { return LimitAddressSpaceGrowth(headroom) ? body() : 126; });
}

}  // namespace

// ---- benchmark ----

TEST(BenchLine, UnitRule) {
  struct Case {
    double t;
    const char* time;
  };
  const Case kCases[] = {
      // Seconds from exactly 1.0 on.
      {1.0, "1 s/mul."},
      {2.5, "2.5 s/mul."},
      {123.456, "123 s/mul."},
      // Milliseconds from exactly 0.001 on; %.3g rounds 999.9999 up to 1e+03.
      {0.001, "1 ms/mul."},
      {0.0015, "1.5 ms/mul."},
      {0.9999999, "1e+03 ms/mul."},
      // Microseconds below that.
      {0.000999, "999 us/mul."},
      {3.1e-6, "3.1 us/mul."},
      {0.0, "0 us/mul."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.t);
    char line[160];
    FormatBenchLine(line, sizeof line, 5683936, 256, c.t, 0.25f, 1730);
    EXPECT_EQ(std::string(line),
              std::string("5683936^256+1\tTime: ") + c.time + "\tErr: 0.2500\t1730 digits\n");
  }
}

TEST(BenchLine, SignedBaseUnsignedExponent) {
  char line[160];
  FormatBenchLine(line, sizeof line, -2, 2147483648u, 1.0, 0.0f, 4294967295u);
  EXPECT_EQ(std::string(line),
            "-2^2147483648+1\tTime: 1 s/mul.\tErr: 0.0000\t4294967295 digits\n");
  // The error figure is widened from single precision before printing.
  FormatBenchLine(line, sizeof line, 2, 32, 1.0, 0.1f, 10);
  EXPECT_EQ(std::string(line), "2^32+1\tTime: 1 s/mul.\tErr: 0.1000\t10 digits\n");
}

TEST(Sizes, PublishedValues) {
  // First and last size of each rule.
  EXPECT_EQ(BenchBase(256), 5683936);
  EXPECT_EQ(BenchBase(2097152), 380742);
  EXPECT_EQ(DecimalLength(5683936, 256), 1730u);
  EXPECT_EQ(LimitStart(256), 9470000);
  EXPECT_EQ(LimitStart(2097152), 630000);
  EXPECT_EQ(LimitThreshold(0), 0.29f);
  EXPECT_FLOAT_EQ(LimitThreshold(13), 0.3116667f);
  for (uint32_t i = 0; i < 14; ++i) {
    const uint32_t m = uint32_t{256} << i;
    SCOPED_TRACE("m = " + std::to_string(m));
    EXPECT_EQ(BenchBase(m) % 2, 0);
    EXPECT_EQ(LimitStart(m) % 10000, 0);
    if (i > 0) {
      EXPECT_LT(BenchBase(m), BenchBase(m / 2));
      EXPECT_LE(LimitStart(m), LimitStart(m / 2));
      EXPECT_GT(LimitThreshold(i), LimitThreshold(i - 1));
    }
  }
}

TEST(SizeCap, FromEnvironment) {
  const char* name = "PERVANEX_MODES_TEST_SIZE_CAP";
  struct Case {
    const char* value;  // nullptr: unset
    uint32_t cap;
    bool reported;
  };
  const Case kCases[] = {
      {nullptr, kNoSizeCap, false},     {"", kNoSizeCap, false},
      {"4096", 4096, false},            {"0", 0, false},
      {"4294967295", 4294967295u, false},
      {"4294967296", kNoSizeCap, true}, {"99999999999999999999", kNoSizeCap, true},
      {"12x", kNoSizeCap, true},        {"-1", kNoSizeCap, true},
      {" 64", kNoSizeCap, true},        {"abc", kNoSizeCap, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    SetEnv(name, c.value);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SizeCapFromEnvironment(name), c.cap);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.reported) {
      EXPECT_EQ(err, std::string("Ignoring ") + name + " = '" + c.value +
                         "': not a decimal number of 32 bits.\n");
    } else {
      EXPECT_EQ(err, "");
    }
  }
  unsetenv(name);
}

TEST(ModeSizes, RunInOrderUpToTheCap) {
  const char* name = "PERVANEX_MODES_TEST_CAP";
  struct Case {
    const char* value;  // nullptr: unset
    uint32_t sizesRun;  // the first sizes run; the rest are skipped
    bool ignored;       // a malformed value, reported and ignored
  };
  const Case kCases[] = {{nullptr, 14, false}, {"2097152", 14, false}, {"2097151", 13, false},
                         {"512", 2, false},    {"300", 1, false},      {"255", 0, false},
                         {"0", 0, false},      {"x", 14, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    SetEnv(name, c.value);
    std::vector<uint32_t> run;
    testing::internal::CaptureStderr();
    ForEachModeSize(name, [&](uint32_t i, uint32_t m, uint32_t count) {
      EXPECT_EQ(m, uint32_t{256} << i);
      EXPECT_EQ(count, uint32_t{65536} >> i);
      run.push_back(i);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<uint32_t> want;
    std::string skipped;
    for (uint32_t i = 0; i < 14; ++i) {
      if (i < c.sizesRun) {
        want.push_back(i);
      } else {
        skipped += "Skipping m = " + std::to_string(256u << i) + ": above " + name + " = " +
                   c.value + ".\n";
      }
    }
    EXPECT_EQ(run, want);
    if (c.ignored) {
      EXPECT_EQ(err, std::string("Ignoring ") + name + " = '" + c.value +
                         "': not a decimal number of 32 bits.\n");
    } else {
      EXPECT_EQ(err, skipped);
    }
  }
  unsetenv(name);
}

TEST(Bench, ErrorCoversTheWarmUp) {
  for (uint32_t m : {256u, 4096u, 8192u}) {
    SCOPED_TRACE("m = " + std::to_string(m));
    const int32_t b = BenchBase(m);
    const float warmUp = WarmUp(b, m, [](float) { return true; });
    ASSERT_GT(warmUp, 0.0f);
    float err = -1.0f;
    EngineChoice choice = Choice();
    ASSERT_GE(BenchOne(b, m, 16, &err, &choice), 0.0);
    EXPECT_GE(err, warmUp);
    // A pure function of the arithmetic.
    float again = -1.0f;
    ASSERT_GE(BenchOne(b, m, 16, &again, &choice), 0.0);
    EXPECT_EQ(again, err);
  }
}

TEST(Bench, FullRunTwice) {
  // Every size once on the console and in the file, and the same error figures twice.
  const uint32_t maxM = SmallOnly() ? 1024 : kNoSizeCap;
  ClearSizeCaps();
  ScopedEnv cap(kBenchMaxMVariable, SmallOnly() ? "1024" : "");
  std::vector<std::string> errs[2];
  for (auto& e : errs) {
    const std::string dir = MakeScratchDir("bench");
    const RunResult r = RunProgram(dir, {"-b"});
    CheckBenchRun(r, ReadFile(dir + "/pervane.bench"), maxM, &e);
    if (maxM == kNoSizeCap) {
      EXPECT_EQ(e.size(), 14u);
      EXPECT_EQ(r.err, "");
    }
  }
  EXPECT_EQ(errs[0], errs[1]);
}

TEST(Bench, SizeCapLeavesOutLargerSizes) {
  ScopedEnv cap(kBenchMaxMVariable, "512");
  const std::string dir = MakeScratchDir("bench-cap");
  const RunResult r = RunProgram(dir, {"-b"});
  std::vector<std::string> errs;
  CheckBenchRun(r, ReadFile(dir + "/pervane.bench"), 512, &errs);
  EXPECT_EQ(errs.size(), 2u);
  EXPECT_TRUE(Contains(r.err, "Skipping m = 1024: above PERVANEX_BENCH_MAX_M = 512.\n")) << r.err;
  EXPECT_TRUE(Contains(r.err, "Skipping m = 2097152: above PERVANEX_BENCH_MAX_M = 512.\n"));
}

TEST(Bench, KernelsLineNamesTheSetAndThreadsThatRan) {
  // The set chosen (a forced set the processor lacks gives SSE3) and the threads asked
  // for, on the console and in the file, after the sizes; the size lines unchanged.
  struct Case {
    const char* simd;
    const char* threads;
    std::string line;
  };
  const std::string widest = SetName(DefaultKernelSet());
  const std::string avx512 = CpuHasAvx512() ? "avx512" : "sse3";
  const Case cases[] = {
      {"", "", "Kernels: " + widest + ", 1 thread\n"},
      {"sse3", "2", "Kernels: sse3, 2 threads\n"},
      {"avx512", "1", "Kernels: " + avx512 + ", 1 thread\n"},
      {"", "8", "Kernels: " + widest + ", 8 threads\n"},
  };
  ScopedEnv cap(kBenchMaxMVariable, "512");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.simd) + " on " + c.threads);
    ScopedEnv simd("PERVANEX_SIMD", c.simd);
    ScopedEnv threads("PERVANEX_THREADS", c.threads);
    const std::string dir = MakeScratchDir("bench-kernels");
    const RunResult r = RunProgram(dir, {"-b"});
    std::vector<std::string> errs;
    CheckBenchRun(r, ReadFile(dir + "/pervane.bench"), 512, &errs, c.line);
  }
}

TEST(Bench, UnwritableReportFileStillRunsOnTheConsole) {
  ScopedEnv cap(kBenchMaxMVariable, "512");
  const std::string dir = MakeScratchDir("bench-nofile");
  // A directory in the file's place cannot be opened for writing.
  ASSERT_EQ(mkdir((dir + "/pervane.bench").c_str(), 0755), 0);
  const RunResult r = RunProgram(dir, {"-b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.out, "Generalized Fermat Number Bench\n5683936^256+1\tTime: ")) << r.out;
  EXPECT_TRUE(Contains(r.out, "4616790^512+1\tTime: ")) << r.out;
  EXPECT_FALSE(Contains(r.err, "pervane.bench")) << r.err;
}

// ---- limit search ----

TEST(Limits, ThresholdMetExactlyPasses) {
  const int32_t b = 5985000;
  const uint32_t m = 256;
  const uint32_t count = 256;
  EngineChoice choice = Choice();
  const float e = LimitOne(b, m, count, 1.0f, &choice);
  ASSERT_GT(e, 0.0f);

  // The threshold equal to the trial's error: the trial runs to its end and passes,
  // and a search whose first candidate it is reports no failure.
  EXPECT_EQ(LimitOne(b, m, count, e, &choice), e);
  testing::internal::CaptureStdout();
  LimitResult r = SearchLimit(m, count, b + 5000, e, &choice);
  CapturedStdout();
  EXPECT_EQ(r.bound, b);
  EXPECT_EQ(r.boundErr, e);
  EXPECT_EQ(r.lastFailed, 0);
  EXPECT_EQ(r.lastFailedErr, 0.0f);
  EXPECT_EQ(r.lastAbove499, 0);
  EXPECT_FALSE(r.outOfMemory);
  char first[160], second[160];
  FormatLimitLines(first, second, sizeof first, m, b + 5000, r);
  EXPECT_EQ(std::string(second), "  Starting b = 5990000, Err b = 0, Err = 0.0000, 5 Err b = 0\n");

  // Just below it the same candidate fails, and the bound found further down has the
  // last failure as its neighbour above.
  const float below = std::nextafter(e, 0.0f);
  testing::internal::CaptureStdout();
  r = SearchLimit(m, count, b + 5000, below, &choice);
  CapturedStdout();
  EXPECT_LT(r.bound, b);
  EXPECT_GE(r.bound, kLowestLimitCandidate);
  EXPECT_EQ(r.lastFailed, r.bound + 5000);
  EXPECT_GT(r.lastFailedErr, below);
  EXPECT_LE(r.boundErr, below);
}

TEST(Limits, FailingTrialStopsAtItsFirstExcess) {
  const int32_t b = BenchBase(256);
  // The first warm-up error above 0 is what a trial with threshold 0 returns: it is
  // abandoned there, not run to its end (whose figure is larger).
  float firstExcess = 0.0f;
  WarmUp(b, 256, [&](float err) {
    firstExcess = err;
    return err <= 0.0f;
  });
  ASSERT_GT(firstExcess, 0.0f);
  EngineChoice choice = Choice();
  EXPECT_EQ(LimitOne(b, 256, 65536, 0.0f, &choice), firstExcess);
  EXPECT_GT(LimitOne(b, 256, 64, 1.0f, &choice), firstExcess);
}

TEST(Limits, SearchStopsAtTheLowestCandidate) {
  // No trial can pass a negative threshold: the walk ends at 5000, not below.
  EngineChoice choice = Choice();
  testing::internal::CaptureStdout();
  const LimitResult r = SearchLimit(256, 64, 20000, -1.0f, &choice);
  const std::string out = CapturedStdout();
  EXPECT_EQ(out,
            " Checking limit for m = 256.  Testing b = 15000\r"
            " Checking limit for m = 256.  Testing b = 10000\r"
            " Checking limit for m = 256.  Testing b = 5000\r");
  EXPECT_EQ(r.bound, 0);
  EXPECT_EQ(r.lastFailed, kLowestLimitCandidate);
  EXPECT_FALSE(r.outOfMemory);
  char first[160], second[160];
  FormatLimitLines(first, second, sizeof first, 256, 20000, r);
  EXPECT_EQ(std::string(first), "No upper bound for m = 256: every b from 15000 down to 5000 fails.\n");
  EXPECT_TRUE(Contains(second, "  Starting b = 20000, Err b = 5000, Err = ")) << second;
}

TEST(Limits, ResultLines) {
  LimitResult r;
  r.bound = 5985000;
  r.boundErr = 0.28125f;
  r.lastFailed = 5990000;
  r.lastFailedErr = 0.3125f;
  r.lastAbove499 = 8085000;
  char first[160], second[160];
  FormatLimitLines(first, second, sizeof first, 256, 9470000, r);
  EXPECT_EQ(std::string(first), "The upper bound m = 256, b = 5985000, Err = 0.2812\n");
  EXPECT_EQ(std::string(second),
            "  Starting b = 9470000, Err b = 5990000, Err = 0.3125, 5 Err b = 8085000\n");
}

TEST(Limits, ShortRun) {
  // The first two sizes: progress from 9465000 down, the two result lines per size on
  // the console and, without the progress lines, in the file.
  if (SmallOnly()) GTEST_SKIP() << "walks hundreds of candidates";
  ScopedEnv cap(kLimitsMaxMVariable, "512");
  const std::string dir = MakeScratchDir("limits");
  const RunResult r = RunProgram(dir, {"-l"});
  EXPECT_TRUE(Contains(r.out, "Generalized Fermat Number b Limits\n"
                              " Checking limit for m = 256.  Testing b = 9465000\r"
                              " Checking limit for m = 256.  Testing b = 9460000\r"
                              " Checking limit for m = 256.  Testing b = 9455000\r"));
  CheckLimitsRun(r, ReadFile(dir + "/pervane.limits"), 512);
  EXPECT_TRUE(Contains(r.err, "Skipping m = 1024: above PERVANEX_LIMITS_MAX_M = 512.\n"));
}

// ---- memory that cannot be obtained ----

TEST(OutOfMemory, TrialsReportAndReturn) {
  if (SmallOnly()) GTEST_SKIP() << "an address-space limit does not suit the sanitizers";
  const std::string dir = MakeScratchDir("nomem");
  const int32_t b = BenchBase(2097152);
  // Too little for the work array of 2^21 (16 MB): the benchmark's trial, the limit
  // trial and the search of that size return without a crash.
  RunResult r = RunWithMemoryHeadroom(dir, 2 << 20, [&] {
    float err = 0.0f;
    EngineChoice choice = Choice();
    return BenchOne(b, 2097152, 8, &err, &choice) < 0.0 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Cannot bench 380742^2097152+1.  Out of memory for the work array.\n");
  r = RunWithMemoryHeadroom(dir, 2 << 20, [] {
    EngineChoice choice = Choice();
    return LimitOne(625000, 2097152, 8, 1.0f, &choice) < 0.0f ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "\nCannot check 625000^2097152+1.  Out of memory for the work array.\n");
  r = RunWithMemoryHeadroom(dir, 2 << 20, [] {
    EngineChoice choice = Choice();
    const LimitResult result = SearchLimit(2097152, 8, 630000, 1.0f, &choice);
    return result.outOfMemory && result.bound == 0 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);

  // Room for the work array and the row twiddles but not for the 8 MB of digits.
  const Layout layout = DefaultLayout(2097152);
  const uint32_t rowLength = layout.rowLength, rowCount = layout.rowCount;
  const size_t workBytes = size_t{rowLength + 4} * rowCount * 16;
  const size_t twiddleBytes = size_t{rowCount} * (rowLength / 16 + 16) * 16;
  r = RunWithMemoryHeadroom(dir, workBytes + twiddleBytes + (3 << 20), [&] {
    float err = 0.0f;
    EngineChoice choice = Choice();
    return BenchOne(b, 2097152, 1, &err, &choice) < 0.0 ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "Cannot bench 380742^2097152+1.  Out of memory for the result digits.\n");
}

// A test of 2^22 under address-space limits from far too little to enough (as
// "ulimit -v" sets them): every run either says which memory it could not get and
// ends with status 0, or starts its steps; none aborts. The limits cross the error
// check's own arrays, whose allocation once threw.
TEST(OutOfMemory, TestOfTheLargestSizeNeverAborts) {
  if (SmallOnly()) GTEST_SKIP() << "an address-space limit does not suit the sanitizers";
  const std::string dir = MakeScratchDir("nomem-test");
  std::map<std::string, int> outcomes;
  for (size_t mb = 40; mb <= 320; mb += 10) {
    SCOPED_TRACE(std::to_string(mb) + " MB");
    Launch how{.dir = dir, .defaultSignals = true};
    Running run = Start(how, [mb] {
      const rlimit limit{mb << 20, mb << 20};
      if (setrlimit(RLIMIT_AS, &limit) != 0) return 126;
      ExecProgram({"-q", "100^4194304+1"});
    });
    WaitUntil(&run, [&] { return Contains(OutputOf(run), " steps to go "); });
    if (!run.ended && Contains(OutputOf(run), " steps to go ")) Signal(&run, SIGKILL);
    const int status = WaitForEnd(&run);
    const std::string err = ErrorsOf(run);
    if (status == 128 + SIGKILL) {
      ++outcomes["started"];
    } else {
      EXPECT_EQ(status, 0) << err;
      const std::string said = "Cannot test 100^4194304+1.  Out of memory for the ";
      const size_t at = err.find(said);
      ASSERT_NE(at, std::string::npos) << err;
      ++outcomes[err.substr(at + said.size(), err.find('.', at + said.size()) - at - said.size())];
    }
    std::remove((dir + "/pervane.ckpt").c_str());
    std::remove((dir + "/pervane.check").c_str());
  }
  EXPECT_GT(outcomes["started"], 0);
  EXPECT_GT(outcomes["error check"], 0);
  EXPECT_GT(outcomes["work array"], 0);
}

TEST(OutOfMemory, BenchGoesOnWithTheSizesThatFit) {
  if (SmallOnly()) GTEST_SKIP() << "an address-space limit does not suit the sanitizers";
  ClearSizeCaps();
  const std::string dir = MakeScratchDir("nomem-bench");
  const RunResult r = RunWithMemoryHeadroom(dir, 2 << 20, [] {
    EngineChoice choice = Choice();
    RunBench(&choice);
    return 0;
  });
  EXPECT_EQ(r.status, 0);
  const std::string& out = r.out;
  const std::string& err = r.err;
  EXPECT_EQ(out, ReadFile(dir + "/pervane.bench"));
  EXPECT_TRUE(Contains(out, "Generalized Fermat Number Bench\n5683936^256+1\tTime: ")) << out;
  EXPECT_TRUE(Contains(err, "Cannot bench 380742^2097152+1.  Out of memory for the work array.\n"))
      << err;
  // One line per size that got its memory, one message per size that did not; the
  // header and the kernels line.
  const auto lines = std::count(out.begin(), out.end(), '\n');
  size_t messages = 0;
  for (size_t at = 0; (at = err.find("Cannot bench", at)) != std::string::npos; ++at) ++messages;
  EXPECT_EQ(static_cast<size_t>(lines - 2) + messages, 14u) << out << err;
  EXPECT_TRUE(out.ends_with(DefaultKernelsLine())) << out;
}

// ---- the built-in lists ----

TEST(ResidueTest, KnownResiduesUpTo16384) {
  // The CI form of the self-check: both layouts, every entry up to m = 16384.
  const uint32_t maxM = SmallOnly() ? 1024 : 16384;
  ScopedEnv cap(kResidueMaxMVariable, std::to_string(maxM));
  const RunResult r = RunProgram(MakeScratchDir("residue"), {"-r"});
  CheckResidueRun(r, maxM);
  EXPECT_TRUE(Contains(r.err, "Skipping 177444^32768+1: m is above PERVANEX_RESIDUE_MAX_M = " +
                                  std::to_string(maxM) + ".\n"))
      << r.err;
}

TEST(ResidueTest, PublishedResiduesAgreeWithGmp) {
  for (const KnownResidue& e : kKnownResidues) {
    if (e.m > (SmallOnly() ? 512u : 2048u)) continue;
    SCOPED_TRACE(CandidateText(e.b, e.m));
    std::string residue;
    EXPECT_FALSE(GmpPrp(e.b, e.m, &residue));
    EXPECT_EQ(residue, e.residue);
  }
  // The labels: lambda >= 53 for entries 10, 11 and 13 only.
  for (const KnownResidue& e : kKnownResidues) {
    SCOPED_TRACE(CandidateText(e.b, e.m));
    EXPECT_EQ(Lambda(e.b, e.m) >= 53.0, e.probableComposite);
  }
}

TEST(ResidueTest, MismatchSetsTheExitStatus) {
  const ScratchWorkingDir here("mismatch");
  testing::internal::CaptureStdout();
  EngineChoice choice = Choice();
  StdioConsole console;
  const TestResult wrong = TestGfn(10234, 64, "0123456789abcdef", &choice, console);
  // A probable prime where a residue is expected is no match either.
  const TestResult prime = TestGfn(100014, 32, "e99e17786d3bacc2", &choice, console);
  const TestResult right = TestGfn(10234, 64, "e99e17786d3bacc2", &choice, console);
  std::string out = CapturedStdout();
  EXPECT_TRUE(Contains(out, "\r10234^64+1 is composite. (RES=e99e17786d3bacc2)\n"
                            "  (257 digits) (err = 0.0000) (time = 0:00:00) "))
      << out;
  EXPECT_TRUE(Contains(out, "Expected residue [0123456789abcdef] does not match actual residue "
                            "[e99e17786d3bacc2]\n"))
      << out;
  EXPECT_TRUE(Contains(out, "Expected residue [e99e17786d3bacc2] does not match actual residue "
                            "[0000000000000000]\n"))
      << out;
  // Each test returns whether its residue matched.
  EXPECT_EQ(wrong.outcome, TestOutcome::Verdict);
  EXPECT_FALSE(wrong.residueMatched);
  EXPECT_STREQ(wrong.residue, "e99e17786d3bacc2");
  EXPECT_EQ(prime.outcome, TestOutcome::Verdict);
  EXPECT_TRUE(prime.probablePrime);
  EXPECT_FALSE(prime.residueMatched);
  EXPECT_STREQ(prime.residue, "0000000000000000");
  EXPECT_EQ(right.outcome, TestOutcome::Verdict);
  EXPECT_TRUE(right.residueMatched);

  // A residue list counts its mismatches, the status of -r and the menu's entry 3.
  const ResidueEntry entries[] = {
      {10234, 64, "0123456789abcdef"}, {100014, 32, "e99e17786d3bacc2"},
      {10234, 64, "e99e17786d3bacc2"}};
  testing::internal::CaptureStdout();
  const ResidueRun run = RunResidueEntries(entries, std::size(entries), &choice);
  EXPECT_EQ(run.mismatches, 2u);
  EXPECT_FALSE(run.ended.has_value());
  out = CapturedStdout();
  EXPECT_TRUE(Contains(out, "Testing 10234^64+1...\r\rTesting 10234^64+1...  851 steps to go "))
      << out;
  EXPECT_TRUE(Contains(out, "Expected residue [0123456789abcdef] does not match actual residue "
                            "[e99e17786d3bacc2]\n"))
      << out;

  // The residue test's status is its own entries' alone: the mismatches of the tests
  // before it in this process do not reach it; from the command line and the menu.
  ScopedEnv cap(kResidueMaxMVariable, "64");
  char name[] = "pervanex";
  char option[] = "-r";
  char* argv[] = {name, option, nullptr};
  testing::internal::CaptureStdout();
  EXPECT_EQ(PervanexMain(2, argv), ExitOk);
  out = CapturedStdout();
  EXPECT_TRUE(Contains(out, "\r10234^64+1 is composite. (RES=e99e17786d3bacc2)\n")) << out;
  EXPECT_FALSE(Contains(out, "Expected residue")) << out;

  WriteFile("answers", "3\n");
  ASSERT_NE(std::freopen("answers", "r", stdin), nullptr);
  char* menuArgv[] = {name, nullptr};
  testing::internal::CaptureStdout();
  EXPECT_EQ(PervanexMain(1, menuArgv), ExitOk);
  out = CapturedStdout();
  EXPECT_TRUE(Contains(out, "  5. normal\nTesting 10234^64+1...\r")) << out;
  EXPECT_TRUE(Contains(out, "\r10234^64+1 is composite. (RES=e99e17786d3bacc2)\n")) << out;
}

TEST(TestList, ProbablePrimesUpTo4096Twice) {
  // Entries 1 to 8 (the single-pass layout); a second run appends them again.
  const uint32_t maxM = SmallOnly() ? 512 : 4096;
  ScopedEnv cap(kTestMaxMVariable, std::to_string(maxM));
  const std::string dir = MakeScratchDir("test-list");
  RunResult r = RunProgram(dir, {"-t"});
  CheckTestListRun(r, ReadFile(dir + "/" + kVerifFile), maxM, 1);
  EXPECT_TRUE(Contains(r.err, "Skipping 2030234^8192+1: m is above PERVANEX_TEST_MAX_M = " +
                                  std::to_string(maxM) + ".\n"))
      << r.err;
  r = RunProgram(dir, {"-t"});
  CheckTestListRun(r, ReadFile(dir + "/" + kVerifFile), maxM, 2);
}

TEST(TestList, EntriesAreProbablePrimesByGmp) {
  // Direct big-integer arithmetic up to m = 2048 (4096 alone takes GMP a minute).
  for (const KnownPrime& e : kKnownPrimes) {
    if (e.m > (SmallOnly() ? 512u : 2048u)) continue;
    SCOPED_TRACE(CandidateText(e.b, e.m));
    EXPECT_TRUE(GmpPrp(e.b, e.m, nullptr));
  }
}

// ---- the menu ----

TEST(Menu, EntriesOneToFourReachTheModes) {
  ScopedEnv bench(kBenchMaxMVariable, "256");
  ScopedEnv test(kTestMaxMVariable, "32");
  ScopedEnv residue(kResidueMaxMVariable, "64");
  ScopedEnv limits(kLimitsMaxMVariable, "256");
  struct Case {
    const char* answer;
    const char* outPart;
  };
  const Case kCases[] = {
      {"1\n", "  5. normal\nGeneralized Fermat Number Bench\n5683936^256+1\tTime: "},
      {"2\n", "  5. normal\nTesting 100014^32+1...\r"},
      {"3\n", "  5. normal\nTesting 10234^64+1...\r"},
      {"4\n", "  5. normal\nGeneralized Fermat Number b Limits\n"
              " Checking limit for m = 256.  Testing b = 9465000\r"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.answer);
    const std::string dir = MakeScratchDir("menu-mode");
    const RunResult r = RunProgram(dir, {}, c.answer);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, c.outPart)) << r.out;
    EXPECT_FALSE(Contains(r.out, "N: ")) << r.out;
  }
  // What each mode leaves behind.
  const std::string dir = MakeScratchDir("menu-files");
  RunProgram(dir, {}, "1\n");
  EXPECT_TRUE(Contains(ReadFile(dir + "/pervane.bench"), "5683936^256+1\tTime: "));
  RunProgram(dir, {}, "2\n");
  EXPECT_EQ(ReadFile(dir + "/" + kVerifFile), "100014^32+1\n");
  RunProgram(dir, {}, "3\n");
  EXPECT_TRUE(Contains(ReadFile(dir + "/" + kLogFile), "10234^64+1 is composite. (RES=e99e17786d3bacc2)"));
  RunProgram(dir, {}, "4\n");
  EXPECT_TRUE(Contains(ReadFile(dir + "/pervane.limits"), "The upper bound m = 256, b = "));
}
