// Chains of another base a: a step whose bit is set multiplies by a, folded into the
// normalisation, and the product check's algebra holds with a in place of 2. Known
// answers from GMP: a^E' mod b^m+1 for E' = b^m / l, the exponents of an N-1 proof.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/digits.h"
#include "engine/plan.h"
#include "platform/platform.h"
#include "engine/steps.h"
#include "prp/numbers.h"
#include "prp/product_check.h"
#include "prp/check_file.h"
#include "prp/prp.h"
#include "tests/support/files.h"
#include "tests/support/text.h"
#include "tests/support/gmp.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/text_console.h"

namespace {

struct Case {
  uint32_t b, m, l, a;
};

// a^(b^m / l) mod b^m+1 on a plan, seeded with a at the top bit, under the product check;
// a fault moves one digit of the chain after step faultAt (0: none).
struct ChainRun {
  std::vector<int32_t> digits;  // the result, reduced
  bool minusOne = false;
  uint32_t passed = 0;
  uint32_t rollbacks = 0;
  float err = 0.0f;
};

ChainRun RunChain(const Case& c, uint32_t faultAt, KernelSet kernels) {
  Mpz E;
  mpz_ui_pow_ui(E.v, c.b, c.m);
  mpz_divexact_ui(E.v, E.v, c.l);
  const size_t bits = mpz_sizeinbase(E.v, 2);
  std::vector<uint32_t> limbs(bits / 32 + 2, 0u);
  mpz_export(limbs.data(), nullptr, -1, sizeof(uint32_t), 0, 0, E.v);
  const uint32_t top = static_cast<uint32_t>(bits) - 2;

  std::unique_ptr<Plan> plan = Plan::Create(c.m, PlanConfig{kernels, 1, nullptr});
  EXPECT_NE(plan, nullptr);
  Number x;
  EXPECT_EQ(plan->New(static_cast<double>(c.a), &x), Allocation::Made);
  TextConsole console;
  ProductCheck::Context context{plan.get(), static_cast<int32_t>(c.b), limbs.data(),
                                static_cast<uint32_t>(limbs.size()), top, nullptr, &console};
  context.base = c.a;
  std::unique_ptr<ProductCheck> check;
  EXPECT_EQ(ProductCheck::Create(context, &check), ProductCheck::Creation::Made);
  check->StartFresh();
  const uint32_t L = check->blockLength();
  StepHooks hooks;
  hooks.base = c.a;
  const ExponentBits exponent = ExponentBits::OfLimbs(limbs.data());
  std::vector<int32_t> digits(c.m);
  uint32_t step = top;
  bool faulted = false;
  float err = 0.0f;
  for (;;) {
    while (step >= 1) {
      uint32_t to = std::max<uint32_t>(1, step / L * L);
      if (!faulted && faultAt != 0 && faultAt <= step) to = std::max(to, faultAt);
      const StepsRun run = plan->Steps(x, static_cast<int32_t>(c.b), exponent, step, to, hooks);
      step = run.step - 1;
      if (!faulted && run.step == faultAt) {
        plan->AddToDigit(x, 7 % c.m, 1);
        faulted = true;
      }
      if (run.step % L == 0) {
        const ProductCheck::Event e = check->AtBoundary(run.step, x, &step);
        EXPECT_NE(e, ProductCheck::Event::GaveUp);
      }
    }
    check->KeepLast(x);
    plan->Square(x);
    plan->ToDigits(x, static_cast<int32_t>(c.b), digits.data(), &err);
    const ProductCheck::Event end = check->AtEnd(x, digits.data(), &step);
    EXPECT_NE(end, ProductCheck::Event::GaveUp);
    if (end != ProductCheck::Event::RolledBack) break;
  }
  ChainRun r;
  r.minusOne = !ReduceDigits(digits.data(), c.m, static_cast<int32_t>(c.b));
  r.digits = digits;
  r.passed = check->passed();
  r.rollbacks = check->rollbacks();
  r.err = err;
  return r;
}

std::vector<int32_t> GmpDigits(const Case& c) {
  Mpz N, E, x;
  mpz_ui_pow_ui(N.v, c.b, c.m);
  mpz_set(E.v, N.v);
  mpz_add_ui(N.v, N.v, 1);
  mpz_divexact_ui(E.v, E.v, c.l);
  mpz_set_ui(x.v, c.a);
  mpz_powm(x.v, x.v, E.v, N.v);
  std::vector<int32_t> digits(c.m);
  for (uint32_t i = 0; i < c.m; ++i) digits[i] = static_cast<int32_t>(mpz_fdiv_q_ui(x.v, x.v, c.b));
  return digits;
}

TEST(ChainOfBase, GivesGmpsPowerAndTheCheckCatchesAFault) {
  const Case cases[] = {
      {10234, 64, 2, 3},     {10234, 64, 17, 5},   {1000, 256, 5, 7},      {1000, 256, 2, 65536},
      {92, 512, 23, 3},      {2485064, 1024, 5861, 3}, {2485064, 1024, 2, 2}, {30, 128, 3, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + "^(" + std::to_string(c.b) + "^" + std::to_string(c.m) +
                 "/" + std::to_string(c.l) + ")");
    const std::vector<int32_t> expected = GmpDigits(c);
    const std::vector<KernelSet> sets = KernelSetsHere();
    float sse3Err = -1.0f;
    for (KernelSet kernels : sets) {
      SCOPED_TRACE(SetName(kernels));
      const ChainRun clean = RunChain(c, 0, kernels);
      EXPECT_FALSE(clean.minusOne);
      EXPECT_EQ(clean.digits, expected);
      EXPECT_GE(clean.passed, 1u);
      EXPECT_EQ(clean.rollbacks, 0u);
      EXPECT_LE(clean.err, 0.45f);
      // Every kernel set gives the same bits, so the same error figure.
      if (sse3Err < 0.0f) sse3Err = clean.err;
      EXPECT_EQ(clean.err, sse3Err);
      // A digit moved in the middle of the chain: found, rolled back, and the right power.
      const ChainRun faulty = RunChain(c, 300, kernels);
      EXPECT_EQ(faulty.digits, expected);
      EXPECT_GE(faulty.rollbacks, 1u);
    }
  }
}

// A resumed chain of base 3 is trusted by its Jacobi symbol, (3 / N)^(E' >> s) = -1 at
// the states whose power is odd and 1 at the others, and refused with the other symbol.
// 10234 = 1 mod 3 makes N = 2 mod 3, so (3 / N) = -1.
TEST(ChainOfBase, AResumeTakesTheSymbolOfItsBaseAndRefusesTheOther) {
  const Case c{10234, 64, 2, 3};
  Mpz N, E;
  mpz_ui_pow_ui(N.v, c.b, c.m);
  mpz_divexact_ui(E.v, N.v, c.l);
  mpz_add_ui(N.v, N.v, 1);
  ASSERT_EQ(mpz_ui_kronecker(c.a, N.v), -1);
  EXPECT_EQ(BaseJacobi(static_cast<int32_t>(c.b), c.m, c.a), -1);
  const size_t bits = mpz_sizeinbase(E.v, 2);
  std::vector<uint32_t> limbs(bits / 32 + 2, 0u);
  mpz_export(limbs.data(), nullptr, -1, sizeof(uint32_t), 0, 0, E.v);
  const uint32_t top = static_cast<uint32_t>(bits) - 2;
  std::unique_ptr<Plan> plan = Plan::Create(c.m, PlanConfig{});
  Number x;
  ASSERT_EQ(plan->New(0.0, &x), Allocation::Made);
  const std::string missing = MakeScratchDir("chain-resume") + "/no.check";
  bool seen[2] = {false, false};
  for (uint32_t s = 200; s < 240; s += 3) {
    const bool odd = mpz_tstbit(E.v, s) != 0;
    seen[odd] = true;
    for (const bool wrong : {false, true}) {
      SCOPED_TRACE("state " + std::to_string(s) + (wrong ? ", times 3" : ""));
      // 3^(E >> s), or 3 times it: the other parity's symbol.
      Mpz v, e;
      mpz_tdiv_q_2exp(e.v, E.v, s);
      if (wrong) mpz_add_ui(e.v, e.v, 1);
      mpz_set_ui(v.v, c.a);
      mpz_powm(v.v, v.v, e.v, N.v);
      std::vector<int32_t> digits(c.m);
      for (uint32_t i = 0; i < c.m; ++i) {
        digits[i] = static_cast<int32_t>(mpz_fdiv_q_ui(v.v, v.v, c.b));
      }
      if (mpz_sgn(v.v) != 0) continue;  // N - 1 has no such digits
      plan->SetDigits(x, digits.data());
      TextConsole console;
      ProductCheck::Context context{plan.get(), static_cast<int32_t>(c.b), limbs.data(),
                                    static_cast<uint32_t>(limbs.size()), top, nullptr, &console};
      context.base = c.a;
      context.checkFile = missing.c_str();
      std::unique_ptr<ProductCheck> check;
      ASSERT_EQ(ProductCheck::Create(context, &check), ProductCheck::Creation::Made);
      uint32_t next = s - 1;
      bool fresh = false, replayed = false;
      check->Resume(x, &next, plan->Hash(x), &fresh, &replayed);
      EXPECT_EQ(fresh, wrong) << console.err;
      EXPECT_EQ(next, wrong ? top : s - 1);
      EXPECT_EQ(Contains(console.err, "Jacobi symbol is"), wrong) << console.err;
    }
  }
  EXPECT_TRUE(seen[0] && seen[1]);
}

}  // namespace
