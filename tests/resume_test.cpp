// Tests that survive interrupts and kills: 285064^4096+1 (74,223 steps, a periodic
// checkpoint every 4096 of them) stopped by SIGINT or SIGTERM, killed with SIGKILL at
// chosen moments, also while a checkpoint is being written, and resumed each time to
// the residue of an uninterrupted run; and a list stopped inside a candidate.
#include <dirent.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/checkpoint.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

constexpr int32_t kB = 285064;
constexpr uint32_t kM = 4096;
constexpr size_t kWorkBytes = (2048 + 4) * 16;  // one row of m/2 elements and four spare
const std::string kCandidate = "285064^4096+1";
const std::string kResumeLine = "\rResuming 285064^4096+1 from a checkpoint\n";
const std::string kStopLine = "\n\n^C caught.  Writing checkpoint.\n";

// The verdict of an uninterrupted run, which every resumed run must repeat.
const std::string kVerdict = "285064^4096+1 is composite. (RES=f81ed37ab6df33f9)";

TEST(Resume, UninterruptedRunGivesTheKnownVerdict) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  const RunResult r = RunProgram(MakeScratchDir("uninterrupted"), {"-q", kCandidate});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(VerdictsIn(r.out), std::vector<std::string>{kVerdict});
}

int64_t Stored(const std::string& dir) { return StoredStep(dir, kB, kM, kWorkBytes); }

// A stop request is served between two steps: the checkpoint holds the step of the
// stop, within the 4096 steps below the last progress line, and a restart resumes
// there (its first progress line is the next multiple of 4096 below that step).
class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, StopsWithACheckpointAndResumesToTheSameResidue) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  const std::string dir = MakeScratchDir("stop");
  Running run = StartProgram(dir, {"-q", kCandidate});
  ASSERT_TRUE(WaitUntil(&run, [&] { return Stored(dir) > 0; }))
      << "no periodic checkpoint: " << OutputOf(run);
  Signal(&run, GetParam());
  EXPECT_EQ(WaitForEnd(&run), 0);
  const std::string out = OutputOf(run);
  EXPECT_TRUE(Contains(out, kStopLine)) << out;
  EXPECT_TRUE(VerdictsIn(out).empty());
  EXPECT_EQ(ReadFile(dir + "/pervane.ckpt").size(), 47 + kWorkBytes);
  const int64_t stopped = Stored(dir);
  const std::vector<int64_t> progress = ProgressSteps(out);
  ASSERT_GE(progress.size(), 2u);
  EXPECT_LE(stopped, progress.back());
  EXPECT_GT(stopped, progress.back() - 4096);

  const RunResult resumed = RunProgram(dir, {"-q", kCandidate});
  EXPECT_EQ(resumed.status, 0);
  EXPECT_TRUE(Contains(resumed.out, kResumeLine)) << resumed.out;
  const std::vector<int64_t> after = ProgressSteps(resumed.out);
  if (stopped > 4096) {
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), (stopped - 1) / 4096 * 4096);
  }
  EXPECT_EQ(VerdictsIn(resumed.out), std::vector<std::string>{kVerdict});
  EXPECT_FALSE(FileExists(dir + "/pervane.ckpt"));
  // The log has the stop and the resume, with the steps done the checkpoint holds,
  // then the verdict.
  const std::string done = std::to_string(74223 - stopped);
  const std::string log = ReadFile(dir + "/pervane.log");
  EXPECT_EQ(log.rfind("Stopped " + kCandidate + " after " + done +
                          " steps; it resumes from its checkpoint.\n"
                          "Resuming " + kCandidate + " from its checkpoint after " + done +
                          " of 74223 steps.\n" + kVerdict,
                      0),
            0u)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

// The "err" field of the last record of dir's "pervane.jsonl", as written.
std::string LastRecordErr(const std::string& dir) {
  const std::string text = ReadFile(dir + "/pervane.jsonl");
  const size_t line = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
  const size_t at = text.find("\"err\":", line == std::string::npos ? 0 : line);
  if (at == std::string::npos) return "";
  const size_t from = at + 6;
  return text.substr(from, text.find(',', from) - from);
}

