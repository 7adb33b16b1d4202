// The checkpoint file: its bytes, its atomic replacement, the reader's refusals and
// resumes (in this process and through the program), the resumed time figure, and
// the checkpoint that the round-off guard leaves behind.
#include <dirent.h>
#include <gmp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/plan.h"
#include "platform/platform.h"
#include "platform/stdio_console.h"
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

// bytes in a host array, as a plan's download holds an array.
HostArray HostBytes(const std::string& bytes) {
  HostArray host;
  EXPECT_EQ(HostArray::Make(bytes.size(), &host), Allocation::Made);
  if (!host.empty()) std::memcpy(host.data(), bytes.data(), bytes.size());
  return host;
}

// The array of a new number of plan holding seed, as a download gives it.
HostArray SeededArray(Plan& plan, double seed) {
  Number x;
  HostArray host;
  EXPECT_EQ(plan.New(seed, &x), Allocation::Made);
  EXPECT_EQ(plan.Download(x, &host), Allocation::Made);
  return host;
}

std::string BytesOf(const HostArray& host) {
  return std::string(reinterpret_cast<const char*>(host.data()), host.bytes());
}

}  // namespace

namespace {

constexpr const char* kTag = kCheckpointTag;
const std::string kVersionMessage =
    "\nThe checkpoint version doesn't match current test.  Current test will be restarted\n";
const std::string kTestMessage =
    "\nThe checkpoint doesn't match current test.  Current test will be restarted\n";

using Fields = CheckpointFields;

uint32_t InitialStepByGmp(uint32_t b, uint32_t m) {
  mpz_t e;
  mpz_init(e);
  mpz_ui_pow_ui(e, b, m);
  const uint32_t step = static_cast<uint32_t>(mpz_sizeinbase(e, 2) - 2);
  mpz_clear(e);
  return step;
}

std::string ReadCheckpoint(const std::string& dir) { return ReadFile(dir + "/pervane.ckpt"); }

// A scratch directory that is also the working directory while the test runs, for
// the routines that write "pervane.ckpt" where they stand.
class CheckpointFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchDir("checkpoint");
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    home_ = here;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(home_.c_str()), 0); }
  std::string dir_;
  std::string home_;
};

std::string PatternBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// A work array of m with element n's two doubles replaced.
std::string WithElement(std::string array, size_t n, double z0, double z1) {
  std::memcpy(array.data() + 16 * n, &z0, 8);
  std::memcpy(array.data() + 16 * n + 8, &z1, 8);
  return array;
}

// The array as the loader hands it on: the four spare elements of its one row zeroed.
std::string SparesCleared(std::string array, uint32_t rowLength) {
  std::memset(array.data() + 16 * rowLength, 0, 64);
  return array;
}

// What the loader may accept: balanced integral digits, not all zero.
bool Plausible(const std::string& array, int64_t b, uint32_t m) {
  const DecodedArray d = DecodeWorkArray(array, b, m);
  bool zero = true;
  for (int64_t digit : d.digits) zero = zero && digit == 0;
  return d.finite && d.integral && d.balanced && !zero;
}

// The temporary a save in this process uses for name.
std::string OwnTemporary(const std::string& name) {
  return name + "." + std::to_string(getpid()) + ".new";
}

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(CheckpointFile, SaveWritesTheFormatByteForByte) {
  struct SizeCase { int32_t b; uint32_t m; uint32_t step; size_t fileBytes; };
  constexpr SizeCase kCases[] = {
      {100014, 32, 17, 367},         // one row of 16 elements and four spare ones
      {10234, 64, 851, 623},         // 32 + 4 elements
      {-2, 4096, 4096, 32879},       // 2048 + 4 elements; b stored as its 32-bit pattern
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(CandidateText(c.b, c.m));
    std::unique_ptr<Plan> plan = Plan::Create(c.m, PlanConfig{});
    const std::string pattern = PatternBytes(plan->workBytes(), c.m);
    const HostArray array = HostBytes(pattern);
    const int64_t startTime = NowSeconds() - 1000;
    ASSERT_TRUE(SaveCheckpoint(c.b, c.m, c.step, array, startTime).written());

    const std::string file = ReadFile("pervane.ckpt");
    ASSERT_EQ(file.size(), c.fileBytes);
    // elapsed is the clock at the save less startTime: at least the 1000 seconds given.
    const int64_t elapsed = static_cast<int64_t>(GetLe(file, file.size() - 8, 8));
    EXPECT_GE(elapsed, 1000);
    EXPECT_LT(elapsed, 1000 + 3600);
    Fields want;
    want.b = c.b;
    want.m = c.m;
    want.step = c.step;
    want.array = pattern;
    want.elapsed = elapsed;
    EXPECT_TRUE(file == AssembleCheckpoint(want));
    EXPECT_FALSE(FileExists(OwnTemporary("pervane.ckpt")));
  }
}

