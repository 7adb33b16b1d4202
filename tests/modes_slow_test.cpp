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
  ClearSizeLimits();
  const RunResult r = RunProgram(MakeScratchDir("residue-full"), {"-r"});
  CheckResidueRun(r, kNoSizeLimit);
  EXPECT_EQ(r.err, "");
}

TEST(ModesSlow, TestListAllEntries) {
  if (SmallOnly()) GTEST_SKIP() << "m up to 262144";
  ClearSizeLimits();
  const std::string dir = MakeScratchDir("test-list-full");
  const RunResult r = RunProgram(dir, {"-t"});
  CheckTestListRun(r, ReadFile(dir + "/" + kVerifFile), kNoSizeLimit, 1);
  EXPECT_EQ(r.err, "");
}

TEST(ModesSlow, LimitSearchAllSizes) {
  if (SmallOnly()) GTEST_SKIP() << "m up to 2097152";
  ClearSizeLimits();
  const std::string dir = MakeScratchDir("limits-full");
  const RunResult r = RunProgram(dir, {"-l"});
  CheckLimitsRun(r, ReadFile(dir + "/pervane.limits"), kNoSizeLimit);
  EXPECT_EQ(r.err, "");
}
