// The OpenCL plan's numbers in the program's checkpoints: the file saved from the
// device's number is the one saved from the CPU plan's at the same step, byte for byte
// (but for the elapsed time, the clock's), and a test resumed on the device from it
// ends in the residue of the lists.
#include <gmp.h>

#include "prp/prp.h"
#include "tests/opencl_util.h"
#include "tests/support/files.h"
#include "tests/support/text_console.h"

namespace {

TEST(OpenClCheckpoint, SavedAndResumedAsTheCpuPlans) {
  SKIP_WITHOUT_OPENCL(device);
  const int32_t b = 584328;
  const uint32_t m = 256;
  const char* const listed = "32798be013527165";
  PlanPair p = MakePair(device, DefaultLayout(m));
  ASSERT_NE(p.cl, nullptr);
  Mpz E;
  mpz_ui_pow_ui(E.v, b, m);
  const uint32_t first = static_cast<uint32_t>(mpz_sizeinbase(E.v, 2) - 2);
  const double s = 2.0 / m;
  WorkArray cpu = p.cpu->NewArray(2.0);
  ClNumber x;
  ASSERT_CL(p.cl->NewNumber(2.0, &x));
  const uint32_t saveAt = first - 1000;
  for (uint32_t step = first; step > saveAt; --step) {
    const double scale = mpz_tstbit(E.v, step) ? 2.0 * s : s;
    p.cpu->Square(cpu.get());
    p.cpu->Normalize(cpu.get(), b, scale);
    ASSERT_CL(p.cl->Square(x));
    ASSERT_CL(p.cl->Normalize(x, b, scale));
  }
  // Both saved as a test saves them: the stored step is the last one done.
  const std::string dir = MakeScratchDir("opencl_ckpt");
  const std::string cpuFile = dir + "/cpu.ckpt", clFile = dir + "/device.ckpt";
  const int64_t start = 1'700'000'000;
  HostArray cpuHost, clHost;
  ASSERT_EQ(HostArray::Make(p.cpu->workBytes(), &cpuHost), Allocation::Made);
  ASSERT_EQ(HostArray::Make(p.cpu->workBytes(), &clHost), Allocation::Made);
  std::memcpy(cpuHost.data(), cpu.get(), p.cpu->workBytes());
  ASSERT_CL(p.cl->Download(x, clHost.data()));
  ASSERT_TRUE(SaveCheckpointAs(cpuFile.c_str(), b, m, saveAt + 1, cpuHost, start).written());
  ASSERT_TRUE(SaveCheckpointAs(clFile.c_str(), b, m, saveAt + 1, clHost, start).written());
  const std::string a = ReadFile(cpuFile), d = ReadFile(clFile);
  ASSERT_EQ(a.size(), d.size());
  ASSERT_GT(a.size(), p.cpu->workBytes());
  EXPECT_EQ(a.substr(0, a.size() - 8), d.substr(0, d.size() - 8)) << "the checkpoints differ";

  // The device's checkpoint, loaded as a test loads one, resumes on the device.
  HostArray loaded;
  int64_t startTime = 0;
  uint32_t step = first;
  TextConsole console;
  ASSERT_EQ(LoadCheckpointNamed(clFile.c_str(), b, m, &loaded, p.cpu->workBytes(), &startTime,
                                &step, console),
            CheckpointLoad::Resumed)
      << console.err;
  ASSERT_EQ(step, saveAt);
  ClNumber resumed;
  ASSERT_CL(p.cl->Upload(loaded.data(), resumed));
  for (; step >= 1; --step) {
    ClOutcome o = p.cl->Square(resumed);
    if (o.ok()) o = p.cl->Normalize(resumed, b, mpz_tstbit(E.v, step) ? 2.0 * s : s);
    ASSERT_TRUE(o.ok()) << o.message;
  }
  ASSERT_CL(p.cl->Square(resumed));
  std::vector<int32_t> digits(m);
  float err = 0;
  ASSERT_CL(p.cl->ToDigits(resumed, b, digits.data(), &err));
  Mpz value;
  DigitsToMpz(value.v, std::vector<int64_t>(digits.begin(), digits.end()), b);
  EXPECT_EQ(ResidueText(value.v, b, m), listed);
}

}  // namespace
