// The batch list runner through the program: which lines are tested, the resume count
// in "pervane.ini", its start and continue lines, and the lists it cannot use.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/test_util.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Verdict lines in the order printed, "b^m+1 is ..." up to the residue.
std::vector<std::string> Verdicts(const std::string& out) {
  static const std::regex line(
      "\r([0-9]+\\^[0-9]+\\+1 is (a probable prime\\.|(a probable )?composite\\. "
      "\\(RES=[0-9a-f]{16}\\)))");
  std::vector<std::string> v;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    v.push_back((*it)[1].str());
  }
  return v;
}

// The verdict GMP predicts for b^m+1 (the bases here all have lambda < 53).
std::string GmpVerdict(uint32_t b, uint32_t m) {
  std::string residue;
  const std::string n = std::to_string(b) + "^" + std::to_string(m) + "+1";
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
  const std::string x194(194, 'x');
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
      // A read takes at most 131 characters: a 200-character line counts twice, and
      // its second part is scanned like a line of its own.
      {"200-character line with a remark", "10 32 " + x194 + "\n100014 32\n", std::nullopt,
       "Start test of file 'list.txt' - ", {{10, 32}, {100014, 32}}, "", "3\n"},
      {"200-character line, candidate in its second part",
       std::string(131, 'x') + "100014 32" + std::string(60, 'y') + "\n", std::nullopt,
       "Start test of file 'list.txt' - ", {{100014, 32}}, "", "2\n"},
      {"remarks after the numbers", "10 32 first remark\n  100014\t32\t# second\n",
       std::nullopt, "Start test of file 'list.txt' - ", {{10, 32}, {100014, 32}}, "", "2\n"},
      {"last line without a line end", "10 32\n100014 32", std::nullopt,
       "Start test of file 'list.txt' - ", {{10, 32}, {100014, 32}}, "", "2\n"},
      // b below 1, b above 2^31-1, m below 16, numbers beyond 32 bits (2^32 + 10 would
      // wrap to 10), a number and a word: skipped silently, but counted.
      {"lines that name no candidate",
       "0 32\n4294967294 32\n10 15\n4294967306 32\n10 4294967328\n7\n\n10 32\n",
       std::nullopt, "Start test of file 'list.txt' - ", {{10, 32}}, "", "8\n"},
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
    EXPECT_EQ(Verdicts(r.out), want);
    EXPECT_EQ(ReadFile(dir + "/pervane.ini"), c.iniAfter);
    EXPECT_FALSE(FileExists(dir + "/pervane.ini.new"));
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
  EXPECT_TRUE(Verdicts(r.out).empty());
  EXPECT_FALSE(FileExists(dir + "/pervane.ini"));
}

// A resume file that cannot be replaced is passed over in silence; the list still runs.
TEST(ListRunner, UnwritableResumeFileIsIgnored) {
  const std::string dir = MakeScratchDir("list-ini");
  WriteFile(dir + "/list.txt", "10 32\n100014 32\n");
  ASSERT_EQ(mkdir((dir + "/pervane.ini").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/pervane.ini/keep").c_str(), 0755), 0);
  const RunResult r = RunProgram(dir, {"list.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(Contains(r.out, "Continue test of file 'list.txt' at line 0 - "));
  EXPECT_EQ(Verdicts(r.out), (std::vector<std::string>{GmpVerdict(10, 32),
                                                       GmpVerdict(100014, 32)}));
  EXPECT_FALSE(FileExists(dir + "/pervane.ini.new"));
}

// A candidate ended by the round-off guard is not counted: every run of the list tries
// it again, and the lines after it wait.
TEST(ListRunner, CandidateStoppedByTheGuardIsTriedAgain) {
  const std::string dir = MakeScratchDir("list-guard");
  WriteFile(dir + "/list.txt", "10 32\n20000000 512\n100014 32\n");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const RunResult r = RunProgram(dir, {"list.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Contains(r.out, "\nmaxErr exceeded for 20000000^512+1, ")) << r.out;
    EXPECT_EQ(Verdicts(r.out), run == 0 ? std::vector<std::string>{GmpVerdict(10, 32)}
                                        : std::vector<std::string>{});
    EXPECT_EQ(ReadFile(dir + "/pervane.ini"), "1\n");
  }
}

}  // namespace
