// The time left of a search and its status (--status): the estimator's cases with
// crafted step times; the progress read from a test's console stream; a search of a
// few dozen candidates watched through its status file (whole JSON at every read) and
// --status while it runs, after a stop and after its end; --status of folders that
// hold no search or an abandoned one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "search/time_left.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/text.h"

namespace {

// The estimator: each row's want is the schedule worked out by hand.
struct LeftCase {
  const char* what;
  StepTimes times;
  std::vector<RunningTest> running;
  std::vector<LeftCandidate> left;
  uint32_t jobs;
  std::optional<double> want;
};

std::vector<LeftCandidate> Many(size_t n, LeftCandidate c) { return std::vector<LeftCandidate>(n, c); }

// m log2 m, the cost of a step at m.
double Cost(double m) { return m * std::log2(m); }

const std::vector<LeftCase>& LeftCases() {
  static const std::vector<LeftCase> cases = {
      // Known and unknown.
      {"nothing measured", {}, {}, {{4096, 1000}}, 1, std::nullopt},
      {"a running test with no pace and nothing measured", {}, {{4096, 1000, 500, 0}}, {}, 4,
       std::nullopt},
      {"nothing left", {}, {}, {}, 4, 0.0},
      // 40 of 50 done, all at m = 4096: the 10 at m = 16384 left take two rounds of 7
      // jobs at their own time a step, 4 s a test (a count-based rate said seconds).
      {"10 large left after 40 small, 7 jobs", {{4096, 1e-5}, {16384, 4e-5}}, {},
       Many(10, {16384, 100000}), 7, 8.0},
      // The longest last: one job runs it after the short ones (the work over the jobs
      // would say 6 s).
      {"the longest last, 2 jobs", {{4096, 1e-3}, {16384, 1e-2}}, {},
       {{4096, 1000}, {4096, 1000}, {16384, 1000}}, 2, 11.0},
      {"short ones first, 2 jobs", {{4096, 1e-3}, {16384, 1e-2}}, {},
       {{4096, 1000}, {4096, 1000}, {16384, 1000}, {16384, 1000}}, 2, 11.0},
      {"more jobs than candidates", {{4096, 1e-3}}, {}, {{4096, 1000}, {4096, 3000}}, 8, 3.0},
      // The running tests: their own pace before the m's time.
      {"a running test at its own pace", {{16384, 1.0}}, {{16384, 100000, 50000, 10000}}, {}, 2,
       5.0},
      {"a running test at its m's time", {{4096, 1e-3}}, {{4096, 3000, 1000, 0}}, {}, 1, 2.0},
      {"a test running past its steps", {{4096, 1e-3}}, {{4096, 3000, 3100, 0}}, {}, 1, 0.0},
      {"free jobs take the next ones", {{4096, 1e-3}}, {{4096, 5000, 0, 0}},
       Many(3, {4096, 2000}), 3, 5.0},
      {"a job that comes free takes the next", {{4096, 1e-3}},
       {{4096, 5000, 0, 0}, {4096, 1000, 0, 0}}, Many(2, {4096, 2000}), 2, 5.0},
      // Scaled from the nearest measured m by m log m.
      {"scaled up", {{4096, 1e-5}}, {}, {{16384, 1000}}, 1,
       1000 * 1e-5 * Cost(16384) / Cost(4096)},
      {"scaled down", {{65536, 1e-4}}, {}, {{32768, 1000}}, 1,
       1000 * 1e-4 * Cost(32768) / Cost(65536)},
      {"the nearer of two", {{4096, 1e-5}, {1048576, 1.0}}, {}, {{8192, 1000}}, 1,
       1000 * 1e-5 * Cost(8192) / Cost(4096)},
      {"of two as near, the larger", {{4096, 1.0}, {16384, 1e-5}}, {}, {{8192, 1000}}, 1,
       1000 * 1e-5 * Cost(8192) / Cost(16384)},
  };
  return cases;
}

TEST(TimeLeft, SchedulesEachCandidateAtItsOwnCost) {
  for (const LeftCase& c : LeftCases()) {
    SCOPED_TRACE(c.what);
    const std::optional<double> got = SecondsLeft(c.times, c.running, c.left, c.jobs);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-9 * std::max(1.0, *c.want));
    }
  }
}

