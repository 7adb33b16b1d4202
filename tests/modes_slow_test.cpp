// Full runs of the fixed modes: all thirteen residues, all fourteen probable primes
// and the limit search over every size (hours for the lists' largest entries).
#include <gtest/gtest.h>

#include <string>

#include "prp/prp.h"
#include "tests/modes_util.h"
#include "tests/support/files.h"
#include "tests/support/program.h"

TEST(ModesSlow, ResidueTestAllEntries) {
  if (SmallOnly()) GTEST_SKIP() << "m up to 262144";
  ClearSizeCaps();
  const RunResult r = RunProgram(MakeScratchDir("residue-full"), {"-r"});
  CheckResidueRun(r, kNoSizeCap);
  EXPECT_EQ(r.err, "");
}

TEST(ModesSlow, TestListAllEntries) {
  if (SmallOnly()) GTEST_SKIP() << "m up to 262144";
  ClearSizeCaps();
  const std::string dir = MakeScratchDir("test-list-full");
  const RunResult r = RunProgram(dir, {"-t"});
  CheckTestListRun(r, ReadFile(dir + "/" + kVerifFile), kNoSizeCap, 1);
  EXPECT_EQ(r.err, "");
}

TEST(ModesSlow, LimitSearchAllSizes) {
  if (SmallOnly()) GTEST_SKIP() << "m up to 2097152";
  ClearSizeCaps();
  const std::string dir = MakeScratchDir("limits-full");
  const RunResult r = RunProgram(dir, {"-l"});
  CheckLimitsRun(r, ReadFile(dir + "/pervane.limits"), kNoSizeCap);
  EXPECT_EQ(r.err, "");
}