// The error figure of a resumed test is the whole run's: 285064^4096+1 reaches its
// largest error (0.0039) within its first 16384 steps, so that a run stopped below
// 57344 steps to go resumes into a stretch whose own largest error is smaller
// (0.0034). The verdict, its log line and its record give what the uninterrupted run
// gives; the check file, not the checkpoint, keeps the figures.
TEST(Resume, ResumedRunGivesTheWholeRunsErrorFigure) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  const std::string whole = MakeScratchDir("err-whole");
  const RunResult uninterrupted = RunProgram(whole, {"-q", kCandidate});
  ASSERT_EQ(uninterrupted.status, 0);
  const std::string err = ErrFigureIn(uninterrupted.out);
  ASSERT_EQ(err, "0.0039");

  const std::string dir = MakeScratchDir("err-resume");
  Running run = StartProgram(dir, {"-q", kCandidate});
  ASSERT_TRUE(WaitUntil(&run, [&] {
    const std::vector<int64_t> steps = ProgressSteps(OutputOf(run));
    return !steps.empty() && steps.back() <= 57344;
  }));
  Signal(&run, SIGINT);
  EXPECT_EQ(WaitForEnd(&run), 0);
  ASSERT_TRUE(Contains(OutputOf(run), kStopLine)) << OutputOf(run);
  const std::string checkpoint = ReadFile(dir + "/pervane.ckpt");
  ASSERT_EQ(checkpoint.size(), 47 + kWorkBytes);

  const RunResult resumed = RunProgram(dir, {"-q", kCandidate});
  EXPECT_EQ(resumed.status, 0);
  EXPECT_TRUE(Contains(resumed.out, kResumeLine)) << resumed.out;
  EXPECT_EQ(VerdictsIn(resumed.out), std::vector<std::string>{kVerdict});
  EXPECT_EQ(ErrFigureIn(resumed.out), err);
  EXPECT_TRUE(Contains(ReadFile(dir + "/pervane.log"), "(err = " + err + ")"))
      << ReadFile(dir + "/pervane.log");
  EXPECT_EQ(LastRecordErr(dir), LastRecordErr(whole));
  EXPECT_EQ(LastRecordErr(dir), "0.00390625");
}

