// When a test writes its checkpoint and check file: at a periodic point only once
// PERVANEX_SAVE_SECONDS have passed since the last save, always on a stop and before
// the verdict's files; the variables that time the saves, read or refused with a
// message. Through the program, as a user meets them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "prp/prp.h"
#include "tests/support/checkpoint.h"
#include "tests/support/text_console.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

// 74223 steps, a periodic point every 4096 of them.
constexpr int32_t kB = 285064;
constexpr uint32_t kM = 4096;
constexpr size_t kWorkBytes = (2048 + 4) * 16;
const std::string kCandidate = "285064^4096+1";
const std::string kVerdict = kCandidate + " is composite. (RES=f81ed37ab6df33f9)";

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

Running StartWith(const std::string& dir, const Env& env) {
  Launch how{.dir = dir, .args = {"-q", kCandidate}, .defaultSignals = true};
  how.env = env;
  return Start(how);
}

// The program's own default: the variable the test support sets removed.
const Env kDefault = {{"PERVANEX_SAVE_SECONDS", std::nullopt}};

// Ten periodic points passed, then the process is ended by signo: with the default
// interval none of them saved (the test is far younger than a minute) unless the
// signal is a stop, which always saves; with 0 every point saves.
TEST(SaveInterval, PeriodicPointsSaveOnlyOnceTheIntervalHasPassed) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  struct Case {
    const char* what;
    Env env;
    int signo;
    bool saved;
  };
  const Case cases[] = {
      {"default interval, killed", kDefault, SIGKILL, false},
      {"default interval, stopped", kDefault, SIGINT, true},
      {"a save at every point, killed", {{"PERVANEX_SAVE_SECONDS", "0"}}, SIGKILL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("save-interval");
    Running run = StartWith(dir, c.env);
    ASSERT_TRUE(WaitUntil(&run, [&] {
      const std::vector<int64_t> steps = ProgressSteps(OutputOf(run));
      return !steps.empty() && steps.back() <= 74223 - 10 * 4096;
    })) << OutputOf(run);
    Signal(&run, c.signo);
    const int status = WaitForEnd(&run);
    ASSERT_EQ(status, c.signo == SIGKILL ? 128 + SIGKILL : 0) << ErrorsOf(run);
    EXPECT_EQ(FileExists(dir + "/" + kCheckpointFile), c.saved);
    EXPECT_EQ(FileExists(dir + "/" + kCheckFile), c.saved);
    if (c.saved) {
      EXPECT_GT(StoredStep(dir, kB, kM, kWorkBytes), 0);
    }
  }
}

// A verdict that cannot be written (the log on a full disk) comes after a save of the state
// one squaring from the end, even with no save due; once the log can be written the
// next run resumes there and gives the verdict.
TEST(SaveInterval, StateIsSavedBeforeTheVerdictsFiles) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  const std::string dir = MakeScratchDir("save-before-verdict");
  ASSERT_EQ(symlink("/dev/full", (dir + "/" + kLogFile).c_str()), 0);
  Running run = StartWith(dir, kDefault);
  const RunResult failed = Finish(&run);
  EXPECT_EQ(failed.status, 1);
  EXPECT_TRUE(Contains(failed.err, "Cannot write results to pervane.log\n")) << failed.err;
  EXPECT_EQ(StoredStep(dir, kB, kM, kWorkBytes), 1);
  EXPECT_TRUE(FileExists(dir + "/" + kCheckFile));

  ASSERT_EQ(unlink((dir + "/" + kLogFile).c_str()), 0);
  Running again = StartWith(dir, kDefault);
  const RunResult done = Finish(&again);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(Contains(done.out, "\rResuming " + kCandidate + " from a checkpoint\n"));
  EXPECT_EQ(VerdictsIn(done.out), std::vector<std::string>{kVerdict});
  EXPECT_FALSE(FileExists(dir + "/" + kCheckpointFile));
  EXPECT_FALSE(FileExists(dir + "/" + kCheckFile));
}

