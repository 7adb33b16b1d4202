// The program as its user meets it: command line, menu over standard input, signals,
// unwritable result files, the round-off guard and the start-up's rounding check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <optional>
#include <string>
#include <vector>

#include "engine/layout.h"
#include "front/front.h"
#include "platform/platform.h"
#include "prp/prp.h"
#include "tests/support/checkpoint.h"
#include "tests/support/disk.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

const std::string kBanner =
    "Pervanex 2.2.1 (x86 - 64-bit - SSE3)  by the Pervanex developers\n"
    "  with thanks to the contributors of its arithmetic\n";

const std::string kFormMessage = "\nExpression must be in b^m+1 form\n";
const std::string kOddMessage = "Cannot test.  b is odd, thus b^m+1 is odd.\n";
const std::string kPowerMessage = "Cannot test.  m is not a power of 2.\n";

std::string RangeRefusal(int64_t b, uint64_t m) {
  return "Cannot test " + CandidateText(b, m) + ".  m must lie between 32 and " +
         std::to_string(kLargestExponent) + ".\n";
}

std::string BaseRefusal(int64_t b, uint64_t m) {
  return "Cannot test " + CandidateText(b, m) + ".  b must be at least 2.\n";
}

// The refusal of a b of 2^31 and above, bDigits as written.
std::string WideBaseRefusal(const std::string& bDigits, uint64_t m) {
  return "Cannot test " + bDigits + "^" + std::to_string(m) +
         "+1.  b must lie between 2 and 2147483647.\n";
}

// The verdict line that GMP predicts for b^m+1 (all the bases here have λ < 53).
std::string VerdictLine(uint32_t b, uint32_t m) {
  std::string residue;
  if (GmpPrp(b, m, &residue)) return "\r" + CandidateText(b, m) + " is a probable prime.";
  return "\r" + CandidateText(b, m) + " is composite. (RES=" + residue + ")\n";
}

// A running program whose standard input stays open, for the tests that signal it at
// a known point of its run.
Running Spawn(const std::string& dir, const std::vector<std::string>& args) {
  return Start(Launch{.dir = dir, .args = args, .keepInputOpen = true});
}

// Waits until standard output holds marker; false at its end.
bool ReadUntil(Running* s, const std::string& marker) {
  return WaitUntil(s, [&] { return Contains(OutputOf(*s), marker); });
}

// Runs PervanexMain in a forked child whose MXCSR rounds as given; stdin is empty.
RunResult RunMainWithRounding(uint32_t roundingBits, const std::string& dir) {
  return Run(Launch{.dir = dir}, [roundingBits] {
    WriteMxcsr((ReadMxcsr() & ~0x6000u) | roundingBits);
    char name[] = "pervanex";
    char* argv[] = {name, nullptr};
    return PervanexMain(1, argv);
  });
}

struct CliCase {
  std::vector<std::string> args;
  std::string stdinText;
  int status;
  std::string outPart;  // must appear in standard output ("" = no check)
  std::string errPart;  // must appear in standard error ("" = no check)
};

void RunCases(const std::vector<CliCase>& cases) {
  for (const CliCase& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += "[" + a.substr(0, 60) + "] ";
    SCOPED_TRACE(trace + "stdin [" + c.stdinText.substr(0, 60) + "]");
    const RunResult r = RunProgram(MakeScratchDir("cli"), c.args, c.stdinText);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (!c.outPart.empty()) {
      EXPECT_TRUE(Contains(r.out, c.outPart)) << r.out;
    }
    if (!c.errPart.empty()) {
      EXPECT_TRUE(Contains(r.err, c.errPart)) << r.err;
    }
  }
}

}  // namespace

