// pervanex-boinc in the BOINC library's standalone mode (no client): a job in a
// slot-like folder holding the logical files under their own names and an init_data.xml.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/text.h"

namespace {

#ifdef PERVANEX_BOINC_BIN
constexpr const char* kApp = PERVANEX_BOINC_BIN;
#else
constexpr const char* kApp = nullptr;
#endif

// A checkpoint allowed once a second (the library's timer counts whole seconds; 0 is
// taken as no period at all), and two threads from the client.
const std::string kInitData =
    "<app_init_data>\n<checkpoint_period>1</checkpoint_period>\n<ncpus>2</ncpus>\n"
    "</app_init_data>\n";

// A slot with "in" holding input and the init data.
std::string MakeSlot(const std::string& input) {
  const std::string slot = MakeScratchDir("boinc-slot");
  if (input != "-") WriteFile(slot + "/in", input);
  WriteFile(slot + "/init_data.xml", kInitData);
  return slot;
}

Running StartApp(const std::string& slot) {
  // The proofs at their default, which the test support turns off.
  return Start(Launch{.dir = slot, .env = {{"PERVANEX_PROOF_POWER", std::nullopt}},
                      .defaultSignals = true},
               [] {
    execl(kApp, kApp, static_cast<char*>(nullptr));
    return 127;
  });
}

}  // namespace

// Two candidates: the first ends at once, the second runs some two seconds, so that its
// first checkpoint (a second in) comes before its end. Killed there and started again,
// the job resumes the second and does not test the first again. The second's residue
// is the residue list's (GMP takes a minute for it), the first's GMP's.
TEST(BoincApp, JobKilledAndStartedAgainEndsWithKnownResiduesAndProofs) {
  if (kApp == nullptr) GTEST_SKIP() << "pervanex-boinc is not built (no libboinc-app-dev)";
  if (SmallOnly()) GTEST_SKIP() << "large case";
  std::string small;
  ASSERT_FALSE(GmpPrp(10234, 64, &small));
  const std::string slot = MakeSlot("10234^64+1\n230234^8192+1\n");
  Running first = StartApp(slot);
  ASSERT_TRUE(WaitUntil(&first, [&] { return FileExists(slot + "/pervane.ckpt"); }))
      << ReadFile(slot + "/stderr.txt");
  Signal(&first, SIGKILL);
  WaitForEnd(&first);
  EXPECT_FALSE(FileExists(slot + "/boinc_finish_called"));
  EXPECT_FALSE(FileExists(slot + "/out"));

  Running second = StartApp(slot);
  EXPECT_EQ(WaitForEnd(&second), 0) << ReadFile(slot + "/stderr.txt");
  const std::string log = ReadFile(slot + "/pervane.log");
  EXPECT_TRUE(Contains(log, "Resuming 230234^8192+1 from its checkpoint after ")) << log;
  EXPECT_EQ(ReadFile(slot + "/boinc_finish_called").substr(0, 1), "0");
  // stderr.txt, which the project gets back, says where the job resumed and what it found
  // (the client gives the application no standard output).
  const std::string err = ReadFile(slot + "/stderr.txt");
  EXPECT_TRUE(Contains(err, "called boinc_finish(0)")) << err;
  const size_t resumedAt = log.find("Resuming 230234^8192+1 from its checkpoint after ");
  ASSERT_NE(resumedAt, std::string::npos);
  EXPECT_TRUE(Contains(err, log.substr(resumedAt, log.find('\n', resumedAt) + 1 - resumedAt)))
      << err;
  EXPECT_TRUE(Contains(err, "230234^8192+1 is composite. (RES=5972a302c255e081)")) << err;

  const std::string out = ReadFile(slot + "/out");
  EXPECT_EQ(out, ReadFile(slot + "/pervane.jsonl"));
  const std::string record1 = "\"candidate\":\"10234^64+1\",\"b\":10234,\"m\":64,"
                              "\"outcome\":\"composite\",\"residue\":\"" + small + "\"";
  const size_t at = out.find(record1);
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(record1, at + 1), std::string::npos) << "tested twice: " << out;
  EXPECT_TRUE(Contains(out, "\"candidate\":\"230234^8192+1\",\"b\":230234,\"m\":8192,"
                            "\"outcome\":\"composite\",\"residue\":\"5972a302c255e081\""))
      << out;
  EXPECT_TRUE(Contains(out, "\"threads\":2"));
  const struct {
    const char* file;
    std::string verdict;
  } proofs[] = {{"proof", "10234^64+1 is composite. (RES=" + small + "): the proof proof verifies.\n"},
                {"proof_1", "230234^8192+1 is composite. (RES=5972a302c255e081): the proof proof_1 verifies.\n"}};
  for (const auto& p : proofs) {
    const RunResult verify = RunProgram(slot, {"--verify", p.file});
    EXPECT_EQ(verify.status, 8) << verify.err;
    EXPECT_EQ(verify.out, p.verdict);
  }
}

// Every failure: a status other than 0 to the client, and the reason in stderr.txt.
TEST(BoincApp, JobsThatCannotRunFailWithTheirReason) {
  if (kApp == nullptr) GTEST_SKIP() << "pervanex-boinc is not built (no libboinc-app-dev)";
  struct Case {
    const char* what;
    std::string input;  // "-": no "in"
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no input", "-", 1, "pervanex-boinc: Cannot read the input in: No such file or directory."},
      {"no candidate", "\n  \n", 2, "pervanex-boinc: The input in names no candidate."},
      {"not b^m+1", "10234^64\n", 2, "pervanex-boinc: Line 1 of the input names no candidate: Expression must be in b^m+1 form"},
      {"refused", "10235^64+1\n", 2, "pervanex-boinc: Cannot test.  b is odd, thus b^m+1 is odd."},
      {"refused second", "10234^64+1\n10234^48+1\n", 2, "pervanex-boinc: Cannot test.  m is not a power of 2."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string slot = MakeSlot(c.input);
    Running r = StartApp(slot);
    EXPECT_EQ(WaitForEnd(&r), c.status);
    const std::string err = ReadFile(slot + "/stderr.txt");
    EXPECT_TRUE(Contains(err, c.message)) << err;
    EXPECT_EQ(ReadFile(slot + "/boinc_finish_called").substr(0, 1), std::to_string(c.status));
    EXPECT_FALSE(FileExists(slot + "/out"));
  }
}
