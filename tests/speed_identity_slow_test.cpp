// The slow part of the speed identities: the residue-test entries of m = 8192 and
// 16384 and other bases up to m = 65536 (where the workers share the squaring and
// the normalisation) give the same residue and final error figure with PERVANEX_SIMD
// sse3, avx2 and avx512 and PERVANEX_THREADS 1, 2, 3 and 8; so does a candidate of
// m = 131072; and a checkpoint written there on AVX2 (AVX-512) with four threads resumes on
// SSE3 with one thread to the residue of an uninterrupted run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/speed_identity.h"
#include "tests/support/checkpoint.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/verdict.h"

namespace {

struct Candidate {
  const char* text;
  const char* residue;
};

void PrintTo(const Candidate& c, std::ostream* os) { *os << c.text; }

constexpr Candidate kCandidates[] = {
    {"230234^8192+1", "5972a302c255e081"}, {"151902^16384+1", "0a1a98e69b17f1e9"},
    {"1000^16384+1", nullptr},             {"50^65536+1", nullptr},
};

constexpr Environment kEnvironments[] = {
    {"avx2", "1"}, {"sse3", "2"},   {"avx2", "2"},   {"avx2", "3"},   {"sse3", "8"},
    {"avx2", "8"}, {"avx512", "1"}, {"avx512", "2"}, {"avx512", "8"},
};

// Whether this processor runs the kernel set PERVANEX_SIMD names.
bool RunsHere(const char* simd) {
  if (std::strcmp(simd, "avx2") == 0) return CpuHasAvx2();
  if (std::strcmp(simd, "avx512") == 0) return CpuHasAvx512();
  return true;
}

class ProgramIdentitySlow : public ::testing::TestWithParam<Candidate> {};

TEST_P(ProgramIdentitySlow, SameResiduesAndErrorFigures) {
  const Candidate& c = GetParam();
  const RunFigures want = RunCandidate(c.text, {"sse3", "1"}, "identity_slow");
  if (c.residue != nullptr) {
    EXPECT_EQ(want.residue, c.residue);
  }
  for (const Environment& e : kEnvironments) {
    if (!RunsHere(e.simd)) continue;
    SCOPED_TRACE(std::string(e.simd) + " on " + e.threads + " threads");
    const RunFigures got = RunCandidate(c.text, e, "identity_slow");
    EXPECT_EQ(got.residue, want.residue);
    EXPECT_EQ(got.err, want.err);
  }
}

INSTANTIATE_TEST_SUITE_P(Candidates, ProgramIdentitySlow, ::testing::ValuesIn(kCandidates),
                         [](const auto& info) {
                           std::string name = info.param.text;
                           for (char& ch : name) {
                             if (ch == '^' || ch == '+') ch = '_';
                           }
                           return name;
                         });

// 339,000 steps at m = 131072: the workers share both halves of every step.
constexpr int32_t kSharedB = 6;
constexpr uint32_t kSharedM = 131072;
const std::string kShared = "6^131072+1";

TEST(ProgramIdentitySlow, SharedSizeSameResidueAndErrorFigure) {
  const RunFigures want = RunCandidate(kShared, {"sse3", "1"}, "identity_slow");
  ASSERT_EQ(want.residue.size(), 16u);
  for (const Environment& e :
       {Environment{"avx2", "3"}, Environment{"sse3", "8"}, Environment{"avx512", "5"}}) {
    if (!RunsHere(e.simd)) continue;
    SCOPED_TRACE(std::string(e.simd) + " on " + e.threads + " threads");
    const RunFigures got = RunCandidate(kShared, e, "identity_slow");
    EXPECT_EQ(got.residue, want.residue);
    EXPECT_EQ(got.err, want.err);
  }
}

// Written with one kernel set on four threads, resumed with another on one.
struct CrossResume {
  Environment writer, reader;
};
constexpr CrossResume kCrossResumes[] = {
    {{"avx2", "4"}, {"sse3", "1"}},
    {{"avx512", "4"}, {"avx2", "1"}},
};

TEST(ProgramIdentitySlow, CheckpointAtSharedSizeResumesAcrossKernelSetsAndThreads) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  const std::string residue = RunCandidate(kShared, {"avx2", "8"}, "identity_slow").residue;
  ASSERT_EQ(residue.size(), 16u);
  const size_t workBytes = (512 + 4) * 128 * 16;
  for (const CrossResume& c : kCrossResumes) {
    if (!RunsHere(c.writer.simd) || !RunsHere(c.reader.simd)) continue;
    SCOPED_TRACE(std::string(c.writer.simd) + " then " + c.reader.simd);
    const std::string dir = MakeScratchDir("cross_resume_slow");
    SetEnvironment(c.writer);
    Running run = StartProgram(dir, {"-q", kShared});
    ClearEnvironment();
    ASSERT_TRUE(WaitUntil(&run, [&] { return StoredStep(dir, kSharedB, kSharedM, workBytes) > 0; }))
        << OutputOf(run);
    Signal(&run, SIGTERM);
    EXPECT_EQ(WaitForEnd(&run), 0);
    ASSERT_GT(StoredStep(dir, kSharedB, kSharedM, workBytes), 0);
    SetEnvironment(c.reader);
    const RunResult resumed = RunProgram(dir, {"-q", kShared});
    ClearEnvironment();
    EXPECT_EQ(resumed.status, 0);
    EXPECT_NE(resumed.out.find("\rResuming " + kShared + " from a checkpoint\n"), std::string::npos);
    const std::vector<std::string> verdicts = VerdictsIn(resumed.out);
    ASSERT_EQ(verdicts.size(), 1u) << resumed.out;
    EXPECT_NE(verdicts[0].find("(RES=" + residue + ")"), std::string::npos) << verdicts[0];
  }
}

}  // namespace