TEST(Cli, VersionPrintsExactlyTheBanner) {
  for (const char* option : {"-v", "-V"}) {
    SCOPED_TRACE(option);
    const RunResult r = RunProgram(MakeScratchDir("version"), {option, "ignored"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Cli, OptionsAreComparedWhole) {
  RunCases({
      {{"-vv"}, "", 1, kBanner + "A program for finding", "Cannot open '-vv'\n"},
      {{"-B"}, "", 1, "", "Cannot open '-B'\n"},
      {{"-q"}, "", 2, "", "-q requires an expression\n"},
  });
}

// --version, the help's details, and what a search command misses.
TEST(Cli, VersionHelpAndMissingArguments) {
  const std::string version = "Pervanex 2.2.1 (x86 - 64-bit - SSE3)\n";
  RunCases({
      {{"--version"}, "", 0, version, ""},
      {{"-h"}, "", 0, "-q b^m+1: b even, 2 ... 2147483647, not a power of 2; m a power of two,\n", ""},
      {{"--help"}, "", 0, "  PERVANEX_NICE=0..19           the priority's nice value (default 10)\n", ""},
      {{"--help"}, "", 0, "Exit statuses:\n  0 done, or stopped in order    1 a file cannot be used\n", ""},
      {{"--search"}, "", 2, "", "--search needs a list file and a search folder.\nUsage:\n"},
      {{"--search", "list.txt"}, "", 2, "",
       "--search needs a search folder after the list file.\nUsage:\n"},
      {{"--search-tasks", "list.txt"}, "", 2, "",
       "--search-tasks needs a search folder after the list file.\nUsage:\n"},
      {{"--summary"}, "", 2, "", "--summary needs a search folder.\nUsage:\n"},
  });
  // The line alone: no banner, and no file in the folder.
  const std::string dir = MakeScratchDir("version");
  const RunResult r = RunProgram(dir, {"--version"});
  EXPECT_EQ(r.out, version);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(FileExists(dir + "/" + kLockFile));
  // The menu's usage text stays as it was.
  const RunResult menu = RunProgram(MakeScratchDir("menu-usage"), {}, "7\n");
  EXPECT_FALSE(Contains(menu.out, "Environment:")) << menu.out;
}

// PERVANEX_NICE sets the test's nice value, 0 ... 19 (10 unset); anything else is
// refused with a message and 10 kept. A process already lower stays where it is.
TEST(Cli, NiceFromTheEnvironment) {
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  struct Case {
    std::optional<std::string> value;
    int nice;
    bool refused;
  };
  const Case cases[] = {{std::nullopt, 10, false}, {"", 10, false}, {"0", 0, false},
                        {"3", 3, false},           {"19", 19, false}, {"20", 10, true},
                        {"-1", 10, true},          {"5x", 10, true},  {"ten", 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    const std::string dir = MakeScratchDir("nice");
    Running run = Start(Launch{.dir = dir,
                               .args = {"-q", "285064^4096+1"},
                               .env = {{"PERVANEX_NICE", c.value}},
                               .defaultSignals = true});
    ASSERT_TRUE(WaitUntil(&run, [&] { return Contains(OutputOf(run), " steps to go "); }))
        << OutputOf(run);
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, run.pid);
    const int error = errno;
    Signal(&run, SIGKILL);
    WaitForEnd(&run);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(nice, std::max(own, c.nice));
    EXPECT_EQ(Contains(ErrorsOf(run), "PERVANEX_NICE=" + c.value.value_or("") +
                                          " is not a nice value from 0 to 19; it runs at 10.\n"),
              c.refused)
        << ErrorsOf(run);
  }
}

TEST(Cli, QuickExpressionForms) {
  const std::string v10 = VerdictLine(10, 32);
  const std::string longTail(300, 'x');
  const std::string zeros(200, '0');
  RunCases({
      // The form b^m+1, white space before each number and after "+1", nothing else:
      // "2^32+10" does not name 2^32+1.
      {{"-q", "10^32+1"}, "", 0, v10, ""},
      {{"-q", zeros + "10^" + zeros + "32+1"}, "", 0, v10, ""},
      {{"-q", " 10^\t32+1"}, "", 0, v10, ""},
      {{"-q", "10^32+1 \t\n"}, "", 0, v10, ""},
      {{"-q", "2^32+10"}, "", 2, "", kFormMessage},
      {{"-q", "10^32+1x"}, "", 2, "", kFormMessage},
      {{"-q", "10^32+12"}, "", 2, "", kFormMessage},
      {{"-q", "10^32+1 and more"}, "", 2, "", kFormMessage},
      {{"-q", "10^32+1 1"}, "", 2, "", kFormMessage},
      {{"-q", "10^32+1" + longTail}, "", 2, "", kFormMessage},
      {{"-q", "10^32"}, "", 2, "", kFormMessage},
      {{"-q", "10^32+3"}, "", 2, "", kFormMessage},
      {{"-q", "10 ^32+1"}, "", 2, "", kFormMessage},
      {{"-q", "-10^32+1"}, "", 2, "", kFormMessage},  // no sign
      {{"-q", "+10^32+1"}, "", 2, "", kFormMessage},
      {{"-q", "^32+1"}, "", 2, "", kFormMessage},
      {{"-q", ""}, "", 2, "", kFormMessage},
      {{"-q", longTail}, "", 2, "", kFormMessage},
      // Numbers beyond 32 bits.
      {{"-q", "4294967296^32+1"}, "", 2, "", "b = 4294967296 does not fit in 32 bits"},
      {{"-q", "10^4294967296+1"}, "", 2, "", "m = 4294967296 does not fit in 32 bits"},
      {{"-q", std::string(200, '9') + "^32+1"}, "", 2, "", "does not fit in 32 bits"},
      // TestGfn's refusals do not end the process with an error.
      {{"-q", "11^32+1"}, "", 0, "", kOddMessage},
      {{"-q", "4294967295^32+1"}, "", 0, "", kOddMessage},
      {{"-q", "10^48+1"}, "", 0, "", kPowerMessage},
      {{"-q", "10^0+1"}, "", 0, "", kPowerMessage},
      {{"-q", "10^16+1"}, "", 0, "", RangeRefusal(10, 16)},
      {{"-q", "10^2+1"}, "", 0, "", RangeRefusal(10, 2)},
      {{"-q", CandidateText(10, 2 * uint64_t{kLargestExponent})}, "", 0, "",
       RangeRefusal(10, 2 * uint64_t{kLargestExponent})},
      {{"-q", "0^32+1"}, "", 0, "", BaseRefusal(0, 32)},
      // b of 2^31 and above, shown as written, after the checks of parity and m.
      {{"-q", "2147483648^32+1"}, "", 0, "", WideBaseRefusal("2147483648", 32)},
      {{"-q", "4294967294^32+1"}, "", 0, "", WideBaseRefusal("4294967294", 32)},
      {{"-q", "004294967294^16+1"}, "", 0, "", WideBaseRefusal("004294967294", 16)},
      {{"-q", "4294967294^48+1"}, "", 0, "", kPowerMessage},
  });
}

// The digit count of the verdict's second line is exact, powers of ten included.
TEST(Cli, QuickExpressionDigitCount) {
  RunCases({
      {{"-q", "1000^32+1"}, "", 0, VerdictLine(1000, 32) + "  (97 digits) ", ""},
      {{"-q", "1000000^32+1"}, "", 0, VerdictLine(1000000, 32) + "  (193 digits) ", ""},
      {{"-q", "999998^32+1"}, "", 0, VerdictLine(999998, 32) + "  (192 digits) ", ""},
  });
}

TEST(Cli, RefusedCandidatesTouchNoFile) {
  for (const char* expr : {"11^32+1", "10^48+1", "10^16+1", "0^32+1", "4294967294^32+1"}) {
    SCOPED_TRACE(expr);
    const std::string dir = MakeScratchDir("refused");
    const RunResult r = RunProgram(dir, {"-q", expr});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(Contains(r.out, "Testing"));
    EXPECT_FALSE(FileExists(dir + "/" + kLogFile));
    EXPECT_FALSE(FileExists(dir + "/" + kVerifFile));
  }
}

TEST(Cli, MenuChoosesTheMode) {
  const std::string usage = "Usage: Pervanex -b            run bench\n";
  const std::string menu = "  1. bench\n  2. test\n  3. test residue\n  4. check limits\n"
                           "  5. normal\n";
  RunCases({
      {{}, "7\n", 0, kBanner + "A program for finding large probable generalized Fermat "
                     "primes.\n\n" + usage, ""},
      {{}, "7\n", 0, "       Pervanex               use interactive mode\n\n" + menu + "N: ",
       ""},
      {{}, "\n", 0, menu + "N: ", ""},
      {{}, "5\n", 0, menu + "N: ", ""},
      {{}, "text\n", 0, menu + "N: ", ""},
      {{}, "0\n", 0, menu + "N: ", ""},
      {{}, "-2\n", 0, menu + "N: ", ""},
  });
}

TEST(Cli, MenuExponentAndBaseAnswers) {
  RunCases({
      // N answers round up to a power of two, at least 16.
      {{}, "5\n0\n10\n", 0, "N: b: ", RangeRefusal(10, 16)},
      {{}, "5\n1\n10\n", 0, "", RangeRefusal(10, 16)},
      {{}, "5\n10\n10\n", 0, "", RangeRefusal(10, 16)},
      {{}, "5\n16\n10\n", 0, "", RangeRefusal(10, 16)},
      {{}, "5\n17\n10\n", 0, VerdictLine(10, 32), ""},
      {{}, "5\n100\n10\n", 0, VerdictLine(10, 128), ""},
      {{}, "5\n4096\n10\n", 0, "Testing 10^4096+1...", ""},
      {{}, "5\n  +17abc\n10\n", 0, VerdictLine(10, 32), ""},
      {{}, "5\n99999999999\n10\n", 0, "", RangeRefusal(10, 2147483648u)},
      // No power of two of 32 bits is at or above these (negative answers are huge).
      {{}, "5\n-1\n10\n", 0, "", "N = 4294967295"},
      {{}, "5\n-2147483647\n10\n", 0, "", "N = 2147483649"},
      // b answers lose their lowest bit.
      {{}, "5\n32\n11\n", 0, VerdictLine(10, 32), ""},
      {{}, "5\n32\n10\n", 0, VerdictLine(10, 32), ""},
      {{}, "5\n32\n3\n", 0, "",
       "Cannot test 2^32+1.  b is a power of 2: every such number passes this base-2 test, "
       "prime or not.\n"},
      {{}, "5\n32\n1\n", 0, "", BaseRefusal(0, 32)},
      {{}, "5\n32\n-3\n", 0, "", BaseRefusal(-4, 32)},
      // An answer is at most 79 characters; the rest of the line is the next answer.
      {{}, "5" + std::string(78, ' ') + "17\n10\n", 0, VerdictLine(10, 32), ""},
  });
}

TEST(Cli, MenuEndsAtTheEndOfInput) {
  for (const char* input : {"", "5\n", "5\n32\n", "5\n32"}) {
    SCOPED_TRACE(std::string("stdin [") + input + "]");
    const RunResult r = RunProgram(MakeScratchDir("eof"), {}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.err, "No answer on standard input.  Nothing tested.\n")) << r.err;
    EXPECT_FALSE(Contains(r.out, "Testing"));
  }
}

TEST(Cli, MenuTwoRunsTheTestList) {
  if (SmallOnly()) GTEST_SKIP() << "runs the test list up to m = 4096";
  const std::string dir = MakeScratchDir("menu-test-list");
  Running s = Spawn(dir, {});
  ASSERT_GT(s.pid, 0);
  ASSERT_EQ(write(s.in, "2\n", 2), 2);
  // The list's longest entry of the single-pass layout: interrupt it there.
  ASSERT_TRUE(ReadUntil(&s, "\rTesting 2485064^4096+1...  ")) << OutputOf(s);
  kill(s.pid, SIGINT);
  const RunResult r = Finish(&s);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.out, "\r100014^32+1 is a probable prime.               \n")) << r.out;
  EXPECT_TRUE(Contains(ReadFile(dir + "/" + kVerifFile), "100014^32+1\n"));
}

