// The OpenCL back end on the device at hand (PoCL in CI): every operation bit for bit
// as the CPU plan, in both layouts, m = 32 ... 2^16; GMP's results of whole tests run on
// it; and its failures said as outcomes, never as results.
#include <cmath>
#include <limits>

#include "tests/opencl_gmp.h"

namespace {

// The layouts: every single-row size, the default two-pass layouts to m = 2^16, and
// two-pass shapes of the extremes (the shortest rows, four rows, the longest rows).
const Layout kLayouts[] = {
    {16, 1},    {32, 1},    {64, 1},   {128, 1},   {256, 1},   {512, 1},   {1024, 1},
    {2048, 1},  {128, 32},  {256, 32}, {256, 64},  {512, 64},  {16, 4},    {16, 8},
    {32, 16},   {2048, 4},  {16, 2048}, {64, 512},
};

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

INSTANTIATE_TEST_SUITE_P(Layouts, OpenClBits, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return LayoutName(info.param); });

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

const ChainCase kChains[] = {
    {{16, 1}, 6},          {{64, 1}, 10234},     {{256, 1}, 584328},  {{2048, 1}, 285064},
    {{16, 4}, 2},          {{128, 32}, 230234},  {{256, 64}, 151902}, {{2048, 4}, 8000},
    {{512, 64}, 20000},
};

INSTANTIATE_TEST_SUITE_P(Layouts, OpenClChain, ::testing::ValuesIn(kChains),
                         [](const auto& info) {
                           return LayoutName(info.param.layout) + "_" + std::to_string(info.param.b);
                         });

// A number moved between the plans mid-chain, either way, goes on as on the plan it
// left: the downloaded array is the CPU plan's, byte for byte, as a checkpoint holds it.
TEST(OpenClInterchange, ArraysMoveEitherWayMidChain) {
  SKIP_WITHOUT_OPENCL(device);
  for (Layout layout : {Layout{512, 1}, Layout{128, 32}}) {
    SCOPED_TRACE(LayoutName(layout));
    PlanPair p = MakePair(device, layout);
    ASSERT_NE(p.cl, nullptr);
    const int32_t b = 100000;
    const double s = 2.0 / p.cpu->m();
    WorkArray cpu = p.cpu->NewArray(2.0);
    for (int i = 0; i < 20; ++i) {
      p.cpu->Square(cpu.get());
      p.cpu->Normalize(cpu.get(), b, i % 3 == 0 ? 2.0 * s : s);
    }
    // CPU -> device: both go on alike.
    ClNumber x;
    ASSERT_CL(p.cl->Upload(cpu.get(), x));
    for (int i = 0; i < 5; ++i) {
      p.cpu->Square(cpu.get());
      p.cpu->Normalize(cpu.get(), b, s);
      ASSERT_CL(p.cl->Square(x));
      ASSERT_CL(p.cl->Normalize(x, b, s));
    }
    std::vector<double> moved = Downloaded(*p.cl, x);
    ASSERT_TRUE(SameBits(cpu.get(), moved.data(), p.doubles())) << "after the upload";
    // Device -> CPU: the downloaded array goes on on the CPU as the device's own does.
    WorkArray back = p.cpu->NewArray(0.0);
    std::memcpy(back.get(), moved.data(), p.cpu->workBytes());
    for (int i = 0; i < 5; ++i) {
      p.cpu->Square(back.get());
      p.cpu->Normalize(back.get(), b, 2.0 * s);
      ASSERT_CL(p.cl->Square(x));
      ASSERT_CL(p.cl->Normalize(x, b, 2.0 * s));
    }
    EXPECT_TRUE(SameBits(back.get(), Downloaded(*p.cl, x).data(), p.doubles())) << "after the download";
  }
}

