// The product check at length: a test of m = 65536 with a fault injected every 10^5
// steps still ends with the known residue, and the residue list up to m = 16384 gives
// the same output with the check on and off.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "prp/prp.h"
#include "tests/modes_util.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

TEST(ProductCheckSlow, FaultEveryHundredThousandStepsAtM65536) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  for (const KnownResidue& e : kKnownResidues) {
    if (e.m != 65536) continue;
    const std::string expr = CandidateText(e.b, e.m);
    SCOPED_TRACE(expr);
    const std::string dir = MakeScratchDir("fault-period");
    Launch how;
    how.dir = dir;
    how.args = {"-q", expr};
    how.env = {{"PERVANEX_FAULT", "x%100000"}};
    const RunResult r = ::Run(how);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ResidueIn(r.out), e.residue);
    EXPECT_TRUE(Contains(r.out, "Error check of " + expr + " failed at step ")) << r.out;
    const std::string log = ReadFile(dir + "/" + kLogFile);
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(log, counts, std::regex(R"(: (\d+) checks passed, (\d+) rollbacks)")))
        << log;
    EXPECT_GE(std::stoi(counts[2]), 1);
  }
}

TEST(ProductCheckSlow, ResidueListTo16384SameWithTheCheckOnAndOff) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  std::string outputs[2];
  for (int on = 0; on < 2; ++on) {
    const std::string dir = MakeScratchDir("residues-16384");
    Launch how;
    how.dir = dir;
    how.args = {"-r"};
    how.env = {{"PERVANEX_RESIDUE_MAX_M", "16384"}, {"PERVANEX_CHECK", on ? "1" : "0"}};
    const RunResult r = ::Run(how);
    CheckResidueRun(r, 16384);
    outputs[on] = std::regex_replace(r.out, std::regex(R"(\(time = \d+:\d\d:\d\d\) \d\d:\d\d:\d\d)"),
                                     "(time)");
  }
  EXPECT_EQ(outputs[1], outputs[0]);
}

}  // namespace
