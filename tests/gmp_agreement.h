// The program's verdict and residue for b^m+1 against GMP's 2^(b^m) mod b^m+1,
// shared by the default and the slow agreement tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "tests/test_util.h"

struct Candidate {
  int32_t b;
  uint32_t m;
  const char* published;  // residue listed with the residue test list, or nullptr
};

inline std::string Expression(const Candidate& c) {
  return std::to_string(c.b) + "^" + std::to_string(c.m) + "+1";
}

inline void PrintTo(const Candidate& c, std::ostream* os) { *os << Expression(c); }

inline std::string CandidateName(const ::testing::TestParamInfo<Candidate>& info) {
  return std::to_string(info.param.b) + "_" + std::to_string(info.param.m);
}

// The verdict line of expr in the program's output: prime, or composite with residue.
struct Verdict {
  bool found = false;
  bool prime = false;
  std::string residue;
};

inline Verdict ParseVerdict(const std::string& out, const std::string& expr) {
  Verdict v;
  const std::string head = "\r" + expr + " is ";
  size_t at = out.find(head);
  if (at == std::string::npos) return v;
  std::string rest = out.substr(at + head.size());
  if (rest.rfind("a probable prime.", 0) == 0) {
    v.found = v.prime = true;
    return v;
  }
  for (const char* label : {"composite. (RES=", "a probable composite. (RES="}) {
    std::string l = label;
    if (rest.rfind(l, 0) == 0 && rest.size() >= l.size() + 17 && rest[l.size() + 16] == ')') {
      v.found = true;
      v.residue = rest.substr(l.size(), 16);
    }
  }
  return v;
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