// Chosen inputs of the normalisation, beside the random ones.
TEST(OpenClNormalize, CraftedCarries) {
  SKIP_WITHOUT_OPENCL(device);
  for (Layout layout : {Layout{64, 1}, Layout{1024, 1}, Layout{128, 32}}) {
    SCOPED_TRACE(LayoutName(layout));
    PlanPair p = MakePair(device, layout);
    ASSERT_NE(p.cl, nullptr);
    ASSERT_GT(p.cl->chainCount(), 1u);
    const int32_t b = 1000;
    const uint32_t m = p.cpu->m();
    struct Input {
      const char* name;
      std::vector<int32_t> digits;
      double scale;
    };
    // Every digit b/2 (rounds to a carry of 0) after a first of b/2 + 1 (a carry of 1): the
    // carry 1 runs through the whole number, so no chain's carry from 0 ever meets its
    // true one, and every chain is run again whole.
    std::vector<int32_t> runs(m, b / 2);
    runs[0] = b / 2 + 1;
    runs[m / 2] = b / 2 + 1;
    // The largest digits of either sign, alternating, doubled: carries of +-1 everywhere.
    std::vector<int32_t> extremes(m);
    for (uint32_t i = 0; i < m; ++i) extremes[i] = i % 2 == 0 ? b / 2 : -(b / 2) + 1;
    // A number of one digit at the top: its carry wraps into a_0 negated.
    std::vector<int32_t> top(m, 0);
    top[m - 1] = b / 2;
    top[m / 2 - 1] = b / 2;
    const Input inputs[] = {{"carry runs", runs, 1.0}, {"extremes doubled", extremes, 2.0},
                            {"top digit doubled", top, 2.0}};
    for (const Input& in : inputs) {
      SCOPED_TRACE(in.name);
      std::vector<double> cpu = NumberOf(*p.cpu, in.digits);
      ClNumber x;
      ASSERT_CL(p.cl->Upload(cpu.data(), x));
      p.cpu->ResetErrors();
      ASSERT_CL(p.cl->ResetErrors());
      p.cpu->Normalize(cpu.data(), b, in.scale);
      ASSERT_CL(p.cl->Normalize(x, b, in.scale));
      EXPECT_TRUE(SameBits(cpu.data(), Downloaded(*p.cl, x).data(), p.doubles()));
      ErrorFigures got;
      ASSERT_CL(p.cl->Errors(&got));
      EXPECT_TRUE(SameFigures(p.cpu->errors(), got));
    }
    // The carry-runs case did carry through: its digits are not those it started with.
    std::vector<double> cpu = NumberOf(*p.cpu, runs);
    p.cpu->Normalize(cpu.data(), b, 1.0);
    std::vector<int32_t> after(m);
    ArrayDigits(p.cpu->view(), cpu.data(), after.data());
    EXPECT_EQ(after[m / 4], -(b / 2) + 1) << "the carry did not run through the number";
  }
}

// A number that is not finite: the figures and IsFinite say so, and the normalisation of
// it ends (its carries never meet) with the CPU's bits but for the NaNs' own.
TEST(OpenClNormalize, NotFinite) {
  SKIP_WITHOUT_OPENCL(device);
  PlanPair p = MakePair(device, Layout{128, 32});
  ASSERT_NE(p.cl, nullptr);
  std::vector<double> cpu = RandomNumber(*p.cpu, 1000, 5);
  ClNumber x;
  ASSERT_CL(p.cl->Upload(cpu.data(), x));
  bool finite = false;
  ASSERT_CL(p.cl->IsFinite(x, &finite));
  EXPECT_TRUE(finite);
  const struct {
    size_t index;
    double value;
  } faults[] = {{7, std::numeric_limits<double>::quiet_NaN()},
                {p.doubles() - 1, std::numeric_limits<double>::infinity()},  // a spare element
                {2 * 128 + 1, -std::numeric_limits<double>::infinity()}};
  for (const auto& f : faults) {
    std::vector<double> bad = cpu;
    bad[f.index] = f.value;
    ASSERT_CL(p.cl->Upload(bad.data(), x));
    ASSERT_CL(p.cl->IsFinite(x, &finite));
    EXPECT_FALSE(finite) << "double " << f.index;
  }
  std::vector<double> bad = cpu;
  bad[7] = std::numeric_limits<double>::quiet_NaN();
  ASSERT_CL(p.cl->Upload(bad.data(), x));
  ASSERT_CL(p.cl->Normalize(x, 1000, 2.0 / p.cpu->m()));
  ASSERT_CL(p.cl->MergeNormErr());
  ErrorFigures got;
  ASSERT_CL(p.cl->Errors(&got));
  EXPECT_TRUE(std::isnan(got.maxErr)) << "a NaN's figure must reach the guard";
  p.cpu->Normalize(bad.data(), 1000, 2.0 / p.cpu->m());
  std::vector<double> dev = Downloaded(*p.cl, x);
  for (size_t i = 0; i < dev.size(); ++i) {
    ASSERT_EQ(std::isnan(bad[i]), std::isnan(dev[i])) << "double " << i;
    if (!std::isnan(bad[i])) ASSERT_EQ(std::memcmp(&bad[i], &dev[i], 8), 0) << "double " << i;
  }
}

