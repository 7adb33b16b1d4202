// The OpenCL back end on the device at hand (PoCL in CI): every operation bit for bit
// as the CPU plan, in both layouts, m = 32 ... 2^16; GMP's results of whole tests run on
// it; and its failures said as outcomes, never as results.
#include <cmath>
#include <limits>

#include "tests/opencl_bits.h"
#include "tests/opencl_gmp.h"

namespace {

// The layouts: every single-row size, the default two-pass layouts to m = 2^16, and
// two-pass shapes of the extremes (the shortest rows, four rows, the longest rows).
const Layout kLayouts[] = {
    {16, 1},    {32, 1},    {64, 1},   {128, 1},   {256, 1},   {512, 1},   {1024, 1},
    {2048, 1},  {128, 32},  {256, 32}, {256, 64},  {512, 64},  {16, 4},    {16, 8},
    {32, 16},   {2048, 4},  {16, 2048}, {64, 512},
};

INSTANTIATE_TEST_SUITE_P(Layouts, OpenClBits, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return LayoutName(info.param); });

const ChainCase kChains[] = {
    {{16, 1}, 6},          {{64, 1}, 10234},     {{256, 1}, 584328},  {{2048, 1}, 285064},
    {{16, 4}, 2},          {{128, 32}, 230234},  {{256, 64}, 151902}, {{2048, 4}, 8000},
    {{512, 64}, 20000},
};

INSTANTIATE_TEST_SUITE_P(Layouts, OpenClChain, ::testing::ValuesIn(kChains),
                         [](const auto& info) {
                           return LayoutName(info.param.layout) + "_" + std::to_string(info.param.b);
                         });

// The rows worked on the array, as on a device without the local memory for them: the
// same bits.
TEST(OpenClRowsOnTheArray, SameBits) {
  SKIP_WITHOUT_OPENCL(device);
  ClOutcome o;
  const std::shared_ptr<ClDevice> onArray = ClDevice::Open(0, &o, false);
  ASSERT_NE(onArray, nullptr) << o.message;
  ASSERT_FALSE(onArray->rowInLocal());
  for (Layout layout : {Layout{16, 1}, Layout{2048, 1}, Layout{128, 32}, Layout{2048, 4}}) {
    SCOPED_TRACE(LayoutName(layout));
    PlanPair p = MakePair(onArray, layout);
    ASSERT_NE(p.cl, nullptr);
    const int32_t b = 100000;
    std::vector<double> cpu = RandomNumber(*p.cpu, b, 7), other = RandomNumber(*p.cpu, b, 8);
    ClNumber x, y;
    ASSERT_CL(p.cl->Upload(cpu.data(), x));
    ASSERT_CL(p.cl->Upload(other.data(), y));
    p.cpu->Square(cpu.data());
    p.cpu->Normalize(cpu.data(), b, 2.0 / p.cpu->m());
    ASSERT_CL(p.cl->Square(x));
    ASSERT_CL(p.cl->Normalize(x, b, 2.0 / p.cpu->m()));
    EXPECT_TRUE(SameBits(cpu.data(), Downloaded(*p.cl, x).data(), p.doubles())) << "a step";
    ASSERT_TRUE(p.cpu->Multiply(cpu.data(), other.data()));
    ASSERT_CL(p.cl->Multiply(x, y));
    EXPECT_TRUE(SameBits(cpu.data(), Downloaded(*p.cl, x).data(), p.doubles())) << "a product";
  }
}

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

// Chosen inputs of the normalisation, beside the random ones: values of the elements
// unweighted, the upper lane's and the lower lane's.
TEST(OpenClNormalize, CraftedCarries) {
  SKIP_WITHOUT_OPENCL(device);
  for (Layout layout : {Layout{64, 1}, Layout{1024, 1}, Layout{128, 32}}) {
    SCOPED_TRACE(LayoutName(layout));
    PlanPair p = MakePair(device, layout);
    ASSERT_NE(p.cl, nullptr);
    ASSERT_GT(p.cl->chainCount(), 1u);
    const int32_t b = 1000;
    const uint32_t M = p.cpu->m() / 2;
    struct Input {
      const char* name;
      std::vector<double> up, low;
      double scale;
    };
    // Every value b/2 (a carry of 0: 500/1000 rounds to even) after a first of b/2 + 1 (a
    // carry of 1): the carry 1 runs through the whole number, so no chain's carry from 0
    // ever meets its true one, and every chain is run again whole.
    std::vector<double> runs(M, b / 2);
    runs[0] = b / 2 + 1;
    // The largest values of either sign, alternating, doubled: carries everywhere.
    std::vector<double> extremes(M), negated(M);
    for (uint32_t i = 0; i < M; ++i) {
      extremes[i] = i % 2 == 0 ? 0.75 * b * M : -0.75 * b * M;
      negated[i] = -extremes[i];
    }
    // Values at the top only: their carries wrap into a_0 (negated) and a_M.
    std::vector<double> top(M, 0.0);
    top[M - 1] = 3.4 * b;
    top[M - 2] = -2.6 * b;
    const Input inputs[] = {{"carry runs", runs, runs, 1.0},
                            {"extremes", extremes, negated, 2.0 / (2 * M)},
                            {"top", top, top, 1.0}};
    for (const Input& in : inputs) {
      SCOPED_TRACE(in.name);
      std::vector<double> cpu = NormalizeInput(*p.cpu, in.up, in.low);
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
      if (in.up == runs) {
        // The carry did run through: a digit far from the start is b/2 + 1 - b.
        std::vector<int32_t> digits(2 * M);
        ArrayDigits(p.cpu->view(), cpu.data(), digits.data());
        EXPECT_EQ(digits[M / 2], b / 2 + 1 - b);
        EXPECT_EQ(digits[M + M / 2], b / 2 + 1 - b);
      }
    }
  }
}

