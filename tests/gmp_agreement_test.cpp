// The program's verdict and residue against GMP for every single-row size, with
// probable primes and composites. (Bases that are powers of 2 are refused.)
#include "tests/gmp_agreement.h"

namespace {

const Candidate kCandidates[] = {
    // m = 32
    {6, 32, nullptr},
    {30, 32, nullptr},       // probable prime
    {100014, 32, nullptr},   // probable prime
    {100016, 32, nullptr},
    {8000000, 32, nullptr},  // labelled probable composite
    // m = 64
    {102, 64, nullptr},  // probable prime
    {100234, 64, nullptr},  // probable prime
    {10234, 64, "e99e17786d3bacc2"},
    {100236, 64, nullptr},
    // m = 128
    {120, 128, nullptr},     // probable prime
    {100032, 128, nullptr},  // probable prime
    {10032, 128, "1d9767ae8d652d65"},
    {1000000, 128, nullptr},
    // m = 256
    {278, 256, nullptr},      // probable prime
    {5684328, 256, nullptr},  // probable prime
    {584328, 256, "32798be013527165"},
    {5684330, 256, nullptr},  // labelled probable composite
    // m = 512
    {46, 512, nullptr},       // probable prime
    {4619000, 512, nullptr},  // probable prime
    {419000, 512, "fee1d2c0894a662f"},
    {4619002, 512, nullptr},
    // m = 1024
    {18, 1024, nullptr},
    {824, 1024, nullptr},      // probable prime
    {3752220, 1024, nullptr},  // probable prime
    {352220, 1024, "6c7ebc76febe0583"},
    // m = 2048
    {150, 2048, nullptr},  // probable prime
    {30000, 2048, nullptr},
    {366672, 2048, "fd37a864102cf81e"},
    // m = 4096
    {1000, 4096, nullptr},
    {2000, 4096, nullptr},
};

class GmpAgreement : public ::testing::TestWithParam<Candidate> {};

TEST_P(GmpAgreement, VerdictAndResidue) {
  if (GetParam().m >= 1024 && SmallOnly()) GTEST_SKIP() << "large case";
  ExpectAgreesWithGmp(GetParam());
}

INSTANTIATE_TEST_SUITE_P(SinglePass, GmpAgreement, ::testing::ValuesIn(kCandidates),
                         CandidateName);

}  // namespace