// Failures are outcomes with their messages, never results.
TEST(OpenClOutcomes, RefusalsAndFailuresAreSaid) {
  SKIP_WITHOUT_OPENCL(device);
  ClOutcome o;
  // Layouts the engine does not square.
  for (Layout bad : {Layout{8, 1}, Layout{4096, 1}, Layout{16, 2}, Layout{48, 4}, Layout{2048, 4096}}) {
    EXPECT_EQ(ClPlan::Create(device, bad, &o), nullptr) << LayoutName(bad);
    EXPECT_EQ(o.status, ClStatus::BadLayout) << LayoutName(bad);
  }
  // A plan beyond the memory it may take, and a number beyond it once the plan is made.
  const Layout layout{256, 32};
  EXPECT_EQ(ClPlan::Create(device, layout, &o, 4096), nullptr);
  EXPECT_EQ(o.status, ClStatus::OutOfMemory);
  EXPECT_NE(o.message.find("4096"), std::string::npos) << o.message;
  std::unique_ptr<ClPlan> plan = ClPlan::Create(device, layout, &o);
  ASSERT_NE(plan, nullptr) << o.message;
  const uint64_t need = plan->bytesInUse() + 2 * plan->workBytes();
  plan = ClPlan::Create(device, layout, &o, need);
  ASSERT_NE(plan, nullptr) << o.message;
  ClNumber a, b, c;
  ASSERT_CL(plan->NewNumber(2.0, &a));
  ASSERT_CL(plan->NewNumber(3.0, &b));
  EXPECT_EQ(plan->NewNumber(4.0, &c).status, ClStatus::OutOfMemory);
  EXPECT_FALSE(c.valid());
  // Multiply needs a scratch number: refused, a unchanged.
  std::vector<double> before = Downloaded(*plan, a);
  EXPECT_EQ(plan->Multiply(a, b).status, ClStatus::OutOfMemory);
  EXPECT_TRUE(SameBits(before.data(), Downloaded(*plan, a).data(), before.size()));
  // A released number gives its memory back.
  b.Release();
  ASSERT_CL(plan->NewNumber(4.0, &c));
  // A device index beyond the list.
  EXPECT_EQ(ClDevice::Open(1000, &o), nullptr);
  EXPECT_EQ(o.status, ClStatus::NoDevice);
  EXPECT_NE(o.message.find("1000"), std::string::npos) << o.message;
}

TEST(OpenClOutcomes, BuildFailureCarriesTheLog) {
  SKIP_WITHOUT_OPENCL(device);
  cl_program program = nullptr;
  const ClOutcome o = BuildClProgram(device->context(), device->id(),
                                     {"__kernel void Broken(__global double* x) { x[0] = y; }"},
                                     "", &program);
  EXPECT_EQ(o.status, ClStatus::BuildFailed);
  EXPECT_EQ(program, nullptr);
  EXPECT_NE(o.message.find("did not build"), std::string::npos) << o.message;
  EXPECT_NE(o.message.find("y"), std::string::npos) << "no build log: " << o.message;
  // The back end's own sources build with the same call.
  std::vector<std::string> sources(kClKernelSources, kClKernelSources + kClKernelSourceCount);
  ASSERT_CL(BuildClProgram(device->context(), device->id(), sources, "-DROW_IN_LOCAL=0", &program));
  clReleaseProgram(program);
}

TEST(OpenClDevices, Listed) {
  SKIP_WITHOUT_OPENCL(device);
  std::vector<ClDeviceInfo> devices;
  ASSERT_CL(ListClDevices(&devices));
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(DeviceLine(devices[0]).rfind("platform 0 device 0: ", 0), 0u) << DeviceLine(devices[0]);
  EXPECT_GT(devices[0].globalBytes, 0u);
  EXPECT_EQ(device->info().name, devices[0].name);
}

// Whole tests on the device against GMP, from the residue lists (the larger ones in the
// slow tests).
const ClCandidate kCandidates[] = {
    {30, 32, nullptr},          {10234, 64, "e99e17786d3bacc2"},   {10032, 128, "1d9767ae8d652d65"},
    {278, 256, nullptr},        {584328, 256, "32798be013527165"}, {46, 512, nullptr},
    {824, 1024, nullptr},
};

class OpenClGmp : public ::testing::TestWithParam<ClCandidate> {};

TEST_P(OpenClGmp, ResultIsGmps) {
  SKIP_WITHOUT_OPENCL(device);
  ExpectClTestAgreesWithGmp(device, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Lists, OpenClGmp, ::testing::ValuesIn(kCandidates), ClCandidateName);

}  // namespace