TEST(TimeLeft, StepsOfACandidate) {
  // bitlength(b^m) - 1, from the exact sizes.
  EXPECT_EQ(CandidateSteps(1000, 16384), 163279u);  // the test's own count of squarings
  EXPECT_EQ(CandidateSteps(10, 4096), 13606u);      // 10^4096 has 13607 bits
  EXPECT_EQ(CandidateSteps(2147483646, 4194304), 130023423u);
}

// The progress of a console stream: the last "N steps to go" of this run's bytes.
struct StreamCase {
  const char* what;
  std::string before;  // an earlier run's bytes, before the offset
  std::string after;
  std::optional<uint64_t> want;
};

TEST(TimeLeft, ProgressShownInTheConsoleStream) {
  const std::string line = "Testing 1000^16384+1...  ";
  const std::string banner = "Pervanex 2.2.1\n\nTesting 1000^16384+1...\r\r";
  // As the test shows it: its first step, then every 4096 steps.
  std::string longRun = banner + line + "163278 steps to go \r";
  for (int go = 159744; go >= 4096; go -= 4096) longRun += line + std::to_string(go) + " steps to go \r";
  // A tail that starts inside the only number it holds.
  const std::string cutHead = std::string(100, 'A') + "  12";
  const std::string cutTail = "3456 steps to go " + std::string(495, 'B');
  const std::vector<StreamCase> cases = {
      {"none yet", "", banner, std::nullopt},
      {"the last of several", "", banner + line + "163278 steps to go \r" + line +
                                       "159744 steps to go \r", 159744},
      {"a long stream", "", longRun, 4096},
      {"a verdict after it", "", banner + line + "4096 steps to go \r1000^16384+1 is composite. "
                                      "(RES=0e886d024d2197de)\n  (49153 digits) (err = 0.0000) "
                                      "(time = 0:00:06) 12:28:28\n", 4096},
      {"an earlier run's progress only", longRun + "1000^16384+1 is stopped.\n", banner,
       std::nullopt},
      {"this run's after an earlier one's", longRun, banner + line + "8192 steps to go \r", 8192},
      {"a number the tail cuts", "", cutHead + cutTail, std::nullopt},
  };
  const std::string dir = MakeScratchDir("status_stream");
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir + "/pervane.out", c.before + c.after);
    EXPECT_EQ(StepsToGoShown(dir + "/pervane.out", c.before.size()), c.want);
  }
  EXPECT_EQ(StepsToGoShown(dir + "/missing.out", 0), std::nullopt);
  // A FIFO is never read: no writer would ever end the read.
  ASSERT_EQ(mkfifo((dir + "/fifo.out").c_str(), 0600), 0);
  EXPECT_EQ(StepsToGoShown(dir + "/fifo.out", 0), std::nullopt);
  EXPECT_EQ(StreamSize(dir + "/fifo.out"), 0u);
}

using Json = nlohmann::json;

std::optional<Json> ReadStatus(const std::string& path) {
  if (!FileExists(path)) return std::nullopt;
  return Json::parse(ReadFile(path), nullptr, /*allow_exceptions=*/false);
}

// The counts of a status add up to the list, and its running tests are its count.
void ExpectConsistent(const Json& s, uint32_t candidates) {
  ASSERT_TRUE(s.is_object()) << s.dump();
  EXPECT_EQ(s["kind"], "pervanex search status");
  EXPECT_EQ(s["candidates"], candidates);
  EXPECT_EQ(s["done"].get<uint32_t>() + s["running"].get<uint32_t>() + s["left"].get<uint32_t>() +
                s["refused"].get<uint32_t>() + s["failed"].get<uint32_t>() +
                s["stopped"].get<uint32_t>(),
            candidates)
      << s.dump();
  ASSERT_TRUE(s["tests"].is_array());
  EXPECT_EQ(s["tests"].size(), s["running"].get<size_t>());
  for (const Json& t : s["tests"]) {
    if (!t["percent"].is_null()) {
      EXPECT_GE(t["percent"].get<double>(), 0.0) << t.dump();
      EXPECT_LE(t["percent"].get<double>(), 100.0) << t.dump();
    }
    if (!t["seconds_left"].is_null()) {
      EXPECT_GE(t["seconds_left"].get<double>(), 0.0) << t.dump();
    }
  }
}

