// Plans side by side: plans of different m and of the same m, made in one process and
// used in turn, give every step the array bits and error figures each gives alone; a
// plan released early leaves the others as they were; plans lent one pool of workers
// give the bits of plans with pools of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/cpu_plan.h"
#include "platform/platform.h"
#include "prp/prp.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/program.h"

namespace {


// What a step leaves: the array's bytes and the three error figures.
struct StepState {
  std::string bytes;
  double normErr[2];
  float maxErr;
  bool operator==(const StepState& o) const {
    return bytes == o.bytes && std::memcmp(normErr, o.normErr, sizeof normErr) == 0 &&
           std::memcmp(&maxErr, &o.maxErr, sizeof maxErr) == 0;
  }
};

// The PRP loop of b^m+1 on a plan of its own, one step at a time.
struct Chain {
  int32_t b;
  uint32_t m;
  std::unique_ptr<CpuPlan> plan;
  WorkArray array;
  ExponentLimbs E;
  uint32_t limbs = 0;
  uint32_t step = 0;

  Chain(int32_t b_, uint32_t m_, const PlanConfig& config) : b(b_), m(m_) {
    plan = CpuPlan::Create(m, config);
    if (plan != nullptr) array = plan->NewArray(2.0);
    if (BuildExponent(static_cast<uint32_t>(b), m, &E, &limbs) == ExponentBuild::Built) {
      step = 32 * (limbs - 1) + (32 - __builtin_clz(E[limbs - 1])) - 2;
    }
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  bool Ready() const { return plan != nullptr && array != nullptr && E != nullptr; }
  StepState Step() {
    const double s = 2.0 / m;
    plan->Square(array.get());
    const bool bit = ((E[step >> 5] >> (step & 31)) & 1) != 0;
    plan->Normalize(array.get(), b, bit ? 2.0 * s : s);
    plan->MergeNormErr();
    --step;
    const ErrorFigures& e = plan->errors();
    return {std::string(reinterpret_cast<const char*>(array.get()), plan->workBytes()),
            {e.normErr[0], e.normErr[1]},
            e.maxErr};
  }
  // The final squaring and its digits, with the figure of the whole chain.
  std::vector<int32_t> Finish(float* err) {
    plan->Square(array.get());
    std::vector<int32_t> digits(m);
    plan->ToDigits(array.get(), b, digits.data(), err);
    return digits;
  }
};

// A candidate, its plan configuration, and the number of steps taken.
struct ChainCase {
  int32_t b;
  uint32_t m;
  PlanConfig config;
  int steps;
};

std::string Name(const ChainCase& c) {
  return std::to_string(c.b) + "^" + std::to_string(c.m) + "+1 (" +
         SetName(c.config.kernelSet) + ", " +
         (c.config.pool != nullptr ? std::string("a lent pool")
                                   : std::to_string(c.config.threads) + " threads") + ")";
}

// The states after every step of a chain run with no other plan alive, and its end.
struct Record {
  std::vector<StepState> steps;
  std::vector<int32_t> digits;
  float err = 0.0f;
};

Record Alone(const ChainCase& c) {
  Record r;
  Chain chain(c.b, c.m, c.config);
  EXPECT_TRUE(chain.Ready()) << Name(c);
  if (!chain.Ready()) return r;
  for (int k = 0; k < c.steps; ++k) r.steps.push_back(chain.Step());
  r.digits = chain.Finish(&r.err);
  return r;
}

// The chains made together and stepped in turn, each step compared with its lone run;
// with releaseFirstAt, the first chain's plan is released after that many steps and
// the others go on.
void ExpectSameBitsInTurn(const std::vector<ChainCase>& cases, int releaseFirstAt = -1) {
  std::vector<Record> alone;
  for (const ChainCase& c : cases) alone.push_back(Alone(c));
  std::vector<std::unique_ptr<Chain>> chains;
  for (const ChainCase& c : cases) {
    chains.push_back(std::make_unique<Chain>(c.b, c.m, c.config));
    ASSERT_TRUE(chains.back()->Ready()) << Name(c);
  }
  int most = 0;
  for (const ChainCase& c : cases) most = std::max(most, c.steps);
  for (int k = 0; k < most; ++k) {
    if (k == releaseFirstAt) chains[0].reset();
    for (size_t i = 0; i < cases.size(); ++i) {
      if (chains[i] == nullptr || k >= cases[i].steps) continue;
      const StepState got = chains[i]->Step();
      ASSERT_TRUE(got == alone[i].steps[k]) << Name(cases[i]) << " differs after step " << k + 1;
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    if (chains[i] == nullptr) continue;
    SCOPED_TRACE(Name(cases[i]));
    float err = -1.0f;
    EXPECT_EQ(chains[i]->Finish(&err), alone[i].digits);
    EXPECT_EQ(std::memcmp(&err, &alone[i].err, sizeof err), 0) << err << " " << alone[i].err;
    EXPECT_GT(err, 0.0f);  // the figures compared are real ones
  }
}

class Plans : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SaveE02(), 0); }
};

