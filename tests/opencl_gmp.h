// A whole test of b^m+1 run on an OpenCL plan, its result against GMP's 2^(b^m) mod
// b^m+1 and, where the residue lists give one, the listed residue.
#pragma once

#include <gmp.h>

#include "tests/opencl_util.h"

struct ClCandidate {
  int32_t b;
  uint32_t m;
  const char* listed;  // the residue of the lists, or nullptr (a probable prime among them)
};

inline std::string ClCandidateName(const ::testing::TestParamInfo<ClCandidate>& info) {
  return std::to_string(info.param.b) + "_" + std::to_string(info.param.m);
}

// The test's loop on the OpenCL plan of m's default layout, from the seed 2: the steps
// from bitlength(b^m) - 2 down to 1 square, normalise (doubling by the exponent's bit) and
// merge the figure; the last squaring ends in the digits, compared with GMP as a value.
inline void ExpectClTestAgreesWithGmp(const std::shared_ptr<ClDevice>& device, const ClCandidate& c) {
  ClOutcome outcome;
  std::unique_ptr<ClPlan> plan = ClPlan::Create(device, DefaultLayout(c.m), &outcome);
  ASSERT_NE(plan, nullptr) << outcome.message;
  Mpz E, N, want, got;
  mpz_ui_pow_ui(E.v, static_cast<unsigned long>(c.b), c.m);
  mpz_add_ui(N.v, E.v, 1);
  ClNumber x;
  ASSERT_CL(plan->NewNumber(2.0, &x));
  const double s = 2.0 / c.m;
  for (uint32_t step = static_cast<uint32_t>(mpz_sizeinbase(E.v, 2) - 2); step >= 1; --step) {
    ClOutcome o = plan->Square(x);
    if (o.ok()) o = plan->Normalize(x, c.b, mpz_tstbit(E.v, step) ? 2.0 * s : s);
    if (o.ok()) o = plan->MergeNormErr();
    // The figures read every 4096 steps, as a test's guard reads them: the queue waits
    // there, and never holds more than a period's launches.
    if (o.ok() && step % 4096 == 0) {
      ErrorFigures figures;
      o = plan->Errors(&figures);
    }
    ASSERT_TRUE(o.ok()) << "step " << step << ": " << o.message;
  }
  ASSERT_CL(plan->Square(x));
  std::vector<int32_t> digits(c.m);
  float err = 0;
  ASSERT_CL(plan->ToDigits(x, c.b, digits.data(), &err));
  EXPECT_GT(err, 0.0f);
  EXPECT_LT(err, 0.45f);
  DigitsToMpz(got.v, std::vector<int64_t>(digits.begin(), digits.end()), static_cast<uint32_t>(c.b));
  Mpz two;
  mpz_set_ui(two.v, 2);
  mpz_powm(want.v, two.v, E.v, N.v);
  EXPECT_EQ(mpz_cmp(got.v, want.v), 0) << "the OpenCL test's result is not GMP's 2^(b^m) mod b^m+1";
  if (c.listed != nullptr) {
    EXPECT_EQ(ResidueText(got.v, static_cast<uint32_t>(c.b), c.m), c.listed);
  } else {
    EXPECT_EQ(mpz_cmp_ui(got.v, 1), 0) << "a probable prime of the lists";
  }
}

namespace {

class OpenClGmp : public ::testing::TestWithParam<ClCandidate> {};

TEST_P(OpenClGmp, ResultIsGmps) {
  SKIP_WITHOUT_OPENCL(device);
  ExpectClTestAgreesWithGmp(device, GetParam());
}

}  // namespace
