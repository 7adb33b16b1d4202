// The long runs of the two-pass layout: the larger known residues and probable primes
// through the program, whole tests in layouts other than the default, and GMP's
// verdicts at m = 8192 and 16384.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/two_pass_util.h"

namespace {

// Residue-list entries 10 and 11, test-list entry 10.
const ProgramCase kProgramCases[] = {
    {"177444^32768+1", "177444^32768+1 is a probable composite. (RES=f69cc3e2334a43a8)"},
    {"157476^65536+1", "157476^65536+1 is a probable composite. (RES=9f64b3f0d545615c)"},
    {"1651902^16384+1", "1651902^16384+1 is a probable prime."},
};

class TwoPassProgramSlow : public testing::TestWithParam<ProgramCase> {};

TEST_P(TwoPassProgramSlow, KnownVerdict) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  ExpectVerdict(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Entries, TwoPassProgramSlow, testing::ValuesIn(kProgramCases));

TEST(TwoPassLayoutsSlow, KnownResiduesInOtherLayouts) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  struct Case {
    int32_t b;
    uint32_t m, N1, N2;
    const char* residue;
  };
  constexpr Case kCases[] = {
      {230234, 8192, 1024, 4, "5972a302c255e081"},
      {230234, 8192, 16, 256, "5972a302c255e081"},
      {151902, 16384, 256, 32, "0a1a98e69b17f1e9"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.b) + "^" + std::to_string(c.m) + "+1 as " +
                 std::to_string(c.N1) + "x" + std::to_string(c.N2));
    EXPECT_EQ(ResidueInLayout(c.b, c.m, c.N1, c.N2), c.residue);
  }
}

// GMP's own 2^(b^m) mod b^m+1 decides; the program must agree on verdict and residue.
struct GmpCase {
  uint32_t b, m;
};

void PrintTo(const GmpCase& c, std::ostream* os) { *os << c.b << "^" << c.m << "+1"; }

class TwoPassGmpSlow : public testing::TestWithParam<GmpCase> {};

TEST_P(TwoPassGmpSlow, ProgramAgreesWithGmp) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  const GmpCase c = GetParam();
  const std::string expr = std::to_string(c.b) + "^" + std::to_string(c.m) + "+1";
  std::string residue;
  const bool prime = GmpPrp(c.b, c.m, &residue);
  const RunResult r = RunProgram(MakeScratchDir("two-pass-gmp"), {"-q", expr});
  EXPECT_EQ(r.status, 0) << r.err;
  if (prime) {
    EXPECT_NE(r.out.find(expr + " is a probable prime."), std::string::npos) << r.out;
  } else {
    EXPECT_NE(r.out.find("(RES=" + residue + ")"), std::string::npos) << residue << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Candidates, TwoPassGmpSlow,
                         testing::Values(GmpCase{1000, 8192}, GmpCase{98766, 8192},
                                         GmpCase{6, 16384}, GmpCase{31114, 16384}));

}  // namespace