// Each fault makes one step of the replacement fail; the previous checkpoint must stay
// whole and no temporary may be left (except where the fault itself is that name).
TEST_F(CheckpointFile, FailedSaveKeepsThePreviousCheckpoint) {
  enum Fault { TemporaryIsADirectory, FileSizeLimit, TargetIsADirectory };
  // The error is the failing call's: the exclusive creation, the write, the rename.
  struct FaultCase { const char* what; Fault fault; int error; };
  constexpr FaultCase kCases[] = {
      {"temporary name taken by a directory", TemporaryIsADirectory, EEXIST},
      {"write fails (file size limit)", FileSizeLimit, EFBIG},
      {"rename fails (target is a directory)", TargetIsADirectory, EISDIR},
  };
  std::unique_ptr<Plan> plan = Plan::Create(4096, PlanConfig{});
  const HostArray array = SeededArray(*plan, 2.0);
  const std::string temporary = OwnTemporary("pervane.ckpt");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::system(("rm -rf " + dir_ + "/pervane.ckpt " + dir_ + "/" + temporary).c_str());
    const std::string old = AssembleCheckpoint(Fields{.b = 285064, .m = 4096, .step = 8192,
                                            .array = PatternBytes(32832, 7), .elapsed = 77});
    if (c.fault == TargetIsADirectory) {
      ASSERT_EQ(mkdir("pervane.ckpt", 0755), 0);
      WriteFile("pervane.ckpt/keep", old);
    } else {
      WriteFile("pervane.ckpt", old);
    }
    if (c.fault == TemporaryIsADirectory) {
      ASSERT_EQ(mkdir(temporary.c_str(), 0755), 0);
    }

    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    auto savedSignal = signal(SIGXFSZ, SIG_IGN);
    if (c.fault == FileSizeLimit) {
      struct rlimit small = saved;
      small.rlim_cur = 4096;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    const FileWrite save =
        SaveCheckpoint(285064, 4096, 4096, array, NowSeconds());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedSignal);
    EXPECT_EQ(save.outcome, WriteOutcome::Failed);
    EXPECT_EQ(save.error, c.error) << std::strerror(save.error);

    if (c.fault == TargetIsADirectory) {
      EXPECT_TRUE(ReadFile("pervane.ckpt/keep") == old);
    } else {
      EXPECT_TRUE(ReadFile("pervane.ckpt") == old);
    }
    struct stat st;
    if (c.fault == TemporaryIsADirectory) {
      EXPECT_TRUE(stat(temporary.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    } else {
      EXPECT_FALSE(FileExists(temporary));
    }
  }
}

// A temporary left by a killed process is replaced; a link planted under the
// temporary's name is removed, never written through.
TEST_F(CheckpointFile, SaveReplacesAStaleTemporaryAndNeverFollowsALink) {
  std::unique_ptr<Plan> plan = Plan::Create(64, PlanConfig{});
  const HostArray array = SeededArray(*plan, 2.0);
  WriteFile("victim", "precious");
  const std::string temporary = OwnTemporary("pervane.ckpt");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "stale temporary" : "planted link");
    std::remove(temporary.c_str());
    if (round == 0) {
      WriteFile(temporary, "torn");
    } else {
      ASSERT_EQ(symlink((dir_ + "/victim").c_str(), temporary.c_str()), 0);
    }
    EXPECT_TRUE(SaveCheckpoint(10234, 64, 851, array, NowSeconds()).written());
    EXPECT_EQ(ReadFile("pervane.ckpt").size(), 623u);
    EXPECT_FALSE(FileExists(temporary));
    EXPECT_EQ(ReadFile("victim"), "precious");
  }
}

