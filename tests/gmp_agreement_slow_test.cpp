// The heavy agreement cases: bases near the largest the engine handles at the
// top single-row sizes, where GMP alone needs tens of seconds per candidate.
#include "tests/gmp_agreement.h"

namespace {

const Candidate kCandidates[] = {
    {3066672, 2048, nullptr},  // probable prime
    {2485064, 4096, nullptr},  // probable prime
    {285064, 4096, "f81ed37ab6df33f9"},
    {2485066, 4096, nullptr},
};

class GmpAgreementSlow : public ::testing::TestWithParam<Candidate> {};

TEST_P(GmpAgreementSlow, VerdictAndResidue) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  ExpectAgreesWithGmp(GetParam());
}

INSTANTIATE_TEST_SUITE_P(SinglePass, GmpAgreementSlow, ::testing::ValuesIn(kCandidates),
                         CandidateName);

}  // namespace
