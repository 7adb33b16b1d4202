// The batch list runner through the program: which lines are tested, the resume count
// in "pervane.ini", its start and continue lines, and the lists it cannot use.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/checkpoint.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

// The verdict GMP predicts for b^m+1 (the bases here all have lambda < 53).
std::string GmpVerdict(uint32_t b, uint32_t m) {
  std::string residue;
  const std::string n = CandidateText(b, m);
  if (GmpPrp(b, m, &residue)) return n + " is a probable prime.";
  return n + " is composite. (RES=" + residue + ")";
}

const std::string kOddRefusal = "Cannot test.  b is odd, thus b^m+1 is odd.\n";
const std::string kSixLines = "10 32\n11 32\n12 8\nabc\n10^64+1\n100014 32\n";

struct ListCase {
  const char* what;
  std::string list;
  std::optional<std::string> ini;      // "pervane.ini" before the run, if any
  std::string announce;                // the start or continue line, less the time
  std::vector<std::pair<uint32_t, uint32_t>> tested;  // in order
  std::string err;                     // standard error, exactly
  std::string iniAfter;
};

TEST(ListRunner, LinesTestedAndCounted) {
  const ListCase kCases[] = {
      {"six lines, no resume file", kSixLines, std::nullopt, "Start test of file 'list.txt' - ",
       {{10, 32}, {100014, 32}}, kOddRefusal, "6\n"},
      {"six lines, resume count 3", kSixLines, "3\n",
       "Continue test of file 'list.txt' at line 3 - ", {{100014, 32}}, "", "6\n"},
      {"six lines, resume count -5: nothing skipped", kSixLines, "-5\n",
       "Continue test of file 'list.txt' at line -5 - ", {{10, 32}, {100014, 32}}, kOddRefusal,
       "1\n"},
      {"one line, resume count -5", "10 32\n", "-5\n",
       "Continue test of file 'list.txt' at line -5 - ", {{10, 32}}, "", "-4\n"},
      {"resume count past the end", kSixLines, "10\n",
       "Continue test of file 'list.txt' at line 10 - ", {}, "", "10\n"},
      {"resume file without digits", "10 32\n", "none\n",
       "Continue test of file 'list.txt' at line 0 - ", {{10, 32}}, "", "1\n"},
      {"empty resume file", "10 32\n", "", "Continue test of file 'list.txt' at line 0 - ",
       {{10, 32}}, "", "1\n"},
      {"remarks after the numbers", "10 32 first remark\n  100014\t32\t# second\n",
       std::nullopt, "Start test of file 'list.txt' - ", {{10, 32}, {100014, 32}}, "", "2\n"},
      {"last line without a line end", "10 32\n100014 32", std::nullopt,
       "Start test of file 'list.txt' - ", {{10, 32}, {100014, 32}}, "", "2\n"},
      // b below 1, b above 2^31-1, m below 16, numbers beyond 32 bits (2^32 + 10 would
      // wrap to 10), a number and a word: skipped silently, but counted.
      {"lines that name no candidate",
       "0 32\n4294967294 32\n10 15\n4294967306 32\n10 4294967328\n7\n\n10 32\n",
       std::nullopt, "Start test of file 'list.txt' - ", {{10, 32}}, "", "8\n"},
      // A sign names no candidate: a minus would wrap the number modulo 2^32 (to 2, 10
      // and 32 here).
      {"signed numbers",
       "-4294967294 32\n-4294967286 32\n+10 32\n10 +32\n10 -4294967264\n100014 32\n",
       std::nullopt, "Start test of file 'list.txt' - ", {{100014, 32}}, "", "6\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("list");
    WriteFile(dir + "/list.txt", c.list);
    if (c.ini) WriteFile(dir + "/pervane.ini", *c.ini);
    const RunResult r = RunProgram(dir, {"list.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    const std::regex announce(std::regex_replace(c.announce, std::regex(R"([.^$|()\[\]{}*+?\\])"),
                                                 R"(\$&)") +
                              "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\n");
    EXPECT_TRUE(std::regex_search(r.out, announce)) << r.out;
    const std::string log = ReadFile(dir + "/pervane.log");
    std::smatch first;
    EXPECT_TRUE(std::regex_search(log, first, announce) && first.position(0) == 0) << log;
    std::vector<std::string> want;
    for (const auto& [b, m] : c.tested) want.push_back(GmpVerdict(b, m));
    EXPECT_EQ(VerdictsIn(r.out), want);
    EXPECT_EQ(ReadFile(dir + "/pervane.ini"), c.iniAfter);
    EXPECT_FALSE(FileExists(dir + "/pervane.ini.new"));
  }
}

std::string LongLineMessage(int line) {
  return "Line " + std::to_string(line) +
         " of list file 'list.txt' is longer than 131 characters: only a candidate wholly "
         "within its first 131 is tested.\n";
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A read takes at most 131 characters and counts as one line; the reads after the
// first of a longer line name no candidate, and its first only one that ends inside it.
// The line is reported once, on stderr and in the log.
TEST(ListRunner, OverLongLines) {
  using namespace std::string_literals;
  const std::string x(131, 'x');
  struct LongCase {
    const char* what;
    std::string list;
    std::optional<std::string> ini;
    std::vector<std::pair<uint32_t, uint32_t>> tested;
    std::vector<int> reported;  // line numbers
    std::string iniAfter;
  };
  const LongCase kCases[] = {
      {"numbers across the read boundary (24 32 would follow)",
       std::string(129, ' ') + "1024 32\n", std::nullopt, {}, {1}, "2\n"},
      {"m cut at the boundary (10 32 would be read)", std::string(126, ' ') + "10 32768\n",
       std::nullopt, {}, {1}, "2\n"},
      {"candidate only after the first read, then a short line",
       "10 32\n" + x + "100014 32\n100014 32\n", std::nullopt, {{10, 32}, {100014, 32}}, {2},
       "4\n"},
      {"candidate with a long remark", "10 32 " + std::string(194, 'x') + "\n100014 32\n",
       std::nullopt, {{10, 32}, {100014, 32}}, {1}, "3\n"},
      {"three reads, reported once", "10 32 " + std::string(294, 'x') + "\n", std::nullopt,
       {{10, 32}}, {1}, "3\n"},
      // 131 characters are no over-long line: only the line end is read apart.
      {"131 characters and the line end", std::string(126, ' ') + "10 32\n", std::nullopt,
       {{10, 32}}, {}, "2\n"},
      {"131 characters at the list's end", std::string(126, ' ') + "10 32", std::nullopt,
       {{10, 32}}, {}, "1\n"},
      {"a '\\0' before the line end", "10 32\0 remark\n100014 32\n"s, std::nullopt,
       {{10, 32}, {100014, 32}}, {}, "2\n"},
      // The skip of consumed reads knows where lines begin; the earlier run reported.
      {"resume inside an over-long line", x + "100014 32\n10 32\n", "1\n", {{10, 32}}, {},
       "3\n"},
      {"resume before an over-long line", "10 32\n10 32 " + std::string(194, 'x') + "\n" +
       "100014 32\n", "1\n", {{10, 32}, {100014, 32}}, {2}, "4\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("list-long");
    WriteFile(dir + "/list.txt", c.list);
    if (c.ini) WriteFile(dir + "/pervane.ini", *c.ini);
    const RunResult r = RunProgram(dir, {"list.txt"});
    EXPECT_EQ(r.status, 0);
    std::string messages;
    for (int line : c.reported) messages += LongLineMessage(line);
    EXPECT_EQ(r.err, messages);
    const std::string log = ReadFile(dir + "/pervane.log");
    EXPECT_EQ(CountOf(log, "is longer than 131 characters"), c.reported.size()) << log;
    for (int line : c.reported) {
      EXPECT_TRUE(Contains(log, LongLineMessage(line))) << log;
    }
    std::vector<std::string> want;
    for (const auto& [b, m] : c.tested) want.push_back(GmpVerdict(b, m));
    EXPECT_EQ(VerdictsIn(r.out), want);
    EXPECT_EQ(ReadFile(dir + "/pervane.ini"), c.iniAfter);
  }
}

// A list that cannot be read: the message, status 1, and neither the resume file nor
// the log touched.
TEST(ListRunner, UnreadableListIsRefused) {
  struct Unreadable { const char* what; std::string name; bool makeDirectory; };
  const Unreadable kCases[] = {
      {"missing", "missing.txt", false},
      {"a directory", "folder", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("list-unreadable");
    if (c.makeDirectory) {
      ASSERT_EQ(mkdir((dir + "/" + c.name).c_str(), 0755), 0);
    }
    WriteFile(dir + "/pervane.ini", "2\n");
    const RunResult r = RunProgram(dir, {c.name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open '" + c.name + "'\n");
    EXPECT_FALSE(Contains(r.out, "test of file"));
    EXPECT_EQ(ReadFile(dir + "/pervane.ini"), "2\n");
    EXPECT_FALSE(FileExists(dir + "/pervane.log"));
  }
}

// The start line goes to the log before any test: a log that cannot be opened ends
// the run at once.
TEST(ListRunner, UnwritableLogEndsTheRunBeforeAnyTest) {
  const std::string dir = MakeScratchDir("list-log");
  WriteFile(dir + "/list.txt", "10 32\n");
  ASSERT_EQ(mkdir((dir + "/pervane.log").c_str(), 0755), 0);
  const RunResult r = RunProgram(dir, {"list.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Cannot write results to pervane.log\n");
  EXPECT_TRUE(VerdictsIn(r.out).empty());
  EXPECT_FALSE(FileExists(dir + "/pervane.ini"));
}

// RunProgram for a program that might block for ever: it inherits an alarm that ends
// it (status 128 + SIGALRM) instead of the suite.
RunResult RunWithAlarm(const std::string& dir, const std::vector<std::string>& args) {
  return Run(Launch{.dir = dir, .args = args, .alarmSeconds = 60});
}

// A "pervane.ini" that is no regular file is never read (a FIFO without a writer would
// block its opening for ever, one with a writer would give a count): refused with a
// message, the list starts at its first line, and the count is written as always, by
// renaming over the name (which a directory refuses, in silence).
TEST(ListRunner, ResumeFileThatIsNoRegularFile) {
  enum class Kind { LoneFifo, FifoWithCount, Directory };
  struct Case { const char* what; Kind kind; };
  const Case kCases[] = {
      {"a FIFO without a writer", Kind::LoneFifo},
      {"a FIFO holding a count", Kind::FifoWithCount},
      {"a directory", Kind::Directory},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("list-ini");
    const std::string ini = dir + "/pervane.ini";
    WriteFile(dir + "/list.txt", "10 32\n100014 32\n");
    int writer = -1;
    if (c.kind == Kind::Directory) {
      ASSERT_EQ(mkdir(ini.c_str(), 0755), 0);
      ASSERT_EQ(mkdir((ini + "/keep").c_str(), 0755), 0);
    } else {
      ASSERT_EQ(mkfifo(ini.c_str(), 0644), 0);
      if (c.kind == Kind::FifoWithCount) {
        writer = open(ini.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, "1\n", 2), 2);
      }
    }
    const RunResult r = RunWithAlarm(dir, {"list.txt"});
    if (writer >= 0) close(writer);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Cannot read pervane.ini: it is not a regular file.  The list starts at "
                     "its first line.\n");
    EXPECT_TRUE(Contains(r.out, "Start test of file 'list.txt' - ")) << r.out;
    EXPECT_EQ(VerdictsIn(r.out), (std::vector<std::string>{GmpVerdict(10, 32),
                                                         GmpVerdict(100014, 32)}));
    struct stat st;
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    if (c.kind == Kind::Directory) {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    } else {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      // Reading a FIFO left in place would block the test itself.
      if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(ReadFile(ini), "2\n");
      }
    }
    EXPECT_FALSE(FileExists(ini + ".new"));
  }
}

// A candidate ended by the round-off guard is not counted: every run of the list tries
// it again, and the lines after it wait.
// The guard's stop is deterministic: a list that tried the line again at every run
// would never pass it. The line is logged and counted, and the list goes on; a rerun
// starts after it.
TEST(ListRunner, CandidateStoppedByTheGuardIsCountedAndTheListGoesOn) {
  const std::string dir = MakeScratchDir("list-guard");
  WriteFile(dir + "/list.txt", "10 32\n20000000 512\n100014 32\n");
  const RunResult r = RunProgram(dir, {"list.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.out, "\nmaxErr exceeded for 20000000^512+1, ")) << r.out;
  EXPECT_EQ(VerdictsIn(r.out), (std::vector<std::string>{GmpVerdict(10, 32), GmpVerdict(100014, 32)}));
  EXPECT_TRUE(Contains(ReadFile(dir + "/pervane.log"), "maxErr exceeded for 20000000^512+1, "));
  EXPECT_EQ(ReadFile(dir + "/pervane.ini"), "3\n");

  const RunResult again = RunProgram(dir, {"list.txt"});
  EXPECT_EQ(again.status, 0);
  EXPECT_FALSE(Contains(again.out, "maxErr exceeded")) << again.out;
  EXPECT_TRUE(VerdictsIn(again.out).empty());
}

// An outcome that ends the run ends a list there, with its status: the line stays
// uncounted, so that the next run of the list takes it again, and the lines after it
// wait. A stop's next run resumes the candidate and goes on.
TEST(ListRunner, OutcomesThatEndTheRunLeaveTheirLineUncounted) {
  enum class End { AnotherBuild, CheckFailed, FullVerif, VerifFolder, Stop };
  struct Case {
    const char* what;
    End end;
    std::string line;  // the candidate that ends the run
    int status;
    std::string said;  // on standard output or error
  };
  const Case cases[] = {
      {"another build's checkpoint", End::AnotherBuild, "10 32", 0,
       "\nCheckpoint saved by pervane x86 - 32-bit - SSE2.  This version cannot restart with "
       "it\n"},
      {"the error check failed three times", End::CheckFailed, "1000000 256", 6,
       "The error check of 1000000^256+1 failed 3 times from step "},
      {"verif.txt on a full disk", End::FullVerif, "100014 32", 1,
       "Cannot write results to verif.txt\n"},
      // Found before the test: nothing of it done, and the list ends.
      {"verif.txt a directory", End::VerifFolder, "100014 32", 1,
       "Cannot test 100014^32+1 in this folder: verif.txt: Is a directory.  Nothing done.\n"},
      {"a stop by SIGINT", End::Stop, "419000 512", 0, "\n\n^C caught.  Writing checkpoint.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("list-end");
    // A line that names no candidate is counted first; the line after waits.
    WriteFile(dir + "/list.txt", "abc\n" + c.line + "\n10 64\n");
    RunResult r;
    if (c.end == End::AnotherBuild) {
      CheckpointFields other;
      other.tag = "x86 - 32-bit - SSE2";
      WriteFile(dir + "/pervane.ckpt", AssembleCheckpoint(other));
    }
    if (c.end == End::FullVerif) {
      ASSERT_EQ(symlink("/dev/full", (dir + "/verif.txt").c_str()), 0);
    }
    if (c.end == End::VerifFolder) {
      ASSERT_EQ(mkdir((dir + "/verif.txt").c_str(), 0755), 0);
    }
    if (c.end == End::CheckFailed) {
      Launch how;
      how.dir = dir;
      how.args = {"list.txt"};
      how.env = {{"PERVANEX_FAULT", "x@4000+"}};
      r = ::Run(how);
    } else if (c.end == End::Stop) {
      // Every periodic point saves, each save held long enough for the signal to land in it.
      ScopedEnv everyPoint("PERVANEX_SAVE_SECONDS", "0");
      Running run = StartProgram(dir, {"list.txt"}, 2000);
      ASSERT_TRUE(WaitUntil(&run, [&] { return !ProgressSteps(OutputOf(run)).empty(); }))
          << OutputOf(run);
      Signal(&run, SIGINT);
      r.status = WaitForEnd(&run);
      r.out = OutputOf(run);
      r.err = ErrorsOf(run);
    } else {
      r = RunProgram(dir, {"list.txt"});
    }
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out + r.err, c.said)) << r.out << r.err;
    EXPECT_TRUE(VerdictsIn(r.out).empty()) << r.out;
    EXPECT_EQ(ReadFile(dir + "/pervane.ini"), "1\n");
    if (c.end != End::Stop) continue;
    EXPECT_GT(StoredStep(dir, 419000, 512, (512 / 2 + 4) * 16), 0);
    const RunResult again = RunProgram(dir, {"list.txt"});
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(Contains(again.out, "Continue test of file 'list.txt' at line 1 - ")) << again.out;
    EXPECT_TRUE(Contains(again.out, "\rResuming 419000^512+1 from a checkpoint\n")) << again.out;
    EXPECT_EQ(VerdictsIn(again.out),
              (std::vector<std::string>{GmpVerdict(419000, 512), GmpVerdict(10, 64)}));
    EXPECT_EQ(ReadFile(dir + "/pervane.ini"), "3\n");
  }
}

// -q and the built-in lists end at the guard as before: status 0, no verdict after it.
TEST(ListRunner, GuardStillEndsAQuickTest) {
  const std::string dir = MakeScratchDir("q-guard");
  const RunResult r = RunProgram(dir, {"-q", "20000000^512+1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Contains(r.out, "\nmaxErr exceeded for 20000000^512+1, ")) << r.out;
  EXPECT_TRUE(VerdictsIn(r.out).empty());
}

}  // namespace