// SIGKILL cannot be caught: the checkpoint on disk must then be the previous complete
// one or the new complete one. Each run is killed after it has saved once more, either
// a random moment into its next save (the fault-injection pause widens that window)
// or a random moment later. After every kill the file is whole, its step never
// rises, and it lies at most 4096 steps above the point of the kill: it is the last
// progress line's step, or the one before while that step's save was under way.
TEST(Resume, KilledAtRandomMomentsNeverTearsTheCheckpoint) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  const std::string dir = MakeScratchDir("kill");
  // A save's temporary carries the saving process's id.
  auto temporaryOf = [&](pid_t pid) {
    return dir + "/pervane.ckpt." + std::to_string(pid) + ".new";
  };
  std::mt19937 rng(4096);
  int64_t previous = INT64_MAX;
  int64_t resumeFrom = INT64_MAX;
  int killedInsideASave = 0;
  constexpr int kKills = 10;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    Running run = StartProgram(dir, {"-q", kCandidate}, 40);
    const bool duringSave = kill % 2 == 1;
    int64_t saved = 0;
    ASSERT_TRUE(WaitUntil(&run, [&] {
      saved = Stored(dir);
      return saved > 0 && saved < resumeFrom;
    })) << "no new checkpoint";
    if (duringSave) {
      // The save of a step follows its progress line; the pause holds it for 80 ms.
      ASSERT_TRUE(WaitUntil(&run, [&] {
        const std::vector<int64_t> steps = ProgressSteps(OutputOf(run));
        return !steps.empty() && steps.back() < saved;
      }));
      SleepMs(static_cast<int>(rng() % 30));
    } else {
      SleepMs(static_cast<int>(rng() % 60));
    }
    Signal(&run, SIGKILL);
    ASSERT_EQ(WaitForEnd(&run), 128 + SIGKILL) << "the run ended before the kill";

    const std::string out = OutputOf(run);
    if (kill > 0) {
      EXPECT_TRUE(Contains(out, kResumeLine));
      const std::vector<int64_t> steps = ProgressSteps(out);
      ASSERT_FALSE(steps.empty());
      EXPECT_EQ(steps.front(), resumeFrom - 4096);  // resumed right after the stored step
    }
    const int64_t stored = Stored(dir);
    ASSERT_GT(stored, 0) << "torn or missing checkpoint";
    EXPECT_LT(stored, previous);
    const std::vector<int64_t> steps = ProgressSteps(out);
    ASSERT_FALSE(steps.empty());
    const int64_t last = steps.back();
    EXPECT_TRUE(stored == last || stored == last + 4096) << stored << " after " << last;
    if (FileExists(temporaryOf(run.pid))) {
      ++killedInsideASave;
      EXPECT_EQ(stored, last + 4096) << "killed inside a save";
    }
    previous = stored;
    resumeFrom = ResumeStep(dir, kB, kM, kWorkBytes);
  }
  // The five kills aimed at a save miss it only if the machine stalls for 50 ms.
  EXPECT_GE(killedInsideASave, 1);

  const RunResult last = RunProgram(dir, {"-q", kCandidate});
  EXPECT_EQ(last.status, 0);
  EXPECT_TRUE(Contains(last.out, kResumeLine));
  // A progress line only where 4096 steps are left; a fast machine gets further
  // between the kills.
  if (resumeFrom > 4096) {
    ASSERT_FALSE(ProgressSteps(last.out).empty()) << "resumed from step " << resumeFrom;
    EXPECT_EQ(ProgressSteps(last.out).front(), resumeFrom - 4096);
  }
  EXPECT_EQ(VerdictsIn(last.out), std::vector<std::string>{kVerdict});
  EXPECT_FALSE(FileExists(dir + "/pervane.ckpt"));
  // The last run, under the folder lock, removed what the killed saves left.
  DIR* folder = opendir(dir.c_str());
  ASSERT_NE(folder, nullptr);
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    EXPECT_FALSE(name.rfind("pervane.ckpt.", 0) == 0 && name.size() > 4 &&
                 name.compare(name.size() - 4, 4, ".new") == 0)
        << name;
  }
  closedir(folder);
}

// A list stopped inside its second candidate: the resume count stays at the one line
// done, and the next run skips it, resumes the candidate from its checkpoint and goes on.
TEST(Resume, InterruptedListContinuesWithItsCandidate) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  const std::string dir = MakeScratchDir("list-stop");
  WriteFile(dir + "/list.txt", "10234 64\n285064 4096\n10032 128\n");
  Running run = StartProgram(dir, {"list.txt"});
  ASSERT_TRUE(WaitUntil(&run, [&] { return Stored(dir) > 0; }));
  Signal(&run, SIGINT);
  EXPECT_EQ(WaitForEnd(&run), 0);
  EXPECT_TRUE(Contains(OutputOf(run), kStopLine));
  EXPECT_EQ(VerdictsIn(OutputOf(run)),
            std::vector<std::string>{"10234^64+1 is composite. (RES=e99e17786d3bacc2)"});
  EXPECT_EQ(ReadFile(dir + "/pervane.ini"), "1\n");
  EXPECT_GT(Stored(dir), 0);

  const RunResult next = RunProgram(dir, {"list.txt"});
  EXPECT_EQ(next.status, 0);
  EXPECT_TRUE(Contains(next.out, "Continue test of file 'list.txt' at line 1 - "));
  EXPECT_TRUE(Contains(next.out, kResumeLine)) << next.out;
  EXPECT_EQ(VerdictsIn(next.out),
            (std::vector<std::string>{kVerdict,
                                      "10032^128+1 is composite. (RES=1d9767ae8d652d65)"}));
  EXPECT_EQ(ReadFile(dir + "/pervane.ini"), "3\n");
  EXPECT_FALSE(FileExists(dir + "/pervane.ckpt"));
}

}  // namespace
