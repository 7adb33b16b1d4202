// Helpers of the product tests: operands in digits written into a plan's arrays, and
// the check of a product against GMP's a*b (times 2 with the doubling) mod b^m+1.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/multiply.h"
#include "engine/cpu_plan.h"
#include "prp/numbers.h"
#include "tests/two_pass_util.h"

// Operands: random balanced digits (two streams), 0, 1, -1 and b^m/2 (digit m-1 = b/2).
enum class Operand { Random, Other, Zero, One, MinusOne, HalfPower };

inline const char* NameOf(Operand o) {
  switch (o) {
    case Operand::Random: return "random";
    case Operand::Other: return "other random";
    case Operand::Zero: return "0";
    case Operand::One: return "1";
    case Operand::MinusOne: return "-1";
    default: return "b^m/2";
  }
}

inline std::vector<int64_t> DigitsOf(Operand o, int32_t b, uint32_t m) {
  std::vector<int64_t> x(m, 0);
  switch (o) {
    case Operand::Random:
    case Operand::Other: {
      std::mt19937_64 rng(uint64_t{m} * 7919 + static_cast<uint64_t>(b) + (o == Operand::Other));
      std::uniform_int_distribution<int64_t> dist(-b / 2, b / 2);
      for (int64_t& d : x) d = dist(rng);
      break;
    }
    case Operand::Zero: break;
    case Operand::One: x[0] = 1; break;
    case Operand::MinusOne: x[0] = -1; break;
    case Operand::HalfPower: x[m - 1] = b / 2; break;
  }
  return x;
}

inline std::string BytesOf(const CpuPlan& plan, const double* array) {
  return std::string(reinterpret_cast<const char*>(array), plan.workBytes());
}

// b^(2^k) for k <= log2 m, and N = b^m + 1.
struct Modulus {
  uint32_t m;
  std::unique_ptr<Mpz[]> pow;
  Mpz N;
  Modulus(int32_t b, uint32_t m_) : m(m_), pow(new Mpz[IntLog2(m_) + 1]) {
    mpz_set_si(pow[0].v, b);
    for (uint32_t k = 1; k <= IntLog2(m); ++k) mpz_mul(pow[k].v, pow[k - 1].v, pow[k - 1].v);
    mpz_add_ui(N.v, pow[IntLog2(m)].v, 1);
  }
  void Value(mpz_t out, const std::vector<int64_t>& digits) const {
    DigitsToMpz(out, digits, 0, m, pow.get());
  }
};

struct ProductCase {
  Operand a, b;
  bool doubling;
};

// The pairs every size runs: random products with both scales, each edge operand, and
// b^m/2 squared (the value 1/4 of the ring, digits of both signs).
inline const std::vector<ProductCase>& ProductCases() {
  static const std::vector<ProductCase> kCases = {
      {Operand::Random, Operand::Other, false},  {Operand::Random, Operand::Other, true},
      {Operand::Random, Operand::Zero, false},   {Operand::Random, Operand::One, true},
      {Operand::MinusOne, Operand::Random, false}, {Operand::HalfPower, Operand::Other, false},
      {Operand::HalfPower, Operand::HalfPower, true}, {Operand::MinusOne, Operand::MinusOne, false},
  };
  return kCases;
}

// An operand of one plan: its digits, written into a number of the plan, and its value.
struct Factor {
  std::vector<int64_t> digits;
  Number number;
  Mpz value;
};

// a <- a*b by Plan::Multiply and NormalizeProduct on the plan's numbers; its reduced digits, read as an
// integer (b^m for the value -1), equal GMP's a*b (2ab with the doubling) mod b^m+1.
// The squaring chain's figures stay zero; *err gets the products' figure.
inline void ExpectProductIsGmps(CpuPlan& plan, const Modulus& mod, int32_t b, const ProductCase& c,
                                const Factor& x, const Factor& y, float* err) {
  const uint32_t m = plan.m();
  SCOPED_TRACE(std::to_string(b) + "^" + std::to_string(m) + "+1 in " +
               std::to_string(plan.layout().rowLength) + " x " +
               std::to_string(plan.layout().rowCount) + ": " + NameOf(c.a) + " * " +
               NameOf(c.b) + (c.doubling ? ", doubled" : ""));
  Number A;
  ASSERT_EQ(plan.New(0.0, &A), Allocation::Made);
  plan.Copy(x.number, A);
  plan.SetProductErrors(ErrorFigures{});
  ASSERT_EQ(plan.Multiply(A, y.number), Allocation::Made);
  const double s = 2.0 / m;
  plan.NormalizeProduct(A, b, c.doubling ? s * 2.0 : s);

  std::vector<int32_t> digits(m);
  const bool fits = ReducedDigits(plan, A, b, digits.data());
  Mpz want, have;
  mpz_mul(want.v, x.value.v, y.value.v);
  if (c.doubling) mpz_mul_2exp(want.v, want.v, 1);
  mpz_mod(want.v, want.v, mod.N.v);
  if (fits) {
    mod.Value(have.v, std::vector<int64_t>(digits.begin(), digits.end()));
  } else {
    mpz_sub_ui(have.v, mod.N.v, 1);
  }
  EXPECT_EQ(mpz_cmp(want.v, have.v), 0);
  EXPECT_LT(plan.productErrors().maxErr, 0.45f);
  EXPECT_EQ(plan.errors().maxErr, 0.0f);
  EXPECT_EQ(plan.errors().normErr[0], 0.0);
  EXPECT_EQ(plan.errors().normErr[1], 0.0);
  *err = plan.productErrors().maxErr;
}

// Every pair of cases on one plan of the layout; the random product's figure is a real
// one (above zero).
inline void ExpectProductsAreGmps(int32_t b, Layout layout, const PlanConfig& config,
                                  const std::vector<ProductCase>& cases = ProductCases()) {
  std::unique_ptr<CpuPlan> plan = CpuPlan::Create(layout, config);
  ASSERT_NE(plan, nullptr);
  const Modulus mod(b, plan->m());
  Factor numbers[6];
  bool used[6] = {};
  for (const ProductCase& c : cases) used[static_cast<int>(c.a)] = used[static_cast<int>(c.b)] = true;
  for (int k = 0; k < 6; ++k) {
    if (!used[k]) continue;
    Factor& n = numbers[k];
    n.digits = DigitsOf(static_cast<Operand>(k), b, plan->m());
    ASSERT_EQ(plan->New(0.0, &n.number), Allocation::Made);
    WriteNumber(*plan, CpuPlan::ArrayOf(n.number), n.digits);
    mod.Value(n.value.v, n.digits);
  }
  for (const ProductCase& c : cases) {
    float err = 0.0f;
    ExpectProductIsGmps(*plan, mod, b, c, numbers[static_cast<int>(c.a)],
                        numbers[static_cast<int>(c.b)], &err);
    if (c.a == Operand::Random && c.b == Operand::Other) {
      EXPECT_GT(err, 0.0f);
    }
  }
}
