// The tail of a test: reduction of the digits, residue, λ label, decimal length,
// elapsed time, and the verdict lines and files as the program writes them.
#include <gmp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/plan.h"
#include "platform/platform.h"
#include "prp/prp.h"
#include "tests/support/engine_setup.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/text_console.h"
#include "tests/support/verdict.h"

namespace {

// Σ digits[i]·b^i modulo b^m+1 by GMP, written back as m base-b digits in 0 ... b-1;
// false when the value is b^m (that is, -1), which has no such digits.
bool ReduceByGmp(const std::vector<int32_t>& digits, int32_t b, std::vector<int32_t>* out) {
  const uint32_t m = static_cast<uint32_t>(digits.size());
  mpz_t n, v, power;
  mpz_inits(n, v, power, nullptr);
  mpz_ui_pow_ui(n, static_cast<unsigned long>(b), m);
  mpz_add_ui(n, n, 1);
  mpz_set_ui(power, 1);
  for (uint32_t i = 0; i < m; ++i) {
    mpz_t term;
    mpz_init(term);
    mpz_mul_si(term, power, digits[i]);
    mpz_add(v, v, term);
    mpz_clear(term);
    mpz_mul_ui(power, power, static_cast<unsigned long>(b));
  }
  mpz_mod(v, v, n);
  mpz_sub_ui(n, n, 1);
  const bool minusOne = mpz_cmp(v, n) == 0;
  out->assign(m, 0);
  for (uint32_t i = 0; i < m && !minusOne; ++i) {
    (*out)[i] = static_cast<int32_t>(mpz_fdiv_q_ui(v, v, static_cast<unsigned long>(b)));
  }
  mpz_clears(n, v, power, nullptr);
  return !minusOne;
}

}  // namespace

TEST(Reduction, KnownDigitArrays) {
  const int32_t b = 10;
  const uint32_t m = 32;
  // 1-b + 1·b is the number 1, one pass.
  std::vector<int32_t> d(m, 0);
  d[0] = 1 - b;
  d[1] = 1;
  EXPECT_TRUE(ReduceDigits(d.data(), m, b));
  EXPECT_TRUE(IsOne(d.data(), m));

  // Negative digits borrow upward; the carry out of the top re-enters negated.
  d.assign(m, 0);
  d[m - 1] = b + 3;  // 3·b^(m-1) + b^m = 3·b^(m-1) - 1
  EXPECT_TRUE(ReduceDigits(d.data(), m, b));
  std::vector<int32_t> want(m, b - 1);
  want[m - 1] = 2;
  EXPECT_EQ(d, want);
}

TEST(Reduction, MinusOneEndsAndReportsFalse) {
  const int32_t b = 10;
  const uint32_t m = 32;
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, int32_t>> digits;  // index, value; the rest 0
  };
  const Case cases[] = {
      {"b^m: carry 1 over zeros", {{m - 1, b}}},
      {"-1: carry -1 over b-1 everywhere", {{0, -1}}},
      {"1 + 2*b^m: -1 only after the first subtraction", {{0, 1}, {m - 1, 2 * b}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int32_t> d(m, 0);
    for (const auto& [index, value] : c.digits) d[index] = value;
    EXPECT_FALSE(ReduceDigits(d.data(), m, b));
    EXPECT_EQ(d, std::vector<int32_t>(m, b - 1));
    EXPECT_FALSE(IsOne(d.data(), m));
  }
}

TEST(Reduction, AgreesWithGmpForLargeBasesAndDigits) {
  // Digits at the ends of the 32-bit range: a 32-bit running carry would overflow.
  const int32_t bases[] = {2147483646, 2147483600, 1000000000, 65536, 10};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
  for (int32_t b : bases) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      SCOPED_TRACE("b = " + std::to_string(b) + ", pattern " + std::to_string(pattern));
      const uint32_t m = 32;
      std::vector<int32_t> d(m);
      for (uint32_t i = 0; i < m; ++i) {
        switch (pattern) {
          case 0: d[i] = INT32_MAX; break;
          case 1: d[i] = INT32_MIN; break;
          case 2: d[i] = (i & 1) ? INT32_MIN : INT32_MAX; break;
          default: d[i] = any(rng); break;
        }
      }
      std::vector<int32_t> want;
      const bool wantNotMinusOne = ReduceByGmp(d, b, &want);
      const bool got = ReduceDigits(d.data(), m, b);
      EXPECT_EQ(got, wantNotMinusOne);
      if (wantNotMinusOne) {
        EXPECT_EQ(d, want);
      }
    }
  }
}