TEST(Cli, InterruptOutsideATestEndsTheProcess) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    const std::string dir = MakeScratchDir("signal-menu");
    Running s = Spawn(dir, {});
    ASSERT_GT(s.pid, 0);
    ASSERT_TRUE(ReadUntil(&s, "  5. normal\n")) << OutputOf(s);
    kill(s.pid, signo);
    const RunResult r = Finish(&s);
    EXPECT_EQ(r.status, 128 + signo);
    EXPECT_FALSE(Contains(r.out, "^C caught"));
    EXPECT_FALSE(FileExists(dir + "/" + kCheckpointFile));
  }
}

TEST(Cli, InterruptDuringATestStopsIt) {
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signo));
    const std::string dir = MakeScratchDir("signal-test");
    Running s = Spawn(dir, {"-q", "285064^4096+1"});
    ASSERT_GT(s.pid, 0);
    ASSERT_TRUE(ReadUntil(&s, " steps to go ")) << OutputOf(s);
    kill(s.pid, signo);
    const RunResult r = Finish(&s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "\n\n^C caught.  Writing checkpoint.\n")) << r.out;
    EXPECT_FALSE(Contains(r.out, "is composite")) << r.out;
    // The log's one line of the stop, which ends the run.
    EXPECT_TRUE(std::regex_match(ReadFile(dir + "/" + kLogFile),
                                 std::regex("Stopped 285064\\^4096\\+1 after [0-9]+ steps; it "
                                            "resumes from its checkpoint\\.\n")))
        << ReadFile(dir + "/" + kLogFile);
    // The state between two steps is saved: 47 bytes around one row of 2048 + 4 elements.
    EXPECT_EQ(ReadFile(dir + "/" + kCheckpointFile).size(), 47u + (2048u + 4u) * 16u);
  }
}

