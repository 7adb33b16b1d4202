// The program's verdict and residue for b^m+1 against GMP's 2^(b^m) mod b^m+1,
// shared by the default and the slow agreement tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/verdict.h"

struct Candidate {
  int32_t b;
  uint32_t m;
  const char* published;  // residue listed with the residue test list, or nullptr
};

inline std::string Expression(const Candidate& c) { return CandidateText(c.b, c.m); }

inline void PrintTo(const Candidate& c, std::ostream* os) { *os << Expression(c); }

inline std::string CandidateName(const ::testing::TestParamInfo<Candidate>& info) {
  return std::to_string(info.param.b) + "_" + std::to_string(info.param.m);
}

// Runs "pervanex -q b^m+1" in a scratch directory and compares with GMP.
inline void ExpectAgreesWithGmp(const Candidate& c) {
  const std::string expr = Expression(c);
  std::string want;
  const bool prime = GmpPrp(static_cast<uint32_t>(c.b), c.m, &want);
  if (c.published != nullptr) {
    ASSERT_FALSE(prime);
    ASSERT_EQ(want, c.published) << "GMP oracle and published residue differ";
  }
  RunResult r = RunProgram(MakeScratchDir("gmp"), {"-q", expr});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("maxErr exceeded"), std::string::npos) << r.out;
  Verdict got = ParseVerdict(r.out, expr);
  ASSERT_TRUE(got.found) << "no verdict line in:\n" << r.out << r.err;
  EXPECT_EQ(got.prime, prime) << (prime ? "GMP: probable prime" : "GMP: composite, RES=" + want);
  if (!prime) {
    EXPECT_EQ(got.residue, want);
  }
}