TEST_F(CheckpointFile, ReplaceStateFileWritesThePiecesInOrder) {
  WriteFile("pervane.ini", "3\n");
  const StatePiece pieces[] = {{"12", 2}, {"", 0}, {"\n", 1}};
  EXPECT_TRUE(ReplaceStateFile("pervane.ini", pieces, 3).written());
  EXPECT_EQ(ReadFile("pervane.ini"), "12\n");
  EXPECT_FALSE(FileExists(OwnTemporary("pervane.ini")));
  ASSERT_EQ(mkdir("blocked", 0755), 0);
  ASSERT_EQ(mkdir("blocked/x", 0755), 0);
  const FileWrite blocked = ReplaceStateFile("blocked", pieces, 3);
  EXPECT_EQ(blocked.outcome, WriteOutcome::Failed);
  EXPECT_EQ(blocked.error, EISDIR);
  EXPECT_FALSE(FileExists(OwnTemporary("blocked")));
}

// ---------------------------------------------------------------------------
// Reading, in this process

struct LoadOutcome {
  CheckpointLoad result = CheckpointLoad::OfAnotherBuild;
  std::string out;
  std::string err;
  bool untouched = false;  // array, step and startTime as they were
  std::string array;
  uint32_t step = 0;
  int64_t startTime = 0;
  bool closed = false;
};

// Feeds bytes to LoadCheckpoint as the test of b^m+1 would, with a host array of
// workBytes of its layout, the caller's step holding the candidate's initial step and
// the start time set to a marker; its console's streams kept.
LoadOutcome Load(const std::string& bytes, int32_t b, uint32_t m) {
  const size_t workBytes = WorkBytes(DefaultLayout(m));
  WriteFile("load.ckpt", bytes);
  HostArray array = HostBytes(PatternBytes(workBytes, 99));
  const std::string before = BytesOf(array);
  const uint32_t initial = InitialStepByGmp(static_cast<uint32_t>(b), m);
  uint32_t step = initial;
  const int64_t startTime = 1'700'000'000;
  int64_t start = startTime;
  const int descriptors = OpenDescriptors();
  FILE* file = std::fopen("load.ckpt", "rb");
  LoadOutcome out;
  TextConsole console;
  out.result = LoadCheckpoint(b, m, &array, workBytes, &start, &step, file, console);
  out.out = console.out;
  out.err = console.err;
  out.closed = OpenDescriptors() == descriptors;
  out.array = BytesOf(array);
  out.untouched = out.array == before && step == initial && start == startTime;
  out.step = step;
  out.startTime = start;
  return out;
}

