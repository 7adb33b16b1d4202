// The OpenCL plan against the CPU plan, bit for bit, as parametrized tests that the
// default and the slow OpenCL tests instantiate for their layouts: Square, Normalize and
// the figures; the products; the test's steps from the seed to its digits.
#pragma once

#include <gmp.h>

#include "tests/opencl_util.h"

namespace {

class OpenClBits : public ::testing::TestWithParam<Layout> {};

// Square, Normalize (with and without doubling) and the error figures on random numbers.
TEST_P(OpenClBits, SquareAndNormalize) {
  SKIP_WITHOUT_OPENCL(device);
  PlanPair p = MakePair(device, GetParam());
  ASSERT_NE(p.cl, nullptr);
  const int32_t b = 1000000;
  for (uint32_t seed : {1u, 2u}) {
    std::vector<double> cpu = RandomNumber(*p.cpu, b, seed);
    ClNumber x;
    ASSERT_CL(p.cl->Upload(cpu.data(), x));
    p.cpu->Square(cpu.data());
    ASSERT_CL(p.cl->Square(x));
    ASSERT_TRUE(SameBits(cpu.data(), Downloaded(*p.cl, x).data(), p.doubles())) << "after Square";
    const double scale = (seed == 1 ? 2.0 : 4.0) / p.cpu->m();
    p.cpu->Normalize(cpu.data(), b, scale);
    ASSERT_CL(p.cl->Normalize(x, b, scale));
    ASSERT_TRUE(SameBits(cpu.data(), Downloaded(*p.cl, x).data(), p.doubles())) << "after Normalize";
    p.cpu->MergeNormErr();
    ASSERT_CL(p.cl->MergeNormErr());
    ErrorFigures got;
    ASSERT_CL(p.cl->Errors(&got));
    EXPECT_TRUE(SameFigures(p.cpu->errors(), got));
    EXPECT_GT(got.maxErr, 0.0f);
  }
}

// The products: the forward transform, the product by it, Multiply of two numbers and of
// a number by itself (the square's bits), NormalizeProduct into the product figures only.
TEST_P(OpenClBits, Products) {
  SKIP_WITHOUT_OPENCL(device);
  PlanPair p = MakePair(device, GetParam());
  ASSERT_NE(p.cl, nullptr);
  const int32_t b = 65536 + 2;
  std::vector<double> a = RandomNumber(*p.cpu, b, 3), c = RandomNumber(*p.cpu, b, 4);
  ClNumber ga, gc, gt;
  ASSERT_CL(p.cl->Upload(a.data(), ga));
  ASSERT_CL(p.cl->Upload(c.data(), gc));

  WorkArray t = p.cpu->Forward(c.data());
  ASSERT_CL(p.cl->Forward(gc, gt));
  ASSERT_TRUE(SameBits(t.get(), Downloaded(*p.cl, gt).data(), p.doubles())) << "Forward";
  ASSERT_TRUE(SameBits(c.data(), Downloaded(*p.cl, gc).data(), p.doubles())) << "Forward's input";

  std::vector<double> ab = a;
  ClNumber gab;
  ASSERT_CL(p.cl->Copy(ga, gab));
  p.cpu->MultiplyByTransform(ab.data(), t.get());
  ASSERT_CL(p.cl->MultiplyByTransform(gab, gt));
  ASSERT_TRUE(SameBits(ab.data(), Downloaded(*p.cl, gab).data(), p.doubles())) << "MultiplyByTransform";

  ASSERT_TRUE(p.cpu->Multiply(a.data(), c.data()));
  ASSERT_CL(p.cl->Multiply(ga, gc));
  ASSERT_TRUE(SameBits(a.data(), Downloaded(*p.cl, ga).data(), p.doubles())) << "Multiply";
  EXPECT_TRUE(SameBits(ab.data(), a.data(), p.doubles())) << "Multiply against MultiplyByTransform";

  const double scale = 2.0 / p.cpu->m();
  p.cpu->NormalizeProduct(a.data(), b, scale);
  ASSERT_CL(p.cl->NormalizeProduct(ga, b, scale));
  ASSERT_TRUE(SameBits(a.data(), Downloaded(*p.cl, ga).data(), p.doubles())) << "NormalizeProduct";
  ErrorFigures products, chain;
  ASSERT_CL(p.cl->ProductErrors(&products));
  ASSERT_CL(p.cl->Errors(&chain));
  EXPECT_TRUE(SameFigures(p.cpu->productErrors(), products));
  EXPECT_GT(products.maxErr, 0.0f);
  EXPECT_TRUE(SameFigures(ErrorFigures{}, chain)) << "a product's figures went into the chain's";

  // A number times itself is its square, bit for bit, with b the same number as a.
  std::vector<double> sq = c;
  p.cpu->Square(sq.data());
  ASSERT_CL(p.cl->Multiply(gc, gc));
  EXPECT_TRUE(SameBits(sq.data(), Downloaded(*p.cl, gc).data(), p.doubles())) << "Multiply(x, x)";
}

// The test's steps from the seed on both plans: the arrays after chosen steps, the error
// figures, the final digits and the chain's figure, for a base of each layout's m.
struct ChainCase {
  Layout layout;
  int32_t b;
};

class OpenClChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(OpenClChain, StepsAndDigits) {
  SKIP_WITHOUT_OPENCL(device);
  const ChainCase& c = GetParam();
  PlanPair p = MakePair(device, c.layout);
  ASSERT_NE(p.cl, nullptr);
  WorkArray cpu = p.cpu->NewArray(2.0);
  ClNumber x;
  ASSERT_CL(p.cl->NewNumber(2.0, &x));
  ASSERT_TRUE(SameBits(cpu.get(), Downloaded(*p.cl, x).data(), p.doubles())) << "the seed";
  Mpz E;
  mpz_ui_pow_ui(E.v, static_cast<unsigned long>(c.b), p.cpu->m());
  const double s = 2.0 / p.cpu->m();
  const uint32_t first = static_cast<uint32_t>(mpz_sizeinbase(E.v, 2) - 2);
  const uint32_t checked[] = {1, 2, 9, 40};
  uint32_t done = 0;
  for (uint32_t n : checked) {
    for (; done < n; ++done) {
      const double scale = mpz_tstbit(E.v, first - done) ? 2.0 * s : s;
      p.cpu->Square(cpu.get());
      p.cpu->Normalize(cpu.get(), c.b, scale);
      p.cpu->MergeNormErr();
      ASSERT_CL(p.cl->Square(x));
      ASSERT_CL(p.cl->Normalize(x, c.b, scale));
      ASSERT_CL(p.cl->MergeNormErr());
    }
    ASSERT_TRUE(SameBits(cpu.get(), Downloaded(*p.cl, x).data(), p.doubles())) << "after " << n << " steps";
    ErrorFigures got;
    ASSERT_CL(p.cl->Errors(&got));
    ASSERT_TRUE(SameFigures(p.cpu->errors(), got)) << "after " << n << " steps";
  }
  // The last squaring and its digits, as at the end of a test.
  p.cpu->Square(cpu.get());
  ASSERT_CL(p.cl->Square(x));
  std::vector<int32_t> want(p.cpu->m()), got(p.cpu->m());
  float wantErr = -1, gotErr = -2;
  p.cpu->ToDigits(cpu.get(), c.b, want.data(), &wantErr);
  ASSERT_CL(p.cl->ToDigits(x, c.b, got.data(), &gotErr));
  EXPECT_EQ(want, got);
  EXPECT_EQ(std::memcmp(&wantErr, &gotErr, sizeof wantErr), 0) << wantErr << " against " << gotErr;
  ErrorFigures figures;
  ASSERT_CL(p.cl->Errors(&figures));
  EXPECT_TRUE(SameFigures(p.cpu->errors(), figures)) << "after ToDigits";
}

}  // namespace
