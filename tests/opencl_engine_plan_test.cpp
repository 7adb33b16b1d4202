// The OpenCL plan behind the engine's seam: prp's checked chain (the product check's
// squarings, products and digits) runs on it unchanged and ends in the CPU plan's digits
// and the residue of the lists; the host operations between steps give the CPU plan's
// numbers; and memory refused is said as the seam says it.
#include <gmp.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "engine/opencl/opencl_engine_plan.h"
#include "prp/checked_chain.h"
#include "tests/opencl_util.h"
#include "tests/support/text.h"
#include "tests/support/text_console.h"

namespace {

struct ListedCase {
  int32_t b;
  uint32_t m;
  const char* listed;
};

// The digits of b^m+1's test run by RunCheckedChain on plan, or empty after a failure.
std::vector<int32_t> CheckedTest(Plan& plan, int32_t b, uint32_t m) {
  Mpz E;
  mpz_ui_pow_ui(E.v, static_cast<unsigned long>(b), m);
  const size_t bits = mpz_sizeinbase(E.v, 2);
  std::vector<uint32_t> limbs(bits / 32 + 2, 0u);
  mpz_export(limbs.data(), nullptr, -1, sizeof(uint32_t), 0, 0, E.v);
  ChainSteps chain;
  chain.limbs = limbs.data();
  chain.limbCount = static_cast<uint32_t>(limbs.size());
  chain.top = static_cast<uint32_t>(bits) - 2;
  Number x;
  EXPECT_EQ(plan.New(1.0, &x), Allocation::Made);
  std::vector<int32_t> digits(m);
  TextConsole console;
  const std::atomic<int32_t> stop{0};
  const ChainEnd end = RunCheckedChain(plan, b, chain, x, digits.data(), console, &stop);
  EXPECT_EQ(end, ChainEnd::Done) << console.err;
  if (end != ChainEnd::Done) return {};
  return digits;
}

TEST(OpenClEnginePlan, CheckedTestEndsInTheCpuPlansDigitsAndTheListedResidue) {
  SKIP_WITHOUT_OPENCL(device);
  const ListedCase cases[] = {
      {10234, 64, "e99e17786d3bacc2"},    // one row
      {584328, 256, "32798be013527165"},  // one row, the largest base of the lists' m
      {366672, 2048, "fd37a864102cf81e"}, // two passes
  };
  for (const ListedCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.b) + "^" + std::to_string(c.m));
    ClOutcome o;
    std::unique_ptr<OpenClPlan> cl = OpenClPlan::Create(device, DefaultLayout(c.m), &o);
    ASSERT_NE(cl, nullptr) << o.message;
    std::unique_ptr<Plan> cpu = CpuPlan::Create(DefaultLayout(c.m), PlanConfig{});
    ASSERT_NE(cpu, nullptr);
    const std::vector<int32_t> got = CheckedTest(*cl, c.b, c.m);
    EXPECT_TRUE(cl->failure().ok()) << cl->failure().message;
    const std::vector<int32_t> want = CheckedTest(*cpu, c.b, c.m);
    ASSERT_EQ(got.size(), c.m);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(SameFigures(cpu->errors(), cl->errors()));
    EXPECT_TRUE(SameFigures(cpu->productErrors(), cl->productErrors()));
    Mpz value;
    DigitsToMpz(value.v, std::vector<int64_t>(got.begin(), got.end()), static_cast<uint32_t>(c.b));
    EXPECT_EQ(ResidueText(value.v, static_cast<uint32_t>(c.b), c.m), c.listed);
  }
}

