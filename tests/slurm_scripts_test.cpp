// The Slurm scripts where they need no Slurm: a task (scripts/slurm/task.sh, run as
// Slurm would with its array index) asks the program whether its candidate is done
// before and after its test, and leaves a candidate another process tests to that one
// (the test's status says so, or the tasks' own lock);
// submit.sh refuses an array size that is no whole number from 1 before it makes or
// submits anything. The cluster itself: scripts/slurm/ci_cluster.sh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "prp/result_record.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/text.h"

namespace {

// bash with a script of the tree and its arguments, in dir; an alarm ends it should it
// hang (status 142).
RunResult RunScript(const std::string& dir, const std::string& script,
                    const std::vector<std::string>& args,
                    std::vector<std::pair<std::string, std::optional<std::string>>> env,
                    const std::string& input = "") {
  Launch how;
  how.dir = dir;
  how.input = input;
  how.env = std::move(env);
  how.alarmSeconds = 60;
  const std::string path = std::string(PERVANEX_SOURCE_DIR) + "/" + script;
  return Run(how, [&]() -> int {
    std::vector<char*> argv{const_cast<char*>("bash"), const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv("/bin/bash", argv.data());
    return 127;
  });
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string FinalRecord(int32_t b, uint32_t m) {
  return FormatRecord(MakeRecord(b, m, RecordOutcome::Composite, "e99e17786d3bacc2", 0.125, 1,
                                 RecordContext{.steps = 850}, 1798070400));
}

std::string PrimeRecord(int32_t b, uint32_t m) {
  return FormatRecord(MakeRecord(b, m, RecordOutcome::Prime, nullptr, 0.125, 1,
                                 RecordContext{.steps = 21000}, 1798070400));
}

int FinalRecordsIn(const std::string& path) {
  int finals = 0;
  for (const std::string& line : LinesOf(FileExists(path) ? ReadFile(path) : "")) {
    ResultRecord r;
    if (ParseRecord(line, &r) == RecordParse::Parsed && IsFinalOutcome(r.outcome)) ++finals;
  }
  return finals;
}

TEST(SlurmTask, AsksTheProgramWhetherItsCandidateIsDoneBeforeAndAfterItsTest) {
  struct Case {
    const char* what;
    const char* sub;
    const char* expr;
    std::function<void(const std::string& sub)> make;
    bool listOnInput;  // TASKS "-", as the array's job script gives it
    int status;
    std::string lastLine;  // of slurm-task.txt, after the time and the task
    int finals;            // final records afterwards
    bool tested;           // the test ran (pervane.out written)
  };
  const Case kCases[] = {
      {"untested", "10234_64", "10234^64+1", [](const std::string&) {}, false, 0, "done", 1,
       true},
      {"untested, the list on standard input", "10234_64", "10234^64+1",
       [](const std::string&) {}, true, 0, "done", 1, true},
      {"done already", "10234_64", "10234^64+1",
       [](const std::string& sub) { WriteFile(sub + "/pervane.jsonl", FinalRecord(10234, 64)); },
       true, 0, "done already; not tested again", 1, false},
      // A probable prime is proven after its test: its record, then the proof's.
      {"a probable prime", "3752220_1024", "3752220^1024+1", [](const std::string&) {}, false,
       0, "done", 2, true},
      // Tested before: only the proof runs, no test again.
      {"a probable prime whose proof is to run", "3752220_1024", "3752220^1024+1",
       [](const std::string& sub) {
         WriteFile(sub + "/pervane.jsonl", PrimeRecord(3752220, 1024));
       },
       false, 0, "done", 2, true},
      // As an earlier build appended it after a torn line: no one's result, as for the
      // search and the summary; the test (refused: b is odd) leaves no record either.
      {"a final record glued to a torn line", "3_1024", "3^1024+1",
       [](const std::string& sub) {
         WriteFile(sub + "/pervane.jsonl", "{\"torn\":" + FinalRecord(3, 1024));
       },
       false, 1, "ended with status 0, no result", 0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("slurm-task");
    const std::string sub = dir + "/sf/" + c.sub;
    ASSERT_EQ(mkdir((dir + "/sf").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    c.make(sub);
    const std::string before = FileExists(sub + "/pervane.jsonl") ? ReadFile(sub + "/pervane.jsonl") : "";
    // Line 2 of the list: the task of index 1.
    const std::string list = "1_64 1^64+1\n" + std::string(c.sub) + " " + c.expr + "\n";
    WriteFile(dir + "/tasks.txt", list);
    const RunResult r = RunScript(
        dir, "scripts/slurm/task.sh",
        {dir + "/sf", c.listOnInput ? "-" : dir + "/tasks.txt", PERVANEX_BIN, "0"},
        {{"SLURM_ARRAY_JOB_ID", "7"}, {"SLURM_ARRAY_TASK_ID", "1"}, {"SLURM_JOB_ID", "9"},
         {"SLURM_RESTART_COUNT", std::nullopt}},
        c.listOnInput ? list : "");
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> log = LinesOf(ReadFile(sub + "/slurm-task.txt"));
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(Contains(log[0], " task 7_1 run 1: " + std::string(c.expr))) << log[0];
    EXPECT_TRUE(Contains(log.back(), " task 7_1: " + c.lastLine)) << log.back();
    EXPECT_EQ(log.back().substr(log.back().size() - c.lastLine.size()), c.lastLine);
    EXPECT_EQ(FinalRecordsIn(sub + "/pervane.jsonl"), c.finals);
    EXPECT_EQ(FileExists(sub + "/pervane.out"), c.tested);
    if (!c.tested) {
      EXPECT_EQ(ReadFile(sub + "/pervane.jsonl"), before);
    }
  }
}

TEST(SlurmTask, LeavesACandidateAnotherProcessTestsToThatOneAndWaitsOnNoFifo) {
  const std::string dir = MakeScratchDir("slurm-task-busy");
  WriteFile(dir + "/tasks.txt", "10234_64 10234^64+1\n");
  const std::string sub = dir + "/sf/10234_64";
  ASSERT_EQ(mkdir((dir + "/sf").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  const std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"SLURM_ARRAY_JOB_ID", "7"}, {"SLURM_ARRAY_TASK_ID", "0"}};
  const std::vector<std::string> args = {dir + "/sf", dir + "/tasks.txt", PERVANEX_BIN, "0"};
  // The candidate's lock held, as a task of an earlier submission holds it. A line end
  // in the search folder's name breaks the test's message over two lines: the test's
  // status alone tells the task.
  for (const std::string search : {"sf", "taken\nsearch"}) {
    SCOPED_TRACE(search);
    const std::string held = dir + "/" + search + "/10234_64";
    for (const std::string& folder : {dir + "/" + search, held}) {
      ASSERT_TRUE(mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) << folder;
    }
    const int lock = open((held + "/pervane.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    const RunResult r = RunScript(
        dir, "scripts/slurm/task.sh", {dir + "/" + search, dir + "/tasks.txt", PERVANEX_BIN, "0"},
        env);
    close(lock);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(ReadFile(held + "/pervane.err"), "Nothing done.\n"));
    const std::vector<std::string> log = LinesOf(ReadFile(held + "/slurm-task.txt"));
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(Contains(log.back(), " task 7_0: another process tests it; left to that one"))
        << log.back();
    EXPECT_EQ(FinalRecordsIn(held + "/pervane.jsonl"), 0);
  }
  // The tasks' own lock held, as another submission's task holds it between its question
  // and the end of its test: the task asks nothing and tests nothing.
  {
    std::filesystem::remove_all(sub);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const int lock = open((sub + "/slurm-task.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    const RunResult r = RunScript(dir, "scripts/slurm/task.sh", args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> log = LinesOf(ReadFile(sub + "/slurm-task.txt"));
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(Contains(log.back(), " task 7_0: another task of this candidate runs; left to that one"))
        << log.back();
    EXPECT_FALSE(FileExists(sub + "/pervane.out"));
    EXPECT_EQ(FinalRecordsIn(sub + "/pervane.jsonl"), 0);
    close(lock);
    // Released, the same task tests the candidate, and the lock is free again after it.
    const RunResult done = RunScript(dir, "scripts/slurm/task.sh", args, env);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(FinalRecordsIn(sub + "/pervane.jsonl"), 1);
    const int again = open((sub + "/slurm-task.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(again, 0);
    EXPECT_EQ(flock(again, LOCK_EX | LOCK_NB), 0);
    close(again);
    std::filesystem::remove_all(sub);
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  }
  for (const char* name : {"pervane.err", "pervane.out", "pervane.jsonl", "slurm-task.lock"}) {
    SCOPED_TRACE(name);
    const std::string path = sub + "/" + name;
    unlink((sub + "/pervane.err").c_str());
    unlink((sub + "/pervane.out").c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    const RunResult r = RunScript(dir, "scripts/slurm/task.sh", args, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "task.sh: " + path + " is not a regular file; 10234^64+1 not tested\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    unlink(path.c_str());
  }
}

TEST(SlurmSubmit, RefusesAnArraySizeThatIsNoWholeNumberFromOne) {
  const std::string dir = MakeScratchDir("slurm-submit");
  WriteFile(dir + "/list.txt", "10234 64\n");
  // A stand-in sbatch that says what it was asked: none may be asked.
  ASSERT_EQ(mkdir((dir + "/bin").c_str(), 0755), 0);
  WriteFile(dir + "/bin/sbatch", "#!/bin/sh\necho \"$@\" >> \"" + dir + "/sbatch-calls\"\necho 1\n");
  ASSERT_EQ(chmod((dir + "/bin/sbatch").c_str(), 0755), 0);
  const std::string path = dir + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (const char* value : {"0", "00", "-1", "x", "1x", " 5", "+3", "1e3", "1234567890"}) {
    SCOPED_TRACE(value);
    const RunResult r = RunScript(dir, "scripts/slurm/submit.sh", {"list.txt", "sf"},
                                  {{"PATH", path}, {"PERVANEX", PERVANEX_BIN},
                                   {"PERVANEX_ARRAY_MAX", value}});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(Contains(r.err, std::string("PERVANEX_ARRAY_MAX needs a whole number from 1, "
                                            "not '") + value + "'\n"))
        << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 200);
    EXPECT_FALSE(FileExists(dir + "/sf"));
    EXPECT_FALSE(FileExists(dir + "/sbatch-calls"));
  }
}

}  // namespace