// What the handler says of a stop: a test or a proof writes its checkpoint, a
// verification keeps nothing; outside of both it leaves the signal to end the process.
TEST(Cli, TheInterruptHandlerSaysWhatAStopKeeps) {
  struct Case {
    int32_t work;
    bool handled;
    const char* says;
  };
  const Case cases[] = {{0, false, ""},
                        {1, true, "\n\n^C caught.  Writing checkpoint.\n"},
                        {kWorkWithoutCheckpoint, true, "\n\n^C caught.  Stopping.\n"}};
  const std::string path = MakeScratchDir("handler") + "/out";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    testInProgress = c.work;
    stopRequested = 0;
    const bool handled = ConsoleInterruptHandler(kCtrlInterruptEvent);
    const bool stopping = stopRequested != 0;
    testInProgress = 0;
    stopRequested = 0;
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(stopping, c.handled);
    EXPECT_EQ(ReadFile(path), c.says);
  }
}

// A folder that cannot take the files a test writes (the list of probable primes,
// the log, the records, the checkpoint) is found out before the test is set up: the
// file and the reason said, status 1, no step run, nothing in the folder changed (the
// checkpoint of another candidate is not even set aside). Before, the test ran to its
// verdict and only then failed, a probable prime listed in verif.txt without its log.
TEST(Cli, UnwritableResultFiles) {
  enum class Folder { Writable, ReadOnly };
  struct Case {
    const char* what;
    Folder folder;
    std::function<void(const std::string& dir)> make;
    const char* expr;
    std::string failing;  // "<file>: <reason>"
  };
  const auto directory = [](const char* name) {
    return [name](const std::string& dir) {
      ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0);
    };
  };
  // Result files that can be written, each a link to a writable folder's file.
  const std::string elsewhere = MakeScratchDir("unwritable-elsewhere");
  const Case cases[] = {
      {"the log a directory, a composite", Folder::Writable, directory(kLogFile), "10^32+1",
       "pervane.log: Is a directory"},
      {"the log a directory, a probable prime", Folder::Writable, directory(kLogFile),
       "100014^32+1", "pervane.log: Is a directory"},
      {"verif.txt a directory", Folder::Writable, directory(kVerifFile), "100014^32+1",
       "verif.txt: Is a directory"},
      {"the record file a directory", Folder::Writable, directory(kRecordFile),
       "419000^512+1", "pervane.jsonl: Is a directory"},
      {"the log a FIFO no one reads", Folder::Writable,
       [](const std::string& dir) {
         ASSERT_EQ(mkfifo((dir + "/" + kLogFile).c_str(), 0644), 0);
       },
       "10^32+1", std::string("pervane.log: ") + std::strerror(ENXIO)},
      {"a read-only folder", Folder::ReadOnly, [](const std::string&) {}, "419000^512+1",
       "verif.txt: Read-only file system"},
      {"a read-only folder that holds the result files", Folder::ReadOnly,
       [](const std::string& dir) {
         for (const char* name : {kVerifFile, kLogFile, kRecordFile}) {
           WriteFile(dir + "/" + name, "an earlier line\n");
         }
       },
       "419000^512+1", "verif.txt: Read-only file system"},
      // Only the checkpoint cannot be made: the other files are written elsewhere.
      {"a read-only folder whose result files can be written", Folder::ReadOnly,
       [&elsewhere](const std::string& dir) {
         for (const char* name : {kVerifFile, kLogFile, kRecordFile}) {
           WriteFile(elsewhere + "/" + name, "");
           ASSERT_EQ(symlink((elsewhere + "/" + name).c_str(), (dir + "/" + name).c_str()), 0);
         }
       },
       "419000^512+1", "pervane.ckpt: Read-only file system"},
  };
  CheckpointFields other;  // 10234^64+1 at step 500
  other.array = std::string(576, '\0');
  const std::string checkpoint = AssembleCheckpoint(other);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<SmallDisk> disk;
    std::string dir;
    if (c.folder == Folder::ReadOnly) {
      disk.emplace();
      if (!disk->mounted) GTEST_SKIP() << "cannot mount a tmpfs: " << disk->why;
      dir = disk->dir;
    } else {
      dir = MakeScratchDir("unwritable");
    }
    WriteFile(dir + "/" + kCheckpointFile, checkpoint);
    c.make(dir);
    if (disk) {
      ASSERT_TRUE(disk->MakeReadOnly()) << std::strerror(errno);
    }
    const std::map<std::string, std::string> before = FolderSnapshot(dir);
    const std::map<std::string, std::string> elsewhereBefore = FolderSnapshot(elsewhere);
    const RunResult r = RunWithStreamsElsewhere(dir, {"-q", c.expr});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("Cannot test ") + c.expr + " in this folder: " + c.failing +
                         ".  Nothing done.\n");
    // The banner and nothing of the test.
    EXPECT_EQ(r.out, kBanner + "A program for finding large probable generalized Fermat "
                               "primes.\n\n");
    // The lock file, made at start-up where the folder allows it, is all that is new.
    std::map<std::string, std::string> after = FolderSnapshot(dir);
    if (c.folder == Folder::Writable) {
      EXPECT_EQ(after.erase(kLockFile), 1u);
    }
    EXPECT_TRUE(after == before);
    EXPECT_TRUE(FolderSnapshot(elsewhere) == elsewhereBefore);
  }
}