TEST(Residue, LowBytesOfTheTopEightDigits) {
  std::vector<int32_t> d(64, 0);
  const int32_t top[8] = {2281, 4510, 9495, 3704, 1645, 5691, 4780, 1986};
  for (int k = 0; k < 8; ++k) d[56 + k] = top[k];
  char residue[17];
  FormResidue(d.data(), 64, residue);
  EXPECT_STREQ(residue, "e99e17786d3bacc2");
}

TEST(Verdict, LambdaLabelsOfTheResidueList) {
  struct Case {
    int32_t b;
    uint32_t m;
    double lambda;  // rounded to two places; -1 where only the label is known
    bool probableComposite;
  };
  const Case cases[] = {
      {10234, 64, 35.23, false},    {10032, 128, -1, false},      {584328, 256, -1, false},
      {419000, 512, -1, false},     {352220, 1024, -1, false},    {366672, 2048, -1, false},
      {285064, 4096, -1, false},    {230234, 8192, -1, false},    {151902, 16384, -1, false},
      {177444, 32768, 53.78, true}, {157476, 65536, 54.53, true}, {52186, 131072, 52.43, false},
      {70000, 262144, 54.36, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CandidateText(c.b, c.m));
    const double lambda = Lambda(c.b, c.m);
    if (c.lambda >= 0) {
      EXPECT_NEAR(lambda, c.lambda, 0.005);
    }
    EXPECT_EQ(lambda >= 53.0, c.probableComposite);
  }
}

TEST(Verdict, DecimalLengthAndTimes) {
  EXPECT_EQ(DecimalLength(10234, 64), 257u);
  EXPECT_EQ(DecimalLength(10, 32), 33u);  // 10^32 has 33 digits
  struct Case {
    int32_t secs, hours, minutes, seconds;
  };
  const Case cases[] = {{0, 0, 0, 0}, {59, 0, 0, 59}, {3725, 1, 2, 5}, {90061, 25, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secs);
    const Elapsed e = SplitElapsed(c.secs);
    EXPECT_EQ(e.hours, c.hours);
    EXPECT_EQ(e.minutes, c.minutes);
    EXPECT_EQ(e.seconds, c.seconds);
  }
}

// The decimal digits of b^m by GMP: mpz_sizeinbase is exact or one too many.
uint32_t GmpDecimalLength(uint32_t b, uint32_t m) {
  mpz_t power, tenPower;
  mpz_inits(power, tenPower, nullptr);
  mpz_ui_pow_ui(power, b, m);
  size_t digits = mpz_sizeinbase(power, 10);
  mpz_ui_pow_ui(tenPower, 10, digits - 1);
  if (mpz_cmp(power, tenPower) < 0) --digits;
  mpz_clears(power, tenPower, nullptr);
  return static_cast<uint32_t>(digits);
}

