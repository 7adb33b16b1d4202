// The seam between prp/ and a back end (engine/plan.h): a state downloaded from one
// plan and uploaded into another, its error figures with it, goes on with the bits and
// the figure of the plan that ran it all, whichever kernel set and threads each plan
// has, and the hash a check file names it by is the download's; a save whose download
// cannot get its memory keeps the previous checkpoint and says so.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/array_hash.h"
#include "engine/plan.h"
#include "prp/prp.h"
#include "prp/state_saver.h"
#include "tests/support/files.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/program.h"
#include "tests/support/text_console.h"
#include "tests/support/verdict.h"

namespace {

std::string BytesOf(const HostArray& host) {
  return std::string(reinterpret_cast<const char*>(host.data()), host.bytes());
}

// Where a chain stands: its array in the CPU layout, its figures, and the digits and
// figure of one more squaring converted.
struct Standing {
  std::string bytes;
  uint64_t hash = 0;
  ErrorFigures figures;
  std::vector<int32_t> digits;
  float err = 0.0f;
};

Standing StandingOf(Plan& plan, Number& x, int32_t b) {
  Standing s;
  HostArray host;
  EXPECT_EQ(plan.Download(x, &host), Allocation::Made);
  s.bytes = BytesOf(host);
  s.hash = plan.Hash(x);
  EXPECT_EQ(s.hash, ArrayHash(host.data(), plan.layout()));
  s.figures = plan.errors();
  s.digits.resize(plan.m());
  plan.Square(x);
  plan.ToDigits(x, b, s.digits.data(), &s.err);
  return s;
}

void ExpectSameStanding(const Standing& got, const Standing& want) {
  EXPECT_TRUE(got.bytes == want.bytes);
  EXPECT_EQ(got.hash, want.hash);
  EXPECT_EQ(std::memcmp(got.figures.normErr, want.figures.normErr, sizeof got.figures.normErr), 0);
  EXPECT_EQ(std::memcmp(&got.figures.maxErr, &want.figures.maxErr, sizeof(float)), 0);
  EXPECT_EQ(got.digits, want.digits);
  EXPECT_EQ(std::memcmp(&got.err, &want.err, sizeof(float)), 0);
}

}  // namespace

// Steps top ... last of the test of b^m+1 on one plan, against the same steps with the
// state moved halfway to another plan by a download and an upload, the chain's figures
// set on it: the same array, hash, figures and digits.
TEST(PlanSeam, StateMovedBetweenPlansGoesOnWithTheSameBitsAndFigure) {
  struct Case {
    int32_t b;
    uint32_t m;
    uint32_t steps;
    uint32_t threadsFrom, threadsTo;
  };
  // One row; two passes alone; two passes shared by workers (m/2 >= kMinSharedElements).
  const Case kCases[] = {{419000, 512, 3000, 1, 1}, {230234, 8192, 800, 1, 1},
                         {1076904, 65536, 120, 1, 4}, {1076904, 65536, 120, 4, 1}};
  const std::vector<KernelSet> sets = KernelSetsHere();
  for (const Case& c : kCases) {
    uint32_t limbs = 0;
    ExponentLimbs E;
    ASSERT_EQ(BuildExponent(static_cast<uint32_t>(c.b), c.m, &E, &limbs), ExponentBuild::Built);
    const ExponentBits bits = ExponentBits::OfLimbs(E.get());
    const uint32_t top = 32 * (limbs - 1) + (32 - __builtin_clz(E[limbs - 1])) - 2;
    const uint32_t last = top - c.steps + 1, middle = top - c.steps / 2;
    for (KernelSet from : sets) {
      for (KernelSet to : sets) {
        SCOPED_TRACE(CandidateText(c.b, c.m) + " from " + SetName(from) + " on " +
                     std::to_string(c.threadsFrom) + " to " + SetName(to) + " on " +
                     std::to_string(c.threadsTo));
        std::unique_ptr<Plan> alone = Plan::Create(c.m, PlanConfig{from, c.threadsFrom, nullptr});
        std::unique_ptr<Plan> first = Plan::Create(c.m, PlanConfig{from, c.threadsFrom, nullptr});
        std::unique_ptr<Plan> second = Plan::Create(c.m, PlanConfig{to, c.threadsTo, nullptr});
        ASSERT_TRUE(alone != nullptr && first != nullptr && second != nullptr);
        Number x, y, z;
        ASSERT_EQ(alone->New(2.0, &x), Allocation::Made);
        ASSERT_EQ(first->New(2.0, &y), Allocation::Made);
        ASSERT_EQ(second->New(0.0, &z), Allocation::Made);
        alone->Steps(x, c.b, bits, top, last);
        first->Steps(y, c.b, bits, top, middle + 1);
        HostArray moved;
        ASSERT_EQ(first->Download(y, &moved), Allocation::Made);
        second->Upload(moved, z);
        second->SetErrors(first->errors());
        second->Steps(z, c.b, bits, middle, last);
        const Standing want = StandingOf(*alone, x, c.b);
        ExpectSameStanding(StandingOf(*second, z, c.b), want);
        EXPECT_GT(want.figures.maxErr, 0.0f);
      }
      if (c.m > 8192 && SmallOnly()) break;
    }
  }
}

// A save needs memory for the download of its number: without it neither file is
// written, the previous checkpoint stays, the error stream and the caller's saved()
// say so, and the test goes on. The address-space limit runs in a child of its own.
TEST(PlanSeam, SaveWithoutMemoryForItsDownloadKeepsTheCheckpoint) {
#if defined(__SANITIZE_ADDRESS__)
  // Its allocator waits for ever once the limit refuses it memory.
  GTEST_SKIP() << "the sanitizers reserve their own address space";
#endif
  if (SmallOnly()) GTEST_SKIP() << "the sanitizers reserve their own address space";
  const std::string dir = MakeScratchDir("seam-save");
  auto saveWithoutMemory = [&dir] {
    if (chdir(dir.c_str()) != 0) std::_Exit(3);
    const int32_t b = 468750;
    const uint32_t m = 1048576;  // a download of 8.4 MB
    std::unique_ptr<Plan> plan = Plan::Create(m, PlanConfig{});
    Number x;
    if (plan == nullptr || plan->New(2.0, &x) != Allocation::Made) std::_Exit(4);
    WriteFile(kCheckpointFile, "the previous checkpoint");
    EngineChoice choice;
    int said = 0;
    choice.saved = [&](bool written) { said = written ? 1 : 2; };
    TextConsole console;
    const int64_t start = 0;
    StateSaver saver(b, *plan, x, start, choice, nullptr, console);
    if (!LimitAddressSpaceGrowth(size_t{2} << 20)) std::_Exit(5);
    saver.Save(4096);
    const bool kept = ReadFile(kCheckpointFile) == "the previous checkpoint";
    const bool told = console.err.find("Cannot write the checkpoint pervane.ckpt (" +
                                       std::string(std::strerror(ENOMEM)) +
                                       ").  The test goes on") != std::string::npos;
    if (!(kept && told && said == 2)) {
      std::fprintf(stderr, "kept %d, saved() %d, error stream: %s", kept, said, console.err.c_str());
      std::_Exit(6);
    }
    std::_Exit(0);
  };
  // In a process of its own: the memory the other tests freed would serve the download.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(saveWithoutMemory(), ::testing::ExitedWithCode(0), "");
}
