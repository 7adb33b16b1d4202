// Proofs of larger tests (label slow): every size from 32 to 16384, powers 1 ... 10,
// both kernel sets and threads, each judged by the independent GMP verifier and by
// --verify, against GMP's verdict.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "prp/prp.h"
#include "prp/result_record.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/gmp_proof.h"
#include "tests/support/program.h"
#include "tests/support/text.h"

namespace {

// Each case runs -q in a scratch folder of its own and must end with status 0, since its proof and
// record are read from that folder afterwards. GMP then decides whether the number is a probable
// prime, and the case checks the independent verifier's judgement of the proof file, the power in
// the last record, and the exit status of --verify on the same file. GMP's verdict and residue are
// kept across cases, as they depend on b and m alone.
struct Case {
  uint32_t b, m, power;
  const char* simd;
  const char* threads;
};

TEST(ProofSlow, EverySizePowerKernelSetAndThreadCount) {
  const Case cases[] = {
      {1000, 32, 1, "sse3", "1"},      {30, 32, 2, "avx2", "1"},       {10234, 64, 3, "sse3", "1"},
      {92, 128, 4, "avx2", "1"},       {824, 256, 5, "sse3", "1"},     {1000000, 512, 6, "avx2", "1"},
      {2485064, 1024, 7, "sse3", "1"}, {100014, 2048, 8, "avx2", "1"}, {2485064, 4096, 9, "sse3", "1"},
      {1000000, 8192, 10, "avx2", "1"}, {230234, 8192, 3, "sse3", "1"}, {151902, 16384, 10, "avx2", "1"},
      {1000, 16384, 1, "sse3", "1"},   {1000, 32768, 8, "avx2", "4"},  {1000, 32768, 5, "sse3", "3"},
  };
  for (const Case& c : cases) {
    const std::string number = std::to_string(c.b) + "^" + std::to_string(c.m) + "+1";
    SCOPED_TRACE(number + " power " + std::to_string(c.power) + " " + c.simd + " threads " + c.threads);
    const std::string dir = MakeScratchDir("proof-slow");
    Launch how;
    how.dir = dir;
    how.args = {"-q", number};
    how.env = {{"PERVANEX_PROOF_POWER", std::to_string(c.power)},
               {"PERVANEX_SIMD", c.simd},
               {"PERVANEX_THREADS", c.threads}};
    // The :: is needed here: inside a TEST body a plain Run would find the member of testing::Test
    // first.
    const RunResult r = ::Run(how);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string name = std::to_string(c.b) + "_" + std::to_string(c.m) + ".proof";
    // GMP's test of a size is the slowest part: once per candidate.
    static std::map<std::pair<uint32_t, uint32_t>, std::pair<bool, std::string>> known;
    // fresh is true only when the key was inserted: 1000^32768+1 stands twice in the list, with
    // powers 8 and 5, and the second takes the stored verdict and residue.
    auto [it, fresh] = known.try_emplace({c.b, c.m});
    if (fresh) it->second.first = GmpPrp(c.b, c.m, &it->second.second);
    const bool prime = it->second.first;
    const std::string& residue = it->second.second;
    const GmpProofCheck judged = GmpVerifyProofFile(dir + "/" + name);
    EXPECT_EQ(judged.verdict, prime ? GmpProofCheck::Verdict::kProbablePrime
                                    : GmpProofCheck::Verdict::kComposite)
        << judged.reason;
    if (!prime) {
      EXPECT_EQ(judged.residue, residue);
    }
    const RecordFile records = ReadRecordFile(dir + "/" + kRecordFile);
    // back() of an empty vector is undefined, so without a record the test ends here.
    ASSERT_FALSE(records.records.empty());
    EXPECT_EQ(records.records.back().proofPower, c.power);
    Launch verify;
    verify.dir = dir;
    verify.args = {"--verify", name};
    verify.env = {{"PERVANEX_SIMD", c.simd}, {"PERVANEX_THREADS", c.threads}};
    const RunResult v = ::Run(verify);
    // A composite whose proof verifies does not give 0: the exit status carries the verdict.
    EXPECT_EQ(v.status, prime ? 0 : ExitProofComposite) << v.out << v.err;
  }
}

}  // namespace