// A number that is not finite: IsFinite says so wherever the bad double lies, and the
// normalisation of it ends (its carries never meet their speculative ones) with the
// CPU's figures and bits, but for the NaNs' own.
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
  p.cpu->Normalize(bad.data(), 1000, 2.0 / p.cpu->m());
  p.cpu->MergeNormErr();
  ErrorFigures got;
  ASSERT_CL(p.cl->Errors(&got));
  EXPECT_TRUE(SameFigures(p.cpu->errors(), got));
  std::vector<double> dev = Downloaded(*p.cl, x);
  size_t nans = 0;
  for (size_t i = 0; i < dev.size(); ++i) {
    ASSERT_EQ(std::isnan(bad[i]), std::isnan(dev[i])) << "double " << i;
    if (!std::isnan(bad[i])) {
      ASSERT_EQ(std::memcmp(&bad[i], &dev[i], 8), 0) << "double " << i;
    }
    nans += std::isnan(dev[i]);
  }
  EXPECT_GT(nans, dev.size() / 4) << "the NaN's carry did not run on";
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
  // A number released, or another plan's (a smaller array), is refused before any work:
  // its buffer would be read and written past its end.
  std::unique_ptr<ClPlan> small = ClPlan::Create(device, Layout{64, 1}, &o);
  ASSERT_NE(small, nullptr) << o.message;
  ClNumber other;
  ASSERT_CL(small->NewNumber(2.0, &other));
  const uint64_t launches = plan->counts().launches;
  std::vector<double> out(plan->workBytes() / sizeof(double));
  for (ClNumber* wrong : {&other, &b}) {
    EXPECT_EQ(plan->Square(*wrong).status, ClStatus::BadNumber);
    EXPECT_EQ(plan->Normalize(*wrong, 1000, 1.0).status, ClStatus::BadNumber);
    EXPECT_EQ(plan->Multiply(a, *wrong).status, ClStatus::BadNumber);
    EXPECT_EQ(plan->MultiplyByTransform(a, *wrong).status, ClStatus::BadNumber);
    EXPECT_EQ(plan->Download(*wrong, out.data()).status, ClStatus::BadNumber);
  }
  EXPECT_EQ(plan->counts().launches, launches);
  EXPECT_NE(plan->Square(other).message.find("not the plan's"), std::string::npos);
  // Copied into, another plan's number is made anew as this plan's (its own released).
  c.Release();
  const uint64_t smallBefore = small->bytesInUse();
  ASSERT_CL(plan->Copy(a, other));
  ASSERT_CL(plan->Square(other));
  EXPECT_EQ(small->bytesInUse(), smallBefore - small->workBytes());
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

// Whole tests on the device against GMP, from the residue lists through m = 4096; on
// PoCL those of 8192 take some 100 s each, of 16384 over 5 minutes: in the slow tests.
const ClCandidate kCandidates[] = {
    {30, 32, nullptr},          {10234, 64, "e99e17786d3bacc2"},   {10032, 128, "1d9767ae8d652d65"},
    {278, 256, nullptr},        {584328, 256, "32798be013527165"}, {46, 512, nullptr},
    {419000, 512, "fee1d2c0894a662f"}, {824, 1024, nullptr},       {352220, 1024, "6c7ebc76febe0583"},
    {150, 2048, nullptr},       {366672, 2048, "fd37a864102cf81e"}, {3066672, 2048, nullptr},
    {2485064, 4096, nullptr},   {285064, 4096, "f81ed37ab6df33f9"},
};

INSTANTIATE_TEST_SUITE_P(Lists, OpenClGmp, ::testing::ValuesIn(kCandidates), ClCandidateName);

}  // namespace
