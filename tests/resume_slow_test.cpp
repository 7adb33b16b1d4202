// Long fault injection: tests of a single-pass and a two-pass candidate are killed
// (SIGKILL, now and then SIGINT) at uniformly random moments, with and without the
// checkpoint pause, and restarted until they finish. After every end the checkpoint is
// missing (nothing saved yet) or whole, its step never rises and lies at most 4096
// steps above the point of the end, and the final verdict is that of an uninterrupted run.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/support/checkpoint.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

struct KillCase {
  int32_t b;
  uint32_t m;
  size_t workBytes;
  int longestDelayMs;  // kills come 0 ... this many milliseconds after the start
};

constexpr KillCase kCases[] = {
    {285064, 4096, (2048 + 4) * 16, 400},   // one row
    {10000, 8192, 32 * (128 + 4) * 16, 700},  // 32 rows of 128
};

TEST(ResumeSlow, RandomKillsUntilTheTestFinishes) {
  if (SmallOnly()) GTEST_SKIP() << "large cases";
  std::mt19937 rng(8192);
  for (const auto& c : kCases) {
    const std::string candidate = std::to_string(c.b) + "^" + std::to_string(c.m) + "+1";
    SCOPED_TRACE(candidate);
    const std::vector<std::string> reference =
        VerdictsIn(RunProgram(MakeScratchDir("reference"), {"-q", candidate}).out);
    ASSERT_EQ(reference.size(), 1u);

    const std::string dir = MakeScratchDir("random-kill");
    const std::string resumeLine = "\rResuming " + candidate + " from a checkpoint\n";
    int64_t stored = 0;  // 0: no checkpoint yet
    int ends = 0;
    int stops = 0;
    bool finished = false;
    for (int attempt = 0; attempt < 400 && !finished; ++attempt) {
      SCOPED_TRACE("attempt " + std::to_string(attempt));
      const int pauses[] = {-1, 5, 30};
      Running run = StartProgram(dir, {"-q", candidate}, pauses[rng() % 3]);
      const int signo = rng() % 5 == 0 ? SIGINT : SIGKILL;
      SleepMs(static_cast<int>(rng() % static_cast<uint32_t>(c.longestDelayMs)));
      Signal(&run, signo);
      const int status = WaitForEnd(&run);
      const std::string out = OutputOf(run);
      const std::vector<int64_t> progress = ProgressSteps(out);

      if (status == 0 && !VerdictsIn(out).empty()) {
        EXPECT_EQ(VerdictsIn(out), reference);
        finished = true;
      } else {
        ++ends;
      }
      if (stored > 0 && !progress.empty()) {
        EXPECT_TRUE(Contains(out, resumeLine));
        EXPECT_EQ(progress.front(), (stored - 1) / 4096 * 4096);
      }
      if (finished) break;

      const int64_t now = StoredStep(dir, c.b, c.m, c.workBytes);
      ASSERT_GE(now, 0) << "torn checkpoint";
      if (stored > 0) {
        ASSERT_GT(now, 0) << "checkpoint lost";
        EXPECT_LE(now, stored);
      }
      // The periodic steps this run reached; a served stop saves the step it stopped at.
      std::vector<int64_t> periodic;
      for (int64_t s : progress) {
        if (s % 4096 == 0) periodic.push_back(s);
      }
      const bool stopServed = status == 0 && Contains(out, "^C caught.");
      stops += stopServed ? 1 : 0;
      if (stopServed) {
        // Stopped within the 4096 steps below the last step shown or resumed from.
        ASSERT_FALSE(progress.empty() && stored == 0);
        const int64_t upper =
            !periodic.empty() ? periodic.back() : stored > 0 ? stored - 1 : progress.front();
        EXPECT_LE(now, upper);
        EXPECT_GT(now, upper - 4096);
      } else if (!periodic.empty()) {
        const int64_t last = periodic.back();
        EXPECT_TRUE(now == last || now == last + 4096 || (now == stored && last + 4096 > stored))
            << now << " after the progress line " << last;
      } else {
        EXPECT_EQ(now, stored);
      }
      stored = now;
    }
    std::printf("%s: %d ends, %d of them stops served\n", candidate.c_str(), ends, stops);
    EXPECT_TRUE(finished) << "still unfinished after " << ends << " ends";
    EXPECT_GE(ends, 10);
    EXPECT_FALSE(FileExists(dir + "/pervane.ckpt"));
  }
}

}  // namespace
