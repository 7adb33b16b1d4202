// --prove through the program: the certificate of every prime is one the independent
// GMP judge accepts, composites are refused as composite, bad input as -q refuses it,
// and a fault in a chain is caught by the check without changing the certificate.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/gmp_certificate.h"
#include "tests/support/program.h"
#include "tests/support/text.h"

namespace {

struct Number {
  uint32_t b, m;
};

std::string Text(const Number& n) { return std::to_string(n.b) + "^" + std::to_string(n.m) + "+1"; }
std::string Certificate(const Number& n) {
  return std::to_string(n.b) + "_" + std::to_string(n.m) + ".cert.json";
}

RunResult Prove(const std::string& dir, const std::string& expression,
                std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  Launch how;
  how.dir = dir;
  how.args = {"--prove", expression};
  how.env = std::move(env);
  return ::Run(how);
}

TEST(ProveThroughProgram, EveryPrimesCertificateIsAcceptedByTheIndependentJudge) {
  // b with two, three and four distinct primes (one would make b a power of two, which
  // no test takes), and b a multiple of 2, 4, 8, 16 and 32.
  const Number primes[] = {{54, 32},  {332, 32}, {376, 32},  {96, 32},   {30, 32},
                           {132, 32}, {360, 32}, {2046, 32}, {162, 64},  {592, 64},
                           {102, 64}, {1120, 64}, {120, 128}, {960, 128}, {278, 256},
                           {1494, 256}, {2485064, 4096}};
  for (const Number& n : primes) {
    SCOPED_TRACE(Text(n));
    const std::string dir = MakeScratchDir("prove");
    const RunResult r = Prove(dir, Text(n));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, Text(n) + " is prime. (N-1: ")) << r.out;
    const GmpCertificateCheck judged = GmpCheckCertificateFile(dir + "/" + Certificate(n));
    EXPECT_TRUE(judged.accepted()) << judged.reason;
    EXPECT_TRUE(Contains(ReadFile(dir + "/pervane.jsonl"), "\"outcome\":\"proven-prime\""));
  }
}

TEST(ProveThroughProgram, TheCertificateIsWrittenAsTheFormatSpellsIt) {
  const std::string dir = MakeScratchDir("prove-text");
  ASSERT_EQ(Prove(dir, "30^32+1").status, 0);
  // The largest powers first: 5^32, then 3^32 (2^32 is not needed for F^2 > N).
  EXPECT_EQ(ReadFile(dir + "/30_32.cert.json"),
            "{\"number\": \"30^32+1\", \"b\": 30, \"m\": 32, \"method\": \"N-1\", "
            "\"factors\": [{\"prime\": 2, \"exponent\": 1}, {\"prime\": 3, \"exponent\": 1}, "
            "{\"prime\": 5, \"exponent\": 1}], \"witnesses\": [{\"prime\": 5, \"base\": 2}, "
            "{\"prime\": 3, \"base\": 2}]}\n");
}

TEST(ProveThroughProgram, CompositesAndBadInputAreRefused) {
  const std::string dir = MakeScratchDir("prove-refused");
  for (const char* composite : {"1000^32+1", "10234^64+1", "1000^1024+1"}) {
    SCOPED_TRACE(composite);
    const RunResult r = Prove(dir, composite);
    EXPECT_EQ(r.status, 8) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, std::string(composite) + " is composite: ")) << r.out;
  }
  struct Bad {
    const char* expression;
    const char* says;
  };
  const Bad bad[] = {{"x", "Expression must be in b^m+1 form"},
                     {"1001^32+1", "b is odd"},
                     {"1000^48+1", "m is not a power of 2"},
                     {"4^32+1", "Cannot test 4^32+1."},
                     {"5000000000^32+1", "does not fit in 32 bits"}};
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.expression);
    const RunResult r = Prove(dir, c.expression);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, c.says)) << r.err;
  }
  Launch none;
  none.dir = dir;
  none.args = {"--prove"};
  EXPECT_EQ(::Run(none).status, 2);
  // Nothing refused left a certificate.
  EXPECT_FALSE(FileExists(dir + "/1000_32.cert.json"));
  EXPECT_FALSE(FileExists(dir + "/1001_32.cert.json"));
}