// A single-pass plan and a two-pass one shared over three threads (from m = 131072
// both the squaring and the normalisation are shared), of different kernel sets where
// the processor has AVX2, and a third, small one.
TEST_F(Plans, DifferentSizesInTurnGiveTheBitsOfEachAlone) {
  ExpectSameBitsInTurn({{285064, 4096, {DefaultKernelSet(), 1, nullptr}, 40},
                        {52186, 131072, {KernelSet::Sse3, 3, nullptr}, 12},
                        {10234, 64, {DefaultKernelSet(), 1, nullptr}, 60}});
}

// Two plans of the same m, of different numbers: neither sees the other's tables,
// array or error figures, and one released halfway leaves the other as it was.
TEST_F(Plans, SameSizeAreIndependent) {
  const PlanConfig config = {DefaultKernelSet(), 2, nullptr};
  ExpectSameBitsInTurn({{230234, 8192, config, 30}, {1000, 8192, config, 30}});
  ExpectSameBitsInTurn({{151902, 16384, config, 20}, {177444, 16384, config, 20}},
                       /*releaseFirstAt=*/8);
}

// Plans lent one pool (one at a time, as the pool allows) give the bits of plans with
// threads of their own; the pool outlives them and stays usable.
TEST_F(Plans, LentPoolServesPlansInTurn) {
  std::unique_ptr<WorkerPool> pool = WorkerPool::Start(4);
  ASSERT_NE(pool, nullptr);
  ASSERT_EQ(pool->Count(), 4u);
  const PlanConfig lent = {DefaultKernelSet(), 1, pool.get()};
  ExpectSameBitsInTurn({{52186, 131072, lent, 8}, {70000, 262144, lent, 6}});
  const Record own = Alone({52186, 131072, {DefaultKernelSet(), 4, nullptr}, 8});
  const Record shared = Alone({52186, 131072, lent, 8});
  EXPECT_EQ(own.digits, shared.digits);
  EXPECT_TRUE(own.steps.back() == shared.steps.back());
  std::unique_ptr<CpuPlan> plan = CpuPlan::Create(131072, lent);
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->threads(), 4u);
  EXPECT_EQ(plan->threadsAsked(), 4u);
}

// The threads of this process, from the system's count.
uint32_t ProcessThreads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return static_cast<uint32_t>(std::stoul(line.substr(8)));
  }
  ADD_FAILURE() << "no thread count in /proc/self/status";
  return 0;
}

// A plan has the threads asked for (at most kMaxThreads) only where it can share work
// (the two-pass layout), and starts them only where its passes are shared (from
// kMinSharedElements, m = 32768); its own tables and the kernel set asked for.
TEST_F(Plans, ConfigurationIsTheOneAskedFor) {
  struct Case {
    uint32_t m;
    PlanConfig config;
    uint32_t threads;
    uint32_t started;  // threads the plan adds to the process
  };
  const Case kCases[] = {
      {4096, {KernelSet::Sse3, 8, nullptr}, 1, 0},  // one row: no workers
      {8192, {KernelSet::Sse3, 3, nullptr}, 3, 0},  // two passes, none shared
      {8192, {KernelSet::Sse3, 1, nullptr}, 1, 0},
      {8192, {KernelSet::Sse3, 100, nullptr}, kMaxThreads, 0},
      {16384, {KernelSet::Sse3, 8, nullptr}, 8, 0},
      {32768, {KernelSet::Sse3, 3, nullptr}, 3, 2},  // the first size shared
      {32768, {KernelSet::Sse3, 1, nullptr}, 1, 0},
      {32768, {KernelSet::Sse3, 100, nullptr}, kMaxThreads, kMaxThreads - 1},
  };
  // Every plan kept to the end, so that no thread ends while the threads are counted.
  std::vector<std::unique_ptr<CpuPlan>> plans;
  for (const Case& c : kCases) {
    SCOPED_TRACE("m = " + std::to_string(c.m) + ", threads " + std::to_string(c.config.threads));
    const uint32_t before = ProcessThreads();
    plans.push_back(CpuPlan::Create(c.m, c.config));
    const std::unique_ptr<CpuPlan>& plan = plans.back();
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(ProcessThreads() - before, c.started);
    EXPECT_EQ(plan->threads(), c.threads);
    EXPECT_EQ(plan->threadsAsked(), c.threads);
    EXPECT_EQ(plan->layout(), DefaultLayout(c.m));
    EXPECT_EQ(plan->kernelSet(), c.config.kernelSet);
  }
  std::unique_ptr<CpuPlan> a = CpuPlan::Create(8192, PlanConfig{});
  std::unique_ptr<CpuPlan> b = CpuPlan::Create(8192, PlanConfig{});
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const PlanView &va = a->view(), &vb = b->view();
  EXPECT_NE(va.rowSines, vb.rowSines);
  EXPECT_NE(va.columnSines, vb.columnSines);
  EXPECT_NE(va.weights, vb.weights);
  EXPECT_NE(va.rowTwiddles, vb.rowTwiddles);
  EXPECT_EQ(std::memcmp(va.weights, vb.weights, (128 + 32) * 16), 0);
  for (KernelSet set : KernelSetsHere()) {
    SCOPED_TRACE(SetName(set));
    EXPECT_EQ(CpuPlan::Create(64, PlanConfig{set, 1, nullptr})->view().kernels, &KernelsOf(set));
    EXPECT_EQ(KernelsOf(set).set, set);
  }
}

}  // namespace
