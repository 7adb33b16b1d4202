// Kills and concurrent starts never tear or lose the checkpoint, at default sizes (the
// slow runs make a hundred of each), and an instance refused for a folder another
// instance works in changes nothing there.
#include "tests/checkpoint_race.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace race;

// Fewer under the sanitizers, where a run takes some twenty times as long.
TEST(CheckpointRace, KilledAtRandomMomentsLeavesAWholeCheckpoint) {
  KillLoop(SmallOnly() ? 6 : 15, 1);
}

TEST(CheckpointRace, TwoInstancesStartedTogetherNeverTearIt) { PairLoop(SmallOnly() ? 8 : 16, 2); }

// The working instance is held inside a save by the checkpoint pause (2 x 3 s) while the
// others start and end, so that whatever changes in the folder meanwhile is theirs.
TEST(CheckpointRace, RefusedInstanceTouchesNothing) {
  constexpr int kHoldMs = 3000;
  const std::string dir = MakeScratchDir("refused");
  const std::string folder = RealPath(dir);
  WriteFile(dir + "/list.txt", "1000000 1024\n");
  ASSERT_TRUE(SeedCheckpoint(dir));
  Running working = StartProgram(dir, {"-q", kExpr}, kHoldMs);
  ASSERT_TRUE(WaitUntil(&working,
                        [&] {
                          if (PeriodicSteps(OutputOf(working)).empty()) return false;
                          for (const std::string& n : FolderNames(dir)) {
                            if (IsCheckpointTemporary(n)) return true;
                          }
                          return false;
                        }))
      << "no save began: " << OutputOf(working);
  const std::map<std::string, std::string> before = FolderContents(dir);
  const size_t progressLines = PeriodicSteps(OutputOf(working)).size();

  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case kCases[] = {
      {"the same candidate", {"-q", kExpr}},
      {"another candidate", {"-q", "10234^64+1"}},
      {"a list file", {"list.txt"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const RunResult r = RunProgram(dir, c.args);
    EXPECT_EQ(r.status, 7);
    EXPECT_TRUE(Contains(r.err, "'" + folder + "'")) << r.err;
    EXPECT_FALSE(Contains(r.out, "\rTesting ") || Contains(r.out, "\rResuming ")) << r.out;
    EXPECT_EQ(ChangedNames(before, FolderContents(dir)), "");
  }
  // Valid only while the working instance was inside that one save all along.
  EXPECT_TRUE(StillRunning(&working)) << OutputOf(working);
  EXPECT_EQ(PeriodicSteps(OutputOf(working)).size(), progressLines)
      << "the working instance went past its save meanwhile";
  Signal(&working, SIGKILL);
  WaitForEnd(&working);
}

}  // namespace