// The operations the host does on a number between steps, on both plans from the same
// digits: the arrays, hashes, digits and finiteness agree bit for bit.
TEST(OpenClEnginePlan, HostOperationsGiveTheCpuPlansNumbers) {
  SKIP_WITHOUT_OPENCL(device);
  for (Layout layout : {Layout{256, 1}, Layout{128, 32}}) {
    SCOPED_TRACE(LayoutName(layout));
    ClOutcome o;
    std::unique_ptr<OpenClPlan> cl = OpenClPlan::Create(device, layout, &o);
    ASSERT_NE(cl, nullptr) << o.message;
    std::unique_ptr<Plan> cpu = CpuPlan::Create(layout, PlanConfig{});
    ASSERT_NE(cpu, nullptr);
    Plan* plans[] = {cpu.get(), cl.get()};
    Number x[2], y[2];
    const int32_t b = 1000;
    std::vector<int32_t> digits(cpu->m());
    for (uint32_t i = 0; i < digits.size(); ++i) digits[i] = static_cast<int32_t>(i * 37 % b) - b / 2 + 1;
    HostArray host[2];
    auto same = [&](const char* what) {
      for (int k = 0; k < 2; ++k) ASSERT_EQ(plans[k]->Download(x[k], &host[k]), Allocation::Made);
      EXPECT_TRUE(SameBits(host[0].data(), host[1].data(), cpu->workBytes() / 8)) << what;
      EXPECT_EQ(cpu->Hash(x[0]), cl->Hash(x[1])) << what;
      std::vector<int32_t> d0(cpu->m()), d1(cpu->m());
      cpu->Digits(x[0], d0.data());
      cl->Digits(x[1], d1.data());
      EXPECT_EQ(d0, d1) << what;
    };
    for (int k = 0; k < 2; ++k) {
      ASSERT_EQ(plans[k]->New(3.0, &x[k]), Allocation::Made);
      ASSERT_EQ(plans[k]->New(0.0, &y[k]), Allocation::Made);
    }
    same("New");
    for (int k = 0; k < 2; ++k) plans[k]->SetDigits(x[k], digits.data());
    same("SetDigits");
    // Digits of both halves, at a row's start and end (and of row 1 in two passes).
    const uint32_t M = cpu->m() / 2, N1 = layout.rowLength;
    for (const uint32_t n : {0u, 1u, N1 - 1, N1, M - 1, M, M + 3, cpu->m() - 1}) {
      for (int k = 0; k < 2; ++k) plans[k]->AddToDigit(x[k], n, n % 2 == 0 ? 7 : -(b / 2));
    }
    same("AddToDigit");
    // Three steps through the seam, a product and its normalisation.
    for (int k = 0; k < 2; ++k) {
      plans[k]->Steps(x[k], b, ExponentBits::AlternatingFrom(3), 3, 1);
      plans[k]->Copy(x[k], y[k]);
      ASSERT_EQ(plans[k]->Multiply(x[k], y[k]), Allocation::Made);
      plans[k]->NormalizeProduct(x[k], b, 2.0 / cpu->m());
      plans[k]->Reweight(x[k]);
    }
    same("Steps, Multiply, NormalizeProduct, Reweight");
    // An array whose elements were moved off their digits gets the state they name.
    ASSERT_EQ(cpu->Download(x[0], &host[0]), Allocation::Made);
    for (size_t i = 0; i < cpu->workBytes() / 8; i += 3) host[0].data()[i] *= 1.0 + 1e-9;
    for (int k = 0; k < 2; ++k) {
      plans[k]->Upload(host[0], x[k]);
      plans[k]->Reweight(x[k]);
      plans[k]->AddToFirstElement(x[k], 0.375);
    }
    same("Reweight of moved elements, AddToFirstElement");
    EXPECT_TRUE(SameFigures(cpu->errors(), cl->errors()));
    EXPECT_TRUE(SameFigures(cpu->productErrors(), cl->productErrors()));
    // Uploaded back, a downloaded array is the same number.
    cl->Upload(host[0], y[1]);
    ASSERT_EQ(cl->Download(y[1], &host[1]), Allocation::Made);
    EXPECT_TRUE(SameBits(host[0].data(), host[1].data(), cpu->workBytes() / 8)) << "Upload";
    for (int k = 0; k < 2; ++k) {
      plans[k]->Set(y[k], 5.0);
      plans[k]->AddToFirstElement(y[k], std::numeric_limits<double>::quiet_NaN());
      EXPECT_TRUE(plans[k]->Finite(x[k]));
      EXPECT_FALSE(plans[k]->Finite(y[k]));
    }
    EXPECT_TRUE(cl->failure().ok()) << cl->failure().message;
  }
}