TEST_F(CheckpointFile, RefusedFilesLeaveTheTestUntouched) {
  Fields valid;
  valid.array = EngineStateAfter(10234, 64, 500);  // workBytes 576
  const std::string good = AssembleCheckpoint(valid);
  ASSERT_EQ(Load(good, 10234, 64).result, CheckpointLoad::Resumed);
  double z[2];
  std::memcpy(z, valid.array.data(), 16);  // element 0: (a_32, a_0), unturned
  ASSERT_EQ(good.size(), 623u);
  auto with = [&](auto change) {
    Fields f = valid;
    change(f);
    return AssembleCheckpoint(f);
  };
  struct RefusalCase { const char* what; std::string bytes; const std::string* message; };
  const RefusalCase kCases[] = {
      {"empty file", "", &kVersionMessage},
      {"3 bytes", good.substr(0, 3), &kVersionMessage},
      {"version 222", with([](Fields& f) { f.version = 222; }), &kVersionMessage},
      {"version 0", with([](Fields& f) { f.version = 0; }), &kVersionMessage},
      {"ends inside the tag length", good.substr(0, 6), &kTestMessage},
      {"ends after the tag length", good.substr(0, 8), &kTestMessage},
      {"ends inside the tag", good.substr(0, 20), &kTestMessage},
      {"ends inside another build's tag", with([](Fields& f) { f.tag = "x86 - 32-bit - SSE2"; })
                                              .substr(0, 20),
       &kTestMessage},
      {"ends after the tag", good.substr(0, 27), &kTestMessage},
      {"ends inside m", good.substr(0, 33), &kTestMessage},
      {"ends inside the step", good.substr(0, 37), &kTestMessage},
      {"another b", with([](Fields& f) { f.b = 10236; }), &kTestMessage},
      {"b negated", with([](Fields& f) { f.b = -10234; }), &kTestMessage},
      {"another m", with([](Fields& f) { f.m = 128; }), &kTestMessage},
      {"step 0", with([](Fields& f) { f.step = 0; }), &kTestMessage},
      {"step one above the initial 851", with([](Fields& f) { f.step = 852; }), &kTestMessage},
      {"step 2^32-1", with([](Fields& f) { f.step = 0xFFFFFFFF; }), &kTestMessage},
      {"no array", good.substr(0, 39), &kTestMessage},
      {"array one byte short", good.substr(0, 39 + 575), &kTestMessage},
      {"no elapsed", good.substr(0, 39 + 576), &kTestMessage},
      {"elapsed one byte short", good.substr(0, 622), &kTestMessage},
      {"elapsed beyond the clock's range",
       with([](Fields& f) { f.elapsed = INT64_MIN; }), &kTestMessage},
      {"elapsed -10^9 seconds", with([](Fields& f) { f.elapsed = -1'000'000'000; }),
       &kTestMessage},
      {"elapsed 10^12 seconds", with([](Fields& f) { f.elapsed = 1'000'000'000'000; }),
       &kTestMessage},
      // Arrays no normalisation leaves, each of which gave a wrong verdict when resumed.
      {"a NaN", with([&](Fields& f) { f.array = WithElement(f.array, 0, z[0], NAN); }),
       &kTestMessage},
      {"an infinity",
       with([&](Fields& f) { f.array = WithElement(f.array, 7, -INFINITY, 0.0); }), &kTestMessage},
      {"1e300", with([&](Fields& f) { f.array = WithElement(f.array, 3, 1e300, z[1]); }),
       &kTestMessage},
      {"a digit half-way between integers",
       with([&](Fields& f) { f.array = WithElement(f.array, 0, z[0], z[1] + 0.5); }),
       &kTestMessage},
      {"a digit beyond the balanced range",
       with([&](Fields& f) { f.array = WithElement(f.array, 0, z[0], 5119.0 + 2); }),
       &kTestMessage},
      {"the value 0", with([](Fields& f) { f.array = std::string(576, '\0'); }), &kTestMessage},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const LoadOutcome out = Load(c.bytes, 10234, 64);
    EXPECT_EQ(out.result, CheckpointLoad::Fresh);
    EXPECT_EQ(out.err, *c.message);
    EXPECT_EQ(out.out, "");
    EXPECT_TRUE(out.untouched);
    EXPECT_TRUE(out.closed);
  }
}

TEST_F(CheckpointFile, AcceptedFilesRestoreArrayStepAndTime) {
  std::string one(576, '\0');
  one = WithElement(one, 0, 0.0, 1.0);
  struct AcceptCase {
    const char* what;
    uint32_t step;
    int64_t elapsed;
    std::string trailer;
    std::string array;  // empty: the genuine state after that step
  };
  const AcceptCase kCases[] = {
      {"step 500", 500, 0, "", ""},
      {"the initial step", 851, 12, "", ""},
      {"step 1: straight to the final squaring", 1, 5, "", ""},
      {"an hour elapsed", 400, 3600, "", ""},
      {"bytes after the elapsed field are ignored", 600, 7, "trailing garbage", ""},
      // An older build stored a clock set back as it was; up to a day counts as 0.
      {"a clock set back gives a small negative elapsed", 700, -5, "", ""},
      // 1 is a state a test of a prime reaches; only the product check can tell a forgery.
      {"the value 1, forged but plausible", 300, 0, "", one},
      {"spare elements are cleared", 500, 0, "",
       WithElement(EngineStateAfter(10234, 64, 500), 33, 1.5, -7.0)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Fields f;
    f.step = c.step;
    f.elapsed = c.elapsed;
    f.array = c.array.empty() ? EngineStateAfter(10234, 64, c.step) : c.array;
    const LoadOutcome out = Load(AssembleCheckpoint(f) + c.trailer, 10234, 64);
    EXPECT_EQ(out.result, CheckpointLoad::Resumed);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.out, "");
    EXPECT_TRUE(out.array == SparesCleared(f.array, 32));
    EXPECT_EQ(out.step, c.step - 1);
    EXPECT_EQ(out.startTime, 1'700'000'000 - std::max<int64_t>(c.elapsed, 0));
    EXPECT_TRUE(out.closed);
  }
}

// Without memory for the staging copy the test starts afresh with a message; the
// address-space limit runs in a child process of its own.
TEST_F(CheckpointFile, StagingBufferThatCannotBeAllocatedMeansAFreshStart) {
  if (SmallOnly()) GTEST_SKIP() << "the sanitizers reserve their own address space";
  auto loadWithoutMemory = [] {
    Fields f;  // a valid header; the array need not be there, the allocation comes first
    WriteFile("big.ckpt", AssembleCheckpoint(f));
    if (!LimitAddressSpaceGrowth(256 << 20)) std::_Exit(4);
    const double two[2] = {0.0, 2.0};
    HostArray element = HostBytes(std::string(reinterpret_cast<const char*>(two), sizeof two));
    uint32_t step = 851;  // the initial step of 10234^64+1
    int64_t start = 100;
    StdioConsole console;
    const CheckpointLoad r = LoadCheckpoint(10234, 64, &element, size_t{1} << 30, &start, &step,
                                            std::fopen("big.ckpt", "rb"), console);
    std::_Exit(r == CheckpointLoad::Fresh && step == 851 && start == 100 &&
                       element.bytes() == sizeof two && element.data()[1] == 2.0
                   ? 0
                   : 5);
  };
  EXPECT_EXIT(loadWithoutMemory(), ::testing::ExitedWithCode(0),
              "^\nNot enough memory to read the checkpoint\\.  Current test will be "
              "restarted\n$");
}

// The largest step a checkpoint may hold is the candidate's initial step,
// bitlength(b^m) - 2 (counted by GMP here), which the caller's step brings in.
TEST_F(CheckpointFile, StepLimitIsTheInitialStepOfTheCandidate) {
  struct Case { int32_t b; uint32_t m; };
  constexpr Case kCases[] = {{2, 32}, {10234, 64}, {65536, 32}, {65534, 1024}, {2147483646, 64}};
  std::string messages;  // one refusal message per refused case
  for (const auto& c : kCases) {
    const uint32_t initial = InitialStepByGmp(static_cast<uint32_t>(c.b), c.m);
    Fields f;
    f.b = c.b;
    f.m = c.m;
    std::unique_ptr<Plan> plan = Plan::Create(c.m, PlanConfig{});
    f.array = BytesOf(SeededArray(*plan, 2.0));  // the value 2
    f.step = initial;
    const LoadOutcome atLimit = Load(AssembleCheckpoint(f), f.b, f.m);
    f.step = initial + 1;
    const LoadOutcome beyond = Load(AssembleCheckpoint(f), f.b, f.m);
    f.step = 0;
    const LoadOutcome zero = Load(AssembleCheckpoint(f), f.b, f.m);
    messages += atLimit.err + beyond.err + zero.err;
    EXPECT_EQ(atLimit.result, CheckpointLoad::Resumed)
        << CandidateText(c.b, c.m) << " initial step " << initial;
    EXPECT_EQ(atLimit.step, initial - 1) << CandidateText(c.b, c.m);
    EXPECT_EQ(beyond.result, CheckpointLoad::Fresh) << CandidateText(c.b, c.m);
    EXPECT_TRUE(beyond.untouched) << CandidateText(c.b, c.m);
    EXPECT_EQ(zero.result, CheckpointLoad::Fresh) << CandidateText(c.b, c.m);
    EXPECT_TRUE(zero.untouched) << CandidateText(c.b, c.m);
  }
  EXPECT_EQ(messages.size(), 2 * std::size(kCases) * kTestMessage.size());
}

// Mutated and truncated files: LoadCheckpoint either resumes exactly the state of a
// complete file with a valid header for this candidate, or leaves everything as it
// was and prints one of its two messages. The tag length and tag are left alone here
// (a foreign build ends the test with its own outcome; prp_library_test and the
// program tests below cover it), except by truncation.
TEST_F(CheckpointFile, FuzzedFilesNeverResumeAWrongState) {
  Fields valid;
  valid.step = 600;
  valid.elapsed = 42;
  valid.array = EngineStateAfter(10234, 64, 600);
  const std::string good = AssembleCheckpoint(valid);
  std::mt19937 rng(20240229);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const uint32_t specials[] = {0, 1, 851, 852, 10234, 64, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  int resumed = 0;
  int refused = 0;
  for (int iteration = 0; iteration < (SmallOnly() ? 600 : 3000); ++iteration) {
    std::string bytes = good;
    const uint32_t kind = pick(5);
    if (kind == 1 || kind == 4) {
      for (uint32_t n = 1 + pick(4); n > 0; --n) {
        uint32_t at = pick(static_cast<uint32_t>(bytes.size()) - 23);
        if (at >= 4) at += 23;  // skip offsets 4 ... 26
        bytes[at] = static_cast<char>(rng());
      }
    }
    if (kind == 2 || kind == 4) {
      const size_t fieldAt[] = {0, 27, 31, 35, 615};
      const size_t at = fieldAt[pick(5)];
      const uint32_t v = pick(2) != 0 ? specials[pick(9)] : static_cast<uint32_t>(rng());
      for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
    }
    if (kind == 3) bytes += PatternBytes(1 + pick(100), rng());
    if (kind == 0 || kind == 4) bytes.resize(pick(static_cast<uint32_t>(bytes.size()) + 1));

    // What the loader allows: a complete file, version 221, this b and m, a step of
    // 1 ... 851, an elapsed time of -1 day ... 20 years and an array of balanced
    // integral digits that is not 0.
    const bool complete = bytes.size() >= 623;
    const bool versionOk = bytes.size() >= 4 && GetLe(bytes, 0, 4) == 221;
    const int64_t elapsed = complete ? static_cast<int64_t>(GetLe(bytes, 615, 8)) : 0;
    const bool accept = complete && versionOk && GetLe(bytes, 27, 4) == 10234 &&
                        GetLe(bytes, 31, 4) == 64 && GetLe(bytes, 35, 4) >= 1 &&
                        GetLe(bytes, 35, 4) <= 851 && elapsed >= -86400 &&
                        elapsed <= int64_t{20} * 366 * 86400 &&
                        Plausible(bytes.substr(39, 576), 10234, 64);
    const LoadOutcome out = Load(bytes, 10234, 64);
    SCOPED_TRACE("iteration " + std::to_string(iteration) + ", " +
                 std::to_string(bytes.size()) + " bytes");
    ASSERT_TRUE(out.closed);
    if (accept) {
      ++resumed;
      ASSERT_EQ(out.result, CheckpointLoad::Resumed);
      ASSERT_TRUE(out.array == SparesCleared(bytes.substr(39, 576), 32));
      ASSERT_EQ(out.step, GetLe(bytes, 35, 4) - 1);
      ASSERT_EQ(out.startTime, 1'700'000'000 - std::max<int64_t>(elapsed, 0));
    } else {
      ++refused;
      ASSERT_EQ(out.result, CheckpointLoad::Fresh);
      ASSERT_TRUE(out.untouched);
      ASSERT_EQ(out.err, versionOk ? kTestMessage : kVersionMessage);
    }
  }
  EXPECT_GT(resumed, 100);
  EXPECT_GT(refused, 100);
}

// ---------------------------------------------------------------------------
// Reading, through the program

const std::string kResidue10234 = "e99e17786d3bacc2";
const std::string kVerdict10234 = "10234^64+1 is composite. (RES=e99e17786d3bacc2)";

// A genuine checkpoint of 10234^64+1 saved after step 500 (as a stop there would),
// with the given changes.
std::string Checkpoint10234(void (*change)(Fields&) = nullptr) {
  static const std::string state = EngineStateAfter(10234, 64, 500);
  Fields f;
  f.array = state;
  f.elapsed = 3;
  if (change != nullptr) change(f);
  return AssembleCheckpoint(f);
}

TEST(CheckpointThroughProgram, ReaderCases) {
  enum Effect { Fresh, Resumed, Foreign };
  struct ReaderCase {
    const char* what;
    std::string file;       // empty: no checkpoint
    Effect effect;
    std::string err;        // standard error, exactly
    std::string console;    // a line the console must show
  };
  const std::string good = Checkpoint10234();
  const std::string fresh = "\rTesting 10234^64+1...  851 steps to go ";
  const std::string resume = "\rResuming 10234^64+1 from a checkpoint\n";
  const std::string anotherBuild =
      "Checkpoint saved by another build of pervane (20 19).  This version cannot restart "
      "with it.";
  const std::string anotherTag =
      "\nCheckpoint saved by pervane x86 - 32-bit - SSE2.  This version cannot restart with "
      "it\n";
  const ReaderCase kCases[] = {
      {"missing", "", Fresh, "", fresh},
      {"valid, step 500", good, Resumed, "", resume},
      {"valid, the initial step",
       AssembleCheckpoint(Fields{.step = 851, .array = EngineStateAfter(10234, 64, 851)}), Resumed, "",
       resume},
      {"3 bytes", good.substr(0, 3), Fresh, kVersionMessage, fresh},
      {"version not 221", Checkpoint10234([](Fields& f) { f.version = 220; }), Fresh,
       kVersionMessage, fresh},
      {"tag length 20", Checkpoint10234([](Fields& f) { f.tagLength = 20; }), Foreign, "",
       anotherBuild},
      {"another tag", Checkpoint10234([](Fields& f) { f.tag = "x86 - 32-bit - SSE2"; }),
       Foreign, "", anotherTag},
      {"ends inside the tag", good.substr(0, 15), Fresh, kTestMessage, fresh},
      // A whole checkpoint of another candidate is set aside for it; one whose length
      // is not that candidate's is not.
      {"another b", Checkpoint10234([](Fields& f) { f.b = 10232; }), Fresh,
       kTestMessage + "The checkpoint of 10232^64+1 is kept as pervane-10232-64.ckpt; a test "
                      "of it here resumes from it.\n",
       fresh},
      {"another m", Checkpoint10234([](Fields& f) { f.m = 128; }), Fresh, kTestMessage, fresh},
      {"ends inside b, m and step", good.substr(0, 30), Fresh, kTestMessage, fresh},
      {"short array", good.substr(0, 400), Fresh, kTestMessage, fresh},
      {"short elapsed", good.substr(0, 620), Fresh, kTestMessage, fresh},
      // The genuine array of step 500 under a step it does not belong to would give a
      // wrong residue if it were resumed.
      {"step 0", Checkpoint10234([](Fields& f) { f.step = 0; }), Fresh, kTestMessage, fresh},
      {"step above the initial 851", Checkpoint10234([](Fields& f) { f.step = 852; }), Fresh,
       kTestMessage, fresh},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("reader");
    if (!c.file.empty()) WriteFile(dir + "/pervane.ckpt", c.file);
    const RunResult r = RunProgram(dir, {"-q", "10234^64+1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(Contains(r.out, c.console)) << r.out;
    const std::string log = ReadFile(dir + "/pervane.log");
    if (c.effect == Foreign) {
      EXPECT_FALSE(Contains(r.out, "is composite"));
      EXPECT_EQ(log, c.console);
      EXPECT_TRUE(ReadCheckpoint(dir) == c.file);  // left in place
    } else {
      EXPECT_TRUE(Contains(r.out, kVerdict10234)) << r.out;
      EXPECT_TRUE(Contains(log, kVerdict10234));
      EXPECT_EQ(Contains(r.out, resume), c.effect == Resumed);
      EXPECT_FALSE(FileExists(dir + "/pervane.ckpt"));  // removed by the verdict
    }
  }
}

// A resumed test's time figure counts the seconds stored in the checkpoint.
TEST(CheckpointThroughProgram, ResumedTimeCountsTheStoredElapsedSeconds) {
  struct TimeCase { int64_t elapsed; const char* figure; };
  constexpr TimeCase kCases[] = {
      {3600, R"(\(time = 1:00:[0-5][0-9]\))"},
      {90061, R"(\(time = 25:01:(0[1-9]|[1-5][0-9])\))"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.elapsed);
    const std::string dir = MakeScratchDir("elapsed");
    Fields f;
    f.array = EngineStateAfter(10234, 64, 500);
    f.elapsed = c.elapsed;
    WriteFile(dir + "/pervane.ckpt", AssembleCheckpoint(f));
    const RunResult r = RunProgram(dir, {"-q", "10234^64+1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, kVerdict10234));
    EXPECT_TRUE(std::regex_search(r.out, std::regex(c.figure))) << r.out;
  }
}

// A checkpoint of 10234^64+1 met by the test of 10032^128+1 is set aside, not
// destroyed: that test's saves and verdict leave it alone, and a later test of
// 10234^64+1 in the folder takes it up and resumes from it. With the log on a full disk
// the other verdict cannot finish, and the kept file is still there.
TEST(CheckpointThroughProgram, OtherCandidatesCheckpointIsSetAsideAndTakenUp) {
  const std::string other = Checkpoint10234();
  const std::string kept = "The checkpoint of 10234^64+1 is kept as pervane-10234-64.ckpt; a "
                           "test of it here resumes from it.\n";
  for (bool logWritable : {false, true}) {
    SCOPED_TRACE(logWritable ? "log writable" : "log unwritable");
    const std::string dir = MakeScratchDir("other");
    WriteFile(dir + "/pervane.ckpt", other);
    if (!logWritable) {
      ASSERT_EQ(symlink("/dev/full", (dir + "/pervane.log").c_str()), 0);
    }
    const RunResult r = RunProgram(dir, {"-q", "10032^128+1"});
    EXPECT_TRUE(Contains(r.out, "\rTesting 10032^128+1...  1700 steps to go "));
    EXPECT_TRUE(Contains(r.out, "10032^128+1 is composite. (RES=1d9767ae8d652d65)"));
    EXPECT_TRUE(ReadFile(dir + "/pervane-10234-64.ckpt") == other);
    EXPECT_FALSE(FileExists(dir + "/pervane.ckpt"));
    if (!logWritable) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, kTestMessage + kept + "Cannot write results to pervane.log\n");
      continue;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kTestMessage + kept);

    const RunResult again = RunProgram(dir, {"-q", "10234^64+1"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "Taking up the checkpoint of 10234^64+1 kept as pervane-10234-64.ckpt.\n");
    EXPECT_TRUE(Contains(again.out, "\rResuming 10234^64+1 from a checkpoint\n"));
    EXPECT_TRUE(Contains(again.out, kVerdict10234));
    EXPECT_FALSE(FileExists(dir + "/pervane-10234-64.ckpt"));
    EXPECT_FALSE(FileExists(dir + "/pervane.ckpt"));
  }
}

// Of two checkpoints of one candidate, the one further on (the lower step) is kept.
TEST(CheckpointThroughProgram, SettingAsideKeepsTheCheckpointFurtherOn) {
  const std::string at500 = Checkpoint10234();
  const std::string at700 = AssembleCheckpoint(Fields{.step = 700, .array = EngineStateAfter(10234, 64, 700)});
  struct Case { const char* what; const std::string* kept; const std::string* met; const std::string* left; };
  const Case kCases[] = {
      {"the one met is further on", &at700, &at500, &at500},
      {"the one kept is further on", &at500, &at700, &at500},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("aside");
    WriteFile(dir + "/pervane-10234-64.ckpt", *c.kept);
    WriteFile(dir + "/pervane.ckpt", *c.met);
    const RunResult r = RunProgram(dir, {"-q", "10032^128+1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ReadFile(dir + "/pervane-10234-64.ckpt") == *c.left);
  }
}

// The round-off guard ends the test at the first multiple of 4096 whose error figure
// is above 0.45 and leaves the checkpoint of the multiple before it. The base is one
// of a few near the limit of m = 512 whose error (computed here by the engine) first
// passes 0.45 between steps 8192 and 4096, so that step 8192 is saved and 4096 fails.
TEST(CheckpointThroughProgram, ErrorGuardLeavesTheLastPeriodicCheckpoint) {
  constexpr uint32_t kM = 512;
  uint32_t b = 0;
  float errAt4096 = 0;
  std::string stateAt8192;
  for (uint32_t candidate : {6020000u, 6140000u, 6240000u, 6280000u, 6360000u, 6380000u}) {
    float errAt8192 = 0;
    std::string state = EngineStateAfter(candidate, kM, 8192, &errAt8192);
    float err = 0;
    EngineStateAfter(candidate, kM, 4096, &err);
    if (errAt8192 <= 0.45f && err > 0.45f && InitialStepByGmp(candidate, kM) < 12288) {
      b = candidate;
      errAt4096 = err;
      stateAt8192 = state;
      break;
    }
  }
  ASSERT_NE(b, 0u) << "no base of the list passes 0.45 between steps 8192 and 4096";
  char guard[128];
  std::snprintf(guard, sizeof guard, "maxErr exceeded for %u^%u+1, %.4f > %.4f\n", b, kM,
                static_cast<double>(errAt4096), 0.45);
  Fields want{.b = static_cast<int32_t>(b), .m = kM, .step = 8192, .array = stateAt8192};

  const std::string dir = MakeScratchDir("guard");
  const std::string candidate = CandidateText(b, kM);
  RunResult r = RunProgram(dir, {"-q", candidate});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.out, "\rTesting " + candidate + "...  8192 steps to go "));
  EXPECT_TRUE(Contains(r.out, std::string("\n") + guard)) << r.out;
  EXPECT_FALSE(Contains(r.out, "is composite"));
  EXPECT_EQ(ReadFile(dir + "/pervane.log"), guard);
  std::string saved = ReadCheckpoint(dir);
  ASSERT_EQ(saved.size(), 47u + 4160u);
  want.elapsed = static_cast<int64_t>(GetLe(saved, saved.size() - 8, 8));
  EXPECT_TRUE(saved == AssembleCheckpoint(want));

  // Every restart resumes from step 8192, fails again at 4096 and leaves the file as it was.
  r = RunProgram(dir, {"-q", candidate});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.out, "\rResuming " + candidate + " from a checkpoint\n"));
  EXPECT_TRUE(Contains(r.out, std::string("\n") + guard)) << r.out;
  EXPECT_TRUE(ReadCheckpoint(dir) == saved);
}

}  // namespace