// 30 candidates at m = 4096 (a third of a second each) with one the test refuses
// (1024, a power of 2), then 4 at m = 16384 (two or three seconds each): some ten
// seconds on two jobs.
constexpr uint32_t kCandidates = 35;
std::string MixedList() {
  std::string list;
  for (uint32_t i = 0; i < 30; ++i) list += std::to_string(1026 + 2 * i) + " 4096\n";
  list += "1024 4096\n";
  // Tests of a few seconds each, so that one is still running when its pace (measured
  // over a second) shows: at m = 16384 they had become too short for it.
  for (const uint32_t b : {10, 12, 14, 18}) list += std::to_string(b) + " 32768\n";
  return list;
}

TEST(SearchStatus, WatchedWhileItRunsStoppedAndEnded) {
  if (SmallOnly()) GTEST_SKIP() << "a search of some ten seconds";
  const std::string dir = MakeScratchDir("status_search");
  WriteFile(dir + "/list.txt", MixedList());
  const std::string status = dir + "/sf/search-status.json";
  ScopedEnv noProofs("PERVANEX_PROVE", "0");

  Running run = StartProgram(dir, {"--search", "list.txt", "sf", "-j", "2"});
  uint32_t reads = 0;
  bool sawTimeLeft = false;
  std::string during;
  ASSERT_TRUE(WaitUntil(&run, [&] {
    const std::optional<Json> s = ReadStatus(status);
    if (!s) return false;
    ++reads;
    // Whole at every read: the file is replaced, never rewritten in place.
    EXPECT_FALSE(s->is_discarded()) << "read " << reads << ": " << ReadFile(status);
    if (s->is_discarded()) return false;
    ExpectConsistent(*s, kCandidates);
    EXPECT_EQ((*s)["state"], "running");
    EXPECT_EQ((*s)["list"], "list.txt");
    bool paced = false;  // a test whose pace is measured
    for (const Json& t : (*s)["tests"]) {
      paced = paced || (!t["steps_done"].is_null() && !t["steps_per_second"].is_null());
    }
    if ((*s)["done"].get<uint32_t>() > 0) {
      // Once a test ended its time a step is known, and with it the time left.
      EXPECT_FALSE((*s)["seconds_left"].is_null()) << s->dump();
      sawTimeLeft = sawTimeLeft || !(*s)["seconds_left"].is_null();
    }
    // --status from elsewhere while a paced test runs and shows its progress (again
    // when the file changed between the two reads).
    if (paced) {
      const RunResult r = RunProgram(dir, {"--status", "sf"});
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      if (Contains(r.out, "steps a second")) during = r.out;
    }
    // A pace is measured over a second: under load the first tests at m = 4096 run
    // that long, and are paced before any test ended. Wait for an ended one too.
    return !during.empty() && sawTimeLeft;
  }));
  EXPECT_TRUE(sawTimeLeft);
  EXPECT_TRUE(Contains(during, "A search of 'list.txt' runs in 'sf'")) << during;
  EXPECT_TRUE(Contains(during, "% done")) << during;
  EXPECT_TRUE(Contains(during, "steps a second")) << during;
  EXPECT_TRUE(Contains(during, "Candidates: 35  done: ")) << during;
  EXPECT_TRUE(Contains(during, "Time left: about ")) << during;

  // Stopped: no search runs, and candidates are left.
  Signal(&run, SIGINT);
  EXPECT_EQ(WaitForEnd(&run), 14) << OutputOf(run) << ErrorsOf(run);
  const std::optional<Json> stopped = ReadStatus(status);
  ASSERT_TRUE(stopped && !stopped->is_discarded());
  EXPECT_EQ((*stopped)["state"], "stopped");
  EXPECT_EQ((*stopped)["running"], 0);
  const RunResult afterStop = RunProgram(dir, {"--status", "sf"});
  EXPECT_EQ(afterStop.status, 14) << afterStop.out << afterStop.err;
  EXPECT_TRUE(Contains(afterStop.out, "No search runs in 'sf'; the last one, of 'list.txt', was stopped"))
      << afterStop.out;
  EXPECT_TRUE(Contains(afterStop.out, "Candidates: 35  ")) << afterStop.out;

  // The same command goes on to the end; then every candidate is done or refused (13: a
  // refused one has no verdict).
  const RunResult rest = RunProgram(dir, {"--search", "list.txt", "sf", "-j", "2"});
  ASSERT_EQ(rest.status, 13) << rest.out << rest.err;
  const std::optional<Json> finished = ReadStatus(status);
  ASSERT_TRUE(finished && !finished->is_discarded());
  ExpectConsistent(*finished, kCandidates);
  EXPECT_EQ((*finished)["state"], "finished");
  EXPECT_EQ((*finished)["left"], 0);
  EXPECT_EQ((*finished)["seconds_left"], 0);
  const std::vector<std::string> before = NamesIn(dir + "/sf");
  const RunResult ended = RunProgram(dir, {"--status", "sf"});
  EXPECT_EQ(ended.status, 13) << ended.out << ended.err;
  EXPECT_TRUE(Contains(ended.out, "the last one, of 'list.txt', finished")) << ended.out;
  EXPECT_TRUE(Contains(ended.out, "Candidates: 35  done: 34  probable primes: 0  stopped: 0  "
                                  "failed: 1  untested: 0")) << ended.out;
  EXPECT_EQ(NamesIn(dir + "/sf"), before) << "--status writes nothing";
}