TEST(ProveThroughProgram, AFaultInAChainIsCaughtAndTheCertificateStands) {
  const Number n{2485064, 4096};
  const std::string clean = MakeScratchDir("prove-clean");
  ASSERT_EQ(Prove(clean, Text(n)).status, 0);
  const std::string dir = MakeScratchDir("prove-fault");
  const RunResult r = Prove(dir, Text(n), {{"PERVANEX_FAULT", "x@40000"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out + r.err, "Error check of " + Text(n) + " failed at step")) << r.out << r.err;
  // The judge accepts the clean run's certificate (the test above): byte for byte it.
  EXPECT_EQ(ReadFile(dir + "/" + Certificate(n)), ReadFile(clean + "/" + Certificate(n)));
  // A fault on every pass: no certificate, the check's status.
  const std::string always = MakeScratchDir("prove-always");
  const RunResult failed = Prove(always, Text(n), {{"PERVANEX_FAULT", "x@40000+"}});
  EXPECT_EQ(failed.status, 6) << failed.out << failed.err;
  EXPECT_FALSE(FileExists(always + "/" + Certificate(n)));
}

// A folder that does not take the proof's files is said before any chain runs: status
// 1, nothing written.
TEST(ProveThroughProgram, AFolderThatCannotTakeItsFilesIsRefusedFirst) {
  for (const char* taken : {"pervane.jsonl", "pervane.log", "529408_1024.cert.json"}) {
    SCOPED_TRACE(taken);
    const std::string dir = MakeScratchDir("prove-folder");
    ASSERT_EQ(mkdir((dir + "/" + taken).c_str(), 0755), 0);
    const RunResult r = Prove(dir, "529408^1024+1");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, std::string("Cannot prove 529408^1024+1 in this folder: ") + taken +
                                    ": "))
        << r.err;
    EXPECT_FALSE(Contains(r.out, "Proving")) << r.out;
    EXPECT_FALSE(FileExists(dir + "/529408_1024.chain-2-3.power"));
  }
}

// A --prove stopped inside its chain (of base 3: 2 is a square modulo N) keeps the
// chain's checkpoint and check file, ends as an orderly stop does, and the same command
// resumes the chain from them and writes the certificate of an unbroken run.
TEST(ProveThroughProgram, AStoppedProofResumesToTheSameCertificate) {
  const Number n{529408, 1024};  // 2^10 * 11 * 47: F = 2^10240, the witness base 3
  const std::string clean = MakeScratchDir("prove-unbroken");
  ASSERT_EQ(Prove(clean, Text(n)).status, 0);
  const std::string stem = "/529408_1024.chain-2-3";
  const std::string dir = MakeScratchDir("prove-stopped");
  SetEnv("PERVANEX_SAVE_SECONDS", "0");
  Running run = StartProgram(dir, {"--prove", Text(n)}, 300);
  const bool saved = WaitUntil(&run, [&] { return FileExists(dir + stem + ".ckpt"); });
  Signal(&run, SIGINT);
  const int stopped = WaitForEnd(&run);
  SetEnv("PERVANEX_SAVE_SECONDS", nullptr);
  ASSERT_TRUE(saved) << OutputOf(run) << ErrorsOf(run);
  EXPECT_EQ(stopped, 0) << OutputOf(run) << ErrorsOf(run);
  EXPECT_TRUE(Contains(OutputOf(run), "Stopped proving " + Text(n))) << OutputOf(run);
  EXPECT_TRUE(FileExists(dir + stem + ".check"));
  EXPECT_FALSE(FileExists(dir + "/" + Certificate(n)));

  const RunResult resumed = Prove(dir, Text(n));
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_TRUE(Contains(resumed.out, "Resuming the chain of base 3 from step ")) << resumed.out;
  // Neither the check file nor the symbol of base 3 turned the resume down.
  EXPECT_FALSE(Contains(resumed.err, "error check")) << resumed.err;
  EXPECT_FALSE(Contains(resumed.err, "corrupt")) << resumed.err;
  EXPECT_EQ(ReadFile(dir + "/" + Certificate(n)), ReadFile(clean + "/" + Certificate(n)));
  EXPECT_TRUE(GmpCheckCertificateFile(dir + "/" + Certificate(n)).accepted());
  // Its state files are gone with the verdict.
  EXPECT_FALSE(FileExists(dir + stem + ".ckpt"));
  EXPECT_FALSE(FileExists(dir + stem + ".check"));
  EXPECT_FALSE(FileExists(dir + stem + ".power"));
}

// A proof of two chains whose second fails its check every time (a fault at a step only
// it has: its exponent (N-1)/11 is one bit longer than (N-1)/31) keeps the first chain's
// result; the next proof takes it up, and one whose result was damaged runs it again.
TEST(ProveThroughProgram, AFinishedChainsResultIsTakenUpAndADamagedOneRunAgain) {
  const Number n{2046, 32};
  const std::string clean = MakeScratchDir("prove-two");
  ASSERT_EQ(Prove(clean, Text(n)).status, 0);
  const std::string kept = "/2046_32.chain-31-2.power";
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "damaged" : "intact");
    const std::string dir = MakeScratchDir("prove-kept");
    const RunResult failed = Prove(dir, Text(n), {{"PERVANEX_FAULT", "x@347+"}});
    ASSERT_EQ(failed.status, 6) << failed.out << failed.err;
    ASSERT_TRUE(FileExists(dir + kept));
    if (damaged) {
      std::string bytes = ReadFile(dir + kept);
      bytes[50] = static_cast<char>(bytes[50] ^ 1);
      WriteFile(dir + kept, bytes);
    }
    const RunResult again = Prove(dir, Text(n));
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(Contains(again.out, "Taking up the result of the chain of base 2"), !damaged)
        << again.out;
    EXPECT_EQ(Contains(again.err, "the chain runs again"), damaged) << again.err;
    EXPECT_EQ(ReadFile(dir + "/" + Certificate(n)), ReadFile(clean + "/" + Certificate(n)));
    EXPECT_FALSE(FileExists(dir + kept));
  }
}

}  // namespace
