// Products modulo b^m+1: GMP's a*b (and 2ab) at every size and in several layouts; the
// kernel sets, the threads and the scalar reference give the same bits; a kept transform
// gives a fresh one's bits; a number times itself gives the square's bits; numbers
// compared by their reduced digits. The largest sizes are in multiply_slow_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/reference.h"
#include "tests/multiply_util.h"
#include "tests/support/kernel_sets.h"

namespace {

// Bases far below the limits of their sizes (the residue list's, then smaller ones).
int32_t BaseFor(uint32_t m) {
  switch (m) {
    case 32: return 100014;
    case 64: return 10234;
    case 128: return 10032;
    case 256: return 584328;
    case 512: return 419000;
    case 1024: return 352220;
    case 2048: return 366672;
    case 4096: return 285064;
    case 8192: return 230234;
    case 16384: return 151902;
    case 32768: return 177444;
    case 65536: return 157476;
    case 131072: return 52186;
    case 262144: return 70000;
    case 524288: return 50000;
    case 1048576: return 30000;
    case 2097152: return 20000;
    default: return 10000;
  }
}

class Products : public ::testing::Test {
 protected:
  void SetUp() override { EnsureEngine(); }
};

// Every m from 32 to 2^18 in its default layout (one row up to 4096, two passes above).
TEST_F(Products, AgreeWithGmpAtEverySize) {
  for (uint32_t m = kMinExponent; m <= 262144; m *= 2) {
    if (SmallOnly() && m > 65536) break;
    ExpectProductsAreGmps(BaseFor(m), DefaultLayout(m), {DefaultKernelSet(), 1, nullptr});
  }
}

// The single-pass layout and two-pass shapes from four rows to rows of 16, at one size
// each side of the layout change, and at 2^20 (shared by threads there) the random
// products and b^m/2, whose digits sit at the top of the row order.
TEST_F(Products, AgreeWithGmpInSeveralLayouts) {
  struct Case {
    uint32_t m;
    Layout layout;
    uint32_t threads;
  };
  const Case kCases[] = {
      {4096, {2048, 1}, 1},      {4096, {512, 4}, 1},       {4096, {128, 16}, 1},
      {8192, {1024, 4}, 1},      {8192, {128, 32}, 1},      {8192, {64, 64}, 1},
      {8192, {16, 256}, 1},      {1048576, {2048, 256}, 3}, {1048576, {1024, 512}, 1},
      {1048576, {512, 1024}, 8}, {1048576, {256, 2048}, 1},
  };
  const std::vector<ProductCase> kLarge = {{Operand::Random, Operand::Other, false},
                                            {Operand::Random, Operand::Other, true},
                                            {Operand::HalfPower, Operand::Other, false}};
  for (const Case& c : kCases) {
    if (SmallOnly() && c.m > 65536) continue;
    ExpectProductsAreGmps(BaseFor(c.m), c.layout, {DefaultKernelSet(), c.threads, nullptr},
                          c.m > 65536 ? kLarge : ProductCases());
  }
}

// What one product leaves: the kept transform of b, a*b unnormalised, and a*b normalised
// with its figures.
struct ProductBits {
  std::string transform, product, normalised;
  double normErr[2];
  float maxErr;
};

void ExpectSameBits(const ProductBits& got, const ProductBits& want, const std::string& what) {
  EXPECT_TRUE(got.transform == want.transform) << what << ": transform";
  EXPECT_TRUE(got.product == want.product) << what << ": product";
  EXPECT_TRUE(got.normalised == want.normalised) << what << ": normalised";
  EXPECT_EQ(std::memcmp(got.normErr, want.normErr, sizeof got.normErr), 0) << what;
  EXPECT_EQ(std::memcmp(&got.maxErr, &want.maxErr, sizeof got.maxErr), 0) << what;
}

ProductBits RunProduct(CpuPlan& plan, int32_t b, Operand a, Operand c, bool scalar) {
  ProductBits out{};
  const uint32_t m = plan.m();
  WorkArray A = plan.NewArray(0.0), B = plan.NewArray(0.0), T = plan.NewArray(0.0);
  EXPECT_TRUE(A != nullptr && B != nullptr && T != nullptr);
  if (A == nullptr || B == nullptr || T == nullptr) return out;
  WriteNumber(plan, A.get(), DigitsOf(a, b, m));
  WriteNumber(plan, B.get(), DigitsOf(c, b, m));
  if (scalar) {
    ForwardArrayScalar(plan.view(), B.get(), T.get());
    out.transform = BytesOf(plan, T.get());
    MultiplyByTransformScalar(plan.view(), A.get(), T.get());
    out.product = BytesOf(plan, A.get());
    NormalizeScalar(plan.view(), &plan.productFigures(), A.get(), b, 2.0 / m);
    MergeNormErr(&plan.productFigures());
  } else {
    plan.Forward(B.get(), T.get());
    out.transform = BytesOf(plan, T.get());
    EXPECT_TRUE(plan.Multiply(A.get(), B.get()));
    out.product = BytesOf(plan, A.get());
    plan.NormalizeProduct(A.get(), b, 2.0 / m);
  }
  out.normalised = BytesOf(plan, A.get());
  std::memcpy(out.normErr, plan.productErrors().normErr, sizeof out.normErr);
  out.maxErr = plan.productErrors().maxErr;
  return out;
}

// The scalar reference against the SSE3 and AVX2 kernels on 1, 3 and 8 threads: every
// row length from 16 to 2048 in one row (both parities of log2 n, so both middle
// forms), and two-pass shapes with odd and even log2 of the column length, one each
// side of the size from which the workers share them (kMinSharedElements) and
// three larger. Besides random operands, products by 0 and 1, whose exact zeros show
// the sign of each zero the kernels form.
TEST_F(Products, KernelSetsAndThreadsGiveTheScalarBits) {
  std::vector<Layout> layouts;
  for (uint32_t n = 16; n <= 2048; n *= 2) layouts.push_back({n, 1});
  for (Layout l : {Layout{16, 4}, Layout{64, 8}, Layout{128, 64}, Layout{256, 64},
                   Layout{2048, 16}, Layout{1024, 64}, Layout{512, 512}}) {
    layouts.push_back(l);
  }
  const std::vector<KernelSet> sets = KernelSetsHere();
  for (Layout l : layouts) {
    const uint32_t m = 2 * l.rowLength * l.rowCount;
    if (SmallOnly() && m > 65536) continue;
    const int32_t b = BaseFor(m);
    for (auto [a, c] : {std::pair{Operand::Random, Operand::Other},
                        std::pair{Operand::Other, Operand::Zero},
                        std::pair{Operand::HalfPower, Operand::One}}) {
      std::unique_ptr<CpuPlan> ref = CpuPlan::Create(l, {KernelSet::Sse3, 1, nullptr});
      ASSERT_NE(ref, nullptr);
      const ProductBits want = RunProduct(*ref, b, a, c, true);
      if (a == Operand::Random) {
        ASSERT_GT(want.maxErr, 0.0f);
      }
      for (KernelSet set : sets) {
        for (uint32_t threads : {1u, 3u, 8u}) {
          std::unique_ptr<CpuPlan> plan = CpuPlan::Create(l, {set, threads, nullptr});
          ASSERT_NE(plan, nullptr);
          ExpectSameBits(RunProduct(*plan, b, a, c, false), want,
                         std::to_string(l.rowLength) + " x " + std::to_string(l.rowCount) +
                             " " + SetName(set) + ", " +
                             std::to_string(threads) + " threads, " + NameOf(a) + " * " +
                             NameOf(c));
        }
      }
    }
  }
}

// One transform kept and used for several numbers, with squarings of another array of
// the plan in between, gives every product the bits of Multiply with a fresh transform,
// and is itself left unchanged.
TEST_F(Products, KeptTransformGivesFreshBits) {
  for (Layout l : {Layout{1024, 1}, Layout{128, 32}, Layout{1024, 64}}) {
    const uint32_t m = 2 * l.rowLength * l.rowCount;
    const int32_t b = BaseFor(m);
    std::unique_ptr<CpuPlan> plan = CpuPlan::Create(l, {DefaultKernelSet(), 3, nullptr});
    ASSERT_NE(plan, nullptr);
    WorkArray B = plan->NewArray(0.0), other = plan->NewArray(2.0);
    WriteNumber(*plan, B.get(), DigitsOf(Operand::Other, b, m));
    WorkArray kept = plan->Forward(B.get());
    ASSERT_NE(kept, nullptr);
    const std::string keptBytes = BytesOf(*plan, kept.get());
    for (Operand a : {Operand::Random, Operand::HalfPower, Operand::Other}) {
      SCOPED_TRACE(std::to_string(l.rowLength) + " x " + std::to_string(l.rowCount) + ", " +
                   NameOf(a));
      WorkArray viaKept = plan->NewArray(0.0), fresh = plan->NewArray(0.0);
      WriteNumber(*plan, viaKept.get(), DigitsOf(a, b, m));
      plan->Copy(viaKept.get(), fresh.get());
      plan->Square(other.get());
      plan->Normalize(other.get(), b, 2.0 / m);
      plan->MultiplyByTransform(viaKept.get(), kept.get());
      ASSERT_TRUE(plan->Multiply(fresh.get(), B.get()));
      EXPECT_TRUE(BytesOf(*plan, viaKept.get()) == BytesOf(*plan, fresh.get()));
      EXPECT_TRUE(BytesOf(*plan, kept.get()) == keptBytes);
    }
  }
}

// a*a by Multiply (a given as both operands) leaves Square's array bit for bit, and
// after Normalize with the same scale the same array and error figures, in one row
// and in two passes, with each kernel set.
TEST_F(Products, NumberTimesItselfIsTheSquare) {
  const std::vector<KernelSet> sets = KernelSetsHere();
  for (Layout l : {Layout{16, 1}, Layout{32, 1}, Layout{2048, 1}, Layout{1024, 4},
                   Layout{128, 32}, Layout{1024, 128}}) {
    const uint32_t m = 2 * l.rowLength * l.rowCount;
    const int32_t b = BaseFor(m);
    for (KernelSet set : sets) {
      for (bool doubling : {false, true}) {
        SCOPED_TRACE(std::to_string(l.rowLength) + " x " + std::to_string(l.rowCount) +
                     " " + SetName(set) + (doubling ? ", doubled" : ""));
        std::unique_ptr<CpuPlan> plan = CpuPlan::Create(l, {set, 3, nullptr});
        ASSERT_NE(plan, nullptr);
        WorkArray product = plan->NewArray(0.0), square = plan->NewArray(0.0);
        WriteNumber(*plan, product.get(), DigitsOf(Operand::Random, b, m));
        // A normalised start, as between the steps of a chain.
        plan->Square(product.get());
        plan->Normalize(product.get(), b, 2.0 / m);
        plan->ResetErrors();
        plan->Copy(product.get(), square.get());
        ASSERT_TRUE(plan->Multiply(product.get(), product.get()));
        plan->Square(square.get());
        EXPECT_TRUE(BytesOf(*plan, product.get()) == BytesOf(*plan, square.get()));
        const double s = doubling ? 4.0 / m : 2.0 / m;
        plan->NormalizeProduct(product.get(), b, s);
        plan->Normalize(square.get(), b, s);
        plan->MergeNormErr();
        EXPECT_TRUE(BytesOf(*plan, product.get()) == BytesOf(*plan, square.get()));
        const ErrorFigures &p = plan->productErrors(), &q = plan->errors();
        EXPECT_GT(p.maxErr, 0.0f);
        EXPECT_EQ(std::memcmp(p.normErr, q.normErr, sizeof p.normErr), 0);
        EXPECT_EQ(p.maxErr, q.maxErr);
      }
    }
  }
}

// Arrays are the same number when their reduced digits are: a copy, balanced digits
// written differently, and x + N are the same; -1 (which has no reduced digits) is not
// b^m - 1, whose digits are those ReduceDigits leaves for -1; one digit off differs.
TEST_F(Products, NumbersCompareByReducedDigits) {
  const int32_t b = 10000;
  for (Layout l : {Layout{32, 1}, Layout{16, 4}}) {
    const uint32_t m = 2 * l.rowLength * l.rowCount;
    std::unique_ptr<CpuPlan> plan = CpuPlan::Create(l, {DefaultKernelSet(), 1, nullptr});
    ASSERT_NE(plan, nullptr);
    std::vector<int64_t> x = DigitsOf(Operand::Random, b, m);
    x[3] = b / 2;
    std::vector<int64_t> rewritten = x, plusN = x, offByOne = x, minusOne(m, 0), top(m, b - 1);
    rewritten[3] = -b / 2;  // b/2 b^3 = -b/2 b^3 + b^4
    rewritten[4] += 1;
    plusN[0] += 1;  // + b^m + 1
    plusN[m - 1] += b;
    offByOne[m / 2] += 1;
    minusOne[0] = -1;
    struct Case {
      const char* what;
      const std::vector<int64_t>& y;
      const std::vector<int64_t>& z;
      bool same;
    };
    const Case kCases[] = {
        {"balanced digits written twice", x, rewritten, true},
        {"x and x + N", x, plusN, true},
        {"one digit off", x, offByOne, false},
        {"-1 and b^m - 1", minusOne, top, false},
        {"-1 and -1", minusOne, minusOne, true},
    };
    Number Y, Z, C;
    for (Number* x : {&Y, &Z, &C}) ASSERT_EQ(plan->New(0.0, x), Allocation::Made);
    double* const y = CpuPlan::ArrayOf(Y);
    double* const z = CpuPlan::ArrayOf(Z);
    std::vector<int32_t> scratch(2 * size_t{m});
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + " in " + std::to_string(l.rowLength) + " x " +
                   std::to_string(l.rowCount));
      WriteNumber(*plan, y, c.y);
      WriteNumber(*plan, z, c.z);
      EXPECT_EQ(SameNumber(*plan, Y, Z, b, scratch.data()), c.same);
      plan->Copy(Z, C);
      EXPECT_TRUE(BytesOf(*plan, CpuPlan::ArrayOf(C)) == BytesOf(*plan, z));
      EXPECT_TRUE(SameNumber(*plan, C, Z, b, scratch.data()));
    }
    // The reduced digits of -1 are those of b^m - 1; only the outcome tells them apart.
    std::vector<int32_t> d1(m), d2(m);
    WriteNumber(*plan, y, minusOne);
    WriteNumber(*plan, z, top);
    EXPECT_FALSE(ReducedDigits(*plan, Y, b, d1.data()));
    EXPECT_TRUE(ReducedDigits(*plan, Z, b, d2.data()));
    EXPECT_EQ(d1, d2);
  }
}

}  // namespace