TEST(Verdict, DecimalLengthIsExact) {
  struct Case {
    int32_t b;
    uint32_t m;
    uint32_t want;
  };
  const Case cases[] = {
      // Powers of ten: m log10 b is an integer k and b^m has k+1 digits.
      {10, 32, 33}, {100, 32, 65}, {1000, 32, 97}, {1000, 4096, 12289},
      {1000000, 2048, 12289}, {1000000000, 32, 289}, {100, 2097152, 4194305},
      {1000, 4194304, 12582913}, {1000000000, 4194304, 37748737},
      // Within 1e-6 of an integer k without being one: just below 10^k, k digits;
      // just above, k+1. 1000000002^2048 is 1.8e-6 above: past the margin.
      {999999998, 32, 288}, {999999998, 64, 576}, {1000000002, 32, 289},
      {1000000002, 1024, 9217}, {1000000002, 2048, 18433},
      // Ordinary values.
      {10234, 64, 257}, {5683936, 256, 1730}, {6, 32, 25}, {999998, 32, 192},
      {2147483646, 4194304, 39140951},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CandidateText(c.b, c.m));
    if (SmallOnly() && c.m > 65536) continue;
    EXPECT_EQ(DecimalLength(c.b, c.m), c.want);
    EXPECT_EQ(GmpDecimalLength(static_cast<uint32_t>(c.b), c.m), c.want);
  }
  // A sweep of bases, near and far from powers of ten, over the smaller sizes.
  for (int32_t b : {6, 10, 98, 100, 102, 1000, 9998, 10002, 12345678, 99999998, 100000000,
                    999999998, 1000000000, 1000000002, 2147483646}) {
    for (uint32_t m = 32; m <= 65536; m *= 2) {
      SCOPED_TRACE(CandidateText(b, m));
      EXPECT_EQ(DecimalLength(b, m), GmpDecimalLength(static_cast<uint32_t>(b), m));
    }
  }
}

TEST(Verdict, TimeOfDayIsTheClockOfTheStandardText) {
  std::tm t{};
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 3;
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 9;
  char text[9];
  TimeOfDay(t, text);
  EXPECT_STREQ(text, "07:05:09");
  EXPECT_EQ(std::string(std::asctime(&t)).substr(11, 8), text);
}

TEST(Verdict, EngineDigitsOf10234To64) {
  float err = 0.0f;
  EngineChain chain(10234, 64);
  chain.RunDownTo(1);
  std::vector<int32_t> d = chain.FinalDigits(&err);
  EXPECT_LT(err, 0.45f);
  ASSERT_TRUE(ReduceDigits(d.data(), 64, 10234));
  const std::vector<int32_t> top(d.begin() + 56, d.end());
  EXPECT_EQ(top, (std::vector<int32_t>{2281, 4510, 9495, 3704, 1645, 5691, 4780, 1986}));
  char residue[17];
  FormResidue(d.data(), 64, residue);
  std::string gmp;
  EXPECT_FALSE(GmpPrp(10234, 64, &gmp));
  EXPECT_EQ(residue, gmp);
}

// TestGfn in this process, with its files in a scratch directory, to see the
// expected-residue comparison that no command line reaches on its own.
class InProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(savedDir_, sizeof savedDir_), nullptr);
    dir_ = MakeScratchDir("verdict");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    ASSERT_EQ(SaveE02(), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(savedDir_), 0); }

  std::string Run(int32_t b, uint32_t m, const char* expected) {
    EngineChoice choice;
    TextConsole console;
    TestGfn(b, m, expected, &choice, console);
    return console.out;
  }

  char savedDir_[4096];
  std::string dir_;
};