// A status file the program wrote, of a search of 4 candidates whose process is gone.
std::string AbandonedStatus() {
  return R"({"kind":"pervanex search status","format":1,"state":"running","pid":1,)"
         R"("list":"four.txt","jobs":2,"threads":1,"started":"2027-01-02T12:00:00Z",)"
         R"("started_unix":1798891200,"updated":"2027-01-02T12:00:10Z",)"
         R"("updated_unix":1798891210,"candidates":4,"done":1,"running":1,"waiting":0,)"
         R"("left":2,"primes":0,"refused":0,"failed":0,"stopped":0,"seconds_left":12.5,)"
         R"("tests":[{"candidate":"10^4096+1","b":10,"m":4096,"work":"test","steps":13606,)"
         R"("steps_done":4096,"percent":30.1,"steps_per_second":80000.0,"seconds_left":0.1,)"
         R"("seconds_running":0.1}]})"
         "\n";
}

// Folders that hold no running search: said, with what they hold, and nothing written.
TEST(SearchStatus, FoldersWithoutARunningSearch) {
  struct Case {
    const char* what;
    std::string status;  // the status file's bytes; empty: none
    bool subfolder;      // an empty subfolder of 10^4096+1
    int want;
    const char* line;
  };
  const std::string abandoned = AbandonedStatus();
  const std::vector<Case> cases = {
      {"an empty folder", "", false, 15, "is no search folder: it holds no search-status.json"},
      {"a search's process gone", abandoned, false, 14,
       "the last one, of 'four.txt', ended without a word (its process is gone)"},
      {"a torn status file", abandoned.substr(0, abandoned.size() / 2), true, 14,
       "No search runs in 'sf' (its status file cannot be read)."},
      {"subfolders only", "", true, 14, "Candidates: 1  done: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("status_folders");
    ASSERT_EQ(mkdir((dir + "/sf").c_str(), 0777), 0);
    if (!c.status.empty()) WriteFile(dir + "/sf/search-status.json", c.status);
    if (c.subfolder) {
      ASSERT_EQ(mkdir((dir + "/sf/10_4096").c_str(), 0777), 0);
    }
    const std::vector<std::string> before = NamesIn(dir + "/sf");
    const RunResult r = RunProgram(dir, {"--status", "sf"});
    EXPECT_EQ(r.status, c.want) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, c.line)) << r.out;
    EXPECT_EQ(NamesIn(dir + "/sf"), before) << "--status writes nothing";
  }
  const std::string dir = MakeScratchDir("status_folders");
  // The abandoned search's list counts whole: 4 candidates, 4 untested.
  ASSERT_EQ(mkdir((dir + "/sf").c_str(), 0777), 0);
  WriteFile(dir + "/sf/search-status.json", abandoned);
  const RunResult counted = RunProgram(dir, {"--status", "sf"});
  EXPECT_TRUE(Contains(counted.out, "Candidates: 4  done: 0  probable primes: 0  stopped: 0  "
                                    "failed: 0  untested: 4")) << counted.out;
  const RunResult missing = RunProgram(dir, {"--status", "nowhere"});
  EXPECT_EQ(missing.status, 15);
  EXPECT_TRUE(Contains(missing.out, "'nowhere' is no search folder: no such folder.")) << missing.out;
  EXPECT_EQ(RunProgram(dir, {"--status"}).status, 2);
}

}  // namespace