// The same folder takes the test once the file is freed: nothing was lost.
TEST(Cli, RefusedFolderTestsOnceFreed) {
  const std::string dir = MakeScratchDir("refused-then-freed");
  ASSERT_EQ(mkdir((dir + "/" + kLogFile).c_str(), 0755), 0);
  EXPECT_EQ(RunProgram(dir, {"-q", "100014^32+1"}).status, 1);
  ASSERT_EQ(rmdir((dir + "/" + kLogFile).c_str()), 0);
  const RunResult r = RunProgram(dir, {"-q", "100014^32+1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(VerdictsIn(r.out), std::vector<std::string>{GmpVerdictText(100014, 32)});
  EXPECT_EQ(ReadFile(dir + "/" + kVerifFile), "100014^32+1\n");
  EXPECT_TRUE(Contains(ReadFile(dir + "/" + kLogFile), GmpVerdictText(100014, 32)));
}

// Tests too short to reach a step that is a multiple of 4096 are judged by the
// error figure of the last conversion.
TEST(Cli, ErrorGuardJudgesShortTests) {
  for (const char* expr : {"2147483646^32+1", "1000000000^64+1"}) {
    SCOPED_TRACE(expr);
    const std::string dir = MakeScratchDir("guard");
    WriteFile(dir + "/" + kCheckpointFile, "an earlier checkpoint");
    const RunResult r = RunProgram(dir, {"-q", expr});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string prefix = std::string("\nmaxErr exceeded for ") + expr + ", ";
    const size_t at = r.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << r.out;
    const size_t end = r.out.find('\n', at + 1);
    ASSERT_NE(end, std::string::npos);
    const std::string line = r.out.substr(at + 1, end - at);  // without the leading "\n"
    EXPECT_TRUE(Contains(line, " > 0.4500\n")) << line;
    EXPECT_EQ(ReadFile(dir + "/" + kLogFile), line);
    EXPECT_FALSE(Contains(r.out, " is ")) << r.out;
    EXPECT_FALSE(FileExists(dir + "/" + kVerifFile));
    EXPECT_EQ(ReadFile(dir + "/" + kCheckpointFile), "an earlier checkpoint");
  }
}

// The guard's line lost on a full disk: the log opens, its line does not reach it.
TEST(Cli, ErrorGuardWithUnwritableLog) {
  const std::string dir = MakeScratchDir("guard-log");
  ASSERT_EQ(symlink("/dev/full", (dir + "/" + kLogFile).c_str()), 0);
  const RunResult r = RunProgram(dir, {"-q", "2147483646^32+1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.out, "\nmaxErr exceeded for 2147483646^32+1, ")) << r.out;
  EXPECT_EQ(r.err, "Cannot write results to pervane.log\n");
}

TEST(MenuAnswers, ParseMenuInteger) {
  struct Case {
    const char* text;
    int32_t want;
  };
  const Case cases[] = {
      {"42\n", 42},          {"  \t-7\n", -7},        {"+5", 5},
      {"12abc", 12},         {"", 0},                 {"\n", 0},
      {"abc", 0},            {"- 3", 0},              {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX}, {"99999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN}, {"-99999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.text + "]");
    EXPECT_EQ(ParseMenuInteger(c.text), c.want);
  }
}

TEST(MenuAnswers, RoundExponentAnswer) {
  struct Case {
    uint32_t v;
    bool ok;
    uint32_t m;
  };
  const Case cases[] = {
      {0, true, 16},     {1, true, 16},         {10, true, 16},
      {16, true, 16},    {17, true, 32},        {100, true, 128},
      {4096, true, 4096}, {4097, true, 8192},   {2147483648u, true, 2147483648u},
      {2147483649u, false, 0}, {4294967295u, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v);
    uint32_t m = 0;
    EXPECT_EQ(RoundExponentAnswer(c.v, &m), c.ok);
    if (c.ok) {
      EXPECT_EQ(m, c.m);
    }
  }
}

TEST(StartUp, SaveE02ReportsTheSseRounding) {
  struct Case {
    uint32_t bits;
    int32_t want;
  };
  const Case cases[] = {{0x0000, 0}, {0x2000, 8192}, {0x4000, 16384}, {0x6000, 24576}};
  const uint32_t saved = ReadMxcsr();
  for (const Case& c : cases) {
    WriteMxcsr((saved & ~0x6000u) | c.bits);
    const int32_t got = SaveE02();
    WriteMxcsr(saved);
    EXPECT_EQ(got, c.want) << "rounding bits " << c.bits;
  }
}

TEST(StartUp, RoundingOtherThanNearestEndsBeforeTheBanner) {
  const RunResult r = RunMainWithRounding(0x6000, MakeScratchDir("mxcsr"));
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "SaveE02 returned 24576\n\n");
  EXPECT_EQ(r.err, "");
  // The same start-up with rounding to nearest goes on to the menu.
  const RunResult nearest = RunMainWithRounding(0, MakeScratchDir("mxcsr"));
  EXPECT_EQ(nearest.status, 0);
  EXPECT_EQ(nearest.out.rfind(kBanner, 0), 0u) << nearest.out;
}