// Memory the device refuses is the seam's OutOfMemory, the number untouched, and no
// failure of the plan: the caller may go on.
TEST(OpenClEnginePlan, RefusedMemoryIsOutOfMemory) {
  SKIP_WITHOUT_OPENCL(device);
  const Layout layout{256, 32};
  ClOutcome o;
  std::unique_ptr<OpenClPlan> probe = OpenClPlan::Create(device, layout, &o);
  ASSERT_NE(probe, nullptr) << o.message;
  const uint64_t room = probe->device().bytesInUse() + 2 * probe->workBytes();
  probe.reset();
  std::unique_ptr<OpenClPlan> cl = OpenClPlan::Create(device, layout, &o, room);
  ASSERT_NE(cl, nullptr) << o.message;
  Number a, b, c;
  ASSERT_EQ(cl->New(2.0, &a), Allocation::Made);
  ASSERT_EQ(cl->New(3.0, &b), Allocation::Made);
  EXPECT_EQ(cl->New(4.0, &c), Allocation::OutOfMemory);
  HostArray before, after;
  ASSERT_EQ(cl->Download(a, &before), Allocation::Made);
  EXPECT_EQ(cl->Multiply(a, b), Allocation::OutOfMemory);
  ASSERT_EQ(cl->Download(a, &after), Allocation::Made);
  EXPECT_TRUE(SameBits(before.data(), after.data(), cl->workBytes() / 8));
  EXPECT_TRUE(cl->failure().ok()) << cl->failure().message;
}

// A card out of resources in the middle of a product: its launches may have written a
// part of a, so the plan fails (the state lost, never a verdict) rather than answer
// OutOfMemory with a said unchanged, on which a caller would go on. Before, it answered
// OutOfMemory. Every launch of the product is tried.
TEST(OpenClEnginePlan, ResourcesLostInAProductFailTheState) {
  SKIP_WITHOUT_OPENCL(device);
  const Layout layout{256, 32};
  ClOutcome o;
  // The launches up to the product and the product's own, on a device without faults.
  uint64_t before = 0, after = 0;
  {
    std::unique_ptr<OpenClPlan> twin = OpenClPlan::Create(device, layout, &o);
    ASSERT_NE(twin, nullptr) << o.message;
    Number a, b;
    ASSERT_EQ(twin->New(2.0, &a), Allocation::Made);
    ASSERT_EQ(twin->New(3.0, &b), Allocation::Made);
    before = twin->device().counts().launches;
    ASSERT_EQ(twin->Multiply(a, b), Allocation::Made);
    after = twin->device().counts().launches;
  }
  ASSERT_GT(after, before);
  for (uint64_t launch = before + 1; launch <= after; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    DeviceFaults faults;
    faults.failingLaunch = launch;
    faults.launchOutOfResources = true;
    const char* index = std::getenv("PERVANEX_TEST_OPENCL_DEVICE");
    const std::shared_ptr<ClDevice> faulty =
        ClDevice::Open(index != nullptr ? static_cast<uint32_t>(std::atoi(index)) : 0, &o, true,
                       faults);
    ASSERT_NE(faulty, nullptr) << o.message;
    std::unique_ptr<OpenClPlan> cl = OpenClPlan::Create(faulty, layout, &o);
    ASSERT_NE(cl, nullptr) << o.message;
    Number a, b;
    ASSERT_EQ(cl->New(2.0, &a), Allocation::Made);
    ASSERT_EQ(cl->New(3.0, &b), Allocation::Made);
    EXPECT_EQ(cl->Multiply(a, b), Allocation::Made);
    EXPECT_FALSE(cl->failure().ok());
    EXPECT_TRUE(Contains(cl->failure().message, "CL_OUT_OF_RESOURCES")) << cl->failure().message;
    EXPECT_FALSE(cl->Finite(a));
  }
}

}  // namespace