TEST_F(InProcessTest, ExpectedResidueComparison) {
  struct Case {
    int32_t b;
    uint32_t m;
    const char* expected;
    const char* mismatchLine;  // nullptr: no line
  };
  const Case cases[] = {
      {10234, 64, "e99e17786d3bacc2", nullptr},
      {10234, 64, "0123456789abcdef",
       "Expected residue [0123456789abcdef] does not match actual residue [e99e17786d3bacc2]\n"},
      // A probable prime has no residue of its own; its digits give sixteen zeros.
      {100014, 32, "e99e17786d3bacc2",
       "Expected residue [e99e17786d3bacc2] does not match actual residue [0000000000000000]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CandidateText(c.b, c.m) + " expecting " + c.expected);
    const std::string out = Run(c.b, c.m, c.expected);
    if (c.mismatchLine == nullptr) {
      EXPECT_EQ(out.find("Expected residue"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find(c.mismatchLine), std::string::npos) << out;
      // The mismatch is reported on the console only.
      EXPECT_EQ(ReadFile(dir_ + "/" + kLogFile).find("Expected residue"), std::string::npos);
    }
    EXPECT_EQ(testInProgress.load(), 0);
  }
}

// Through the program: every residue-list entry of the single-pass layout.
TEST(VerdictProgram, ResidueListEntriesReproduceTheirResidues) {
  struct Case {
    int32_t b;
    uint32_t m;
    const char* residue;
  };
  const Case cases[] = {
      {10234, 64, "e99e17786d3bacc2"},   {10032, 128, "1d9767ae8d652d65"},
      {584328, 256, "32798be013527165"}, {419000, 512, "fee1d2c0894a662f"},
      {352220, 1024, "6c7ebc76febe0583"}, {366672, 2048, "fd37a864102cf81e"},
      {285064, 4096, "f81ed37ab6df33f9"},
  };
  for (const Case& c : cases) {
    if (SmallOnly() && c.m > 1024) continue;
    SCOPED_TRACE(CandidateText(c.b, c.m));
    const std::string dir = MakeScratchDir("residue");
    const RunResult r = RunProgram(dir, {"-q", CandidateText(c.b, c.m)});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string line =
        "\r" + CandidateText(c.b, c.m) + " is composite. (RES=" + c.residue + ")\n";
    EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    EXPECT_FALSE(FileExists(dir + "/" + kVerifFile));
  }
}

TEST(VerdictProgram, TestListEntriesAreProbablePrimes) {
  struct Case {
    int32_t b;
    uint32_t m;
  };
  const Case cases[] = {{100014, 32},    {100234, 64},    {100032, 128},  {5684328, 256},
                        {4619000, 512},  {3752220, 1024}, {3066672, 2048}, {2485064, 4096}};
  for (const Case& c : cases) {
    if (SmallOnly() && c.m > 1024) continue;
    SCOPED_TRACE(CandidateText(c.b, c.m));
    const std::string dir = MakeScratchDir("prime");
    const RunResult r = RunProgram(dir, {"-q", CandidateText(c.b, c.m)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\r" + CandidateText(c.b, c.m) + " is a probable prime.               \n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFile(dir + "/" + kVerifFile), CandidateText(c.b, c.m) + "\n");
  }
}

// The log line is the console's result line without its carriage return, one blank,
// and the detail line; the verdict removes the checkpoint file.
TEST(VerdictProgram, LogLineAndCheckpointRemoval) {
  struct Case {
    int32_t b;
    uint32_t m;
    uint32_t decimalDigits;
  };
  const Case cases[] = {{10234, 64, 257}, {100014, 32, 161}};
  for (const Case& c : cases) {
    SCOPED_TRACE(CandidateText(c.b, c.m));
    const std::string dir = MakeScratchDir("logline");
    WriteFile(dir + "/" + kCheckpointFile, "not a checkpoint");
    const RunResult r = RunProgram(dir, {"-q", CandidateText(c.b, c.m)});
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t cr = r.out.rfind('\r');
    ASSERT_NE(cr, std::string::npos) << r.out;
    const size_t nl = r.out.find('\n', cr);
    ASSERT_NE(nl, std::string::npos) << r.out;
    const std::string resultLine = r.out.substr(cr + 1, nl - cr - 1);
    const std::string detailLine = r.out.substr(nl + 1);
    EXPECT_EQ(resultLine.rfind(CandidateText(c.b, c.m) + " is ", 0), 0u) << resultLine;
    const std::regex detailForm("  \\(" + std::to_string(c.decimalDigits) +
                                R"( digits\) \(err = 0\.\d{4}\) \(time = \d+:\d\d:\d\d\) )"
                                R"(\d\d:\d\d:\d\d\n)");
    EXPECT_TRUE(std::regex_match(detailLine, detailForm)) << detailLine;
    // The verdict's line, then the error check's own.
    const std::regex checkLine(R"(Error check of \d+\^\d+\+1: \d+ checks passed, 0 rollbacks, )"
                               R"(largest product error 0\.\d{4}\n)");
    const std::string log = ReadFile(dir + "/" + kLogFile);
    const std::string verdictLine = resultLine + " " + detailLine;
    EXPECT_EQ(log.substr(0, verdictLine.size()), verdictLine);
    EXPECT_TRUE(std::regex_match(log.substr(std::min(verdictLine.size(), log.size())), checkLine))
        << log;
    EXPECT_FALSE(FileExists(dir + "/" + kCheckpointFile));
  }
}