// Each timing variable takes digits in its range; anything else is said on stderr and
// the default kept. The test of 10234^64+1 has no periodic point, so a pause of a
// minute never comes into play.
TEST(SaveInterval, TimingVariablesAreReadOrRefusedWithAMessage) {
  struct Case {
    const char* name;
    const char* value;
    const char* message;  // empty: none
  };
  const Case cases[] = {
      {"PERVANEX_SAVE_SECONDS", "0", ""},
      {"PERVANEX_SAVE_SECONDS", "3600", ""},
      {"PERVANEX_SAVE_SECONDS", "", ""},
      {"PERVANEX_SAVE_SECONDS", "soon",
       "PERVANEX_SAVE_SECONDS=soon is not a number of seconds from 0 to 86400; saves come "
       "every 60 s.\n"},
      {"PERVANEX_SAVE_SECONDS", "-5",
       "PERVANEX_SAVE_SECONDS=-5 is not a number of seconds from 0 to 86400; saves come "
       "every 60 s.\n"},
      {"PERVANEX_SAVE_SECONDS", "86401",
       "PERVANEX_SAVE_SECONDS=86401 is not a number of seconds from 0 to 86400; saves come "
       "every 60 s.\n"},
      {"PERVANEX_CHECKPOINT_TEST_DELAY_MS", "25", ""},
      {"PERVANEX_CHECKPOINT_TEST_DELAY_MS", "25ms",
       "PERVANEX_CHECKPOINT_TEST_DELAY_MS=25ms is not a number of milliseconds; no pause.\n"},
      {"PERVANEX_CHECKPOINT_TEST_DELAY_MS", "70000",
       "PERVANEX_CHECKPOINT_TEST_DELAY_MS=70000 is above 60000; the pause is 60000 ms.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    const std::string dir = MakeScratchDir("save-variables");
    Launch how{.dir = dir, .args = {"-q", "10234^64+1"}};
    how.env = {{c.name, c.value}};
    const RunResult r = ::Run(how);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.message);
    EXPECT_TRUE(Contains(r.out, "10234^64+1 is composite. (RES=e99e17786d3bacc2)")) << r.out;
  }
}

}  // namespace

// A caller's save rule (EngineChoice::saveDue) in place of the interval: a periodic
// point saves exactly when it answers yes, each save is followed by saved(true), and
// the end of the steps still saves the state of a point that went unsaved.
TEST(SaveInterval, CallersRuleDecidesThePeriodicSaves) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  ScratchWorkingDir here("save-rule");
  EngineChoice choice;
  choice.saveSeconds = 0;  // the rule, not the interval, decides
  int asked = 0;
  std::vector<bool> saves;
  choice.saveDue = [&] { return ++asked == 3; };
  choice.saved = [&](bool written) { saves.push_back(written); };
  // Checkpoint's step seen at each periodic point, before that point's own save.
  std::vector<int64_t> seen;
  const ProgressCallback progress = [&](const ProgressPoint& p) {
    if (p.kind == ProgressKind::Periodic) seen.push_back(StoredStep(here.dir(), kB, kM, kWorkBytes));
  };
  TextConsole console;
  const TestResult r = TestGfn(kB, kM, nullptr, &choice, console, progress);
  ASSERT_EQ(r.outcome, TestOutcome::Verdict) << console.err;
  EXPECT_EQ(std::string(r.residue), "f81ed37ab6df33f9");
  EXPECT_EQ(asked, static_cast<int>(seen.size()));
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0], 0);
  EXPECT_EQ(seen[2], 0);
  EXPECT_GT(seen[3], 0);      // the third point saved
  EXPECT_EQ(seen.back(), seen[3]);  // and no other
  // The third point's save and the one at the end of the steps.
  EXPECT_EQ(saves, (std::vector<bool>{true, true}));
}
