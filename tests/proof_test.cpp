// Proofs through the program: every verdict of -q comes with a proof that verifies and
// names GMP's verdict, through faults, rollbacks, kills and resumes; every tampering
// with a proof is refused by --verify with its status.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "prp/proof_file.h"
#include "prp/prp.h"
#include "prp/result_record.h"
#include "tests/support/disk.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/gmp_proof.h"
#include "tests/support/program.h"
#include "tests/support/text.h"

namespace {

// Drives the program through its command line and judges it by exit status, output and the files
// left in a scratch folder. Quick makes a proof, Verify has the program check one, and
// ExpectProofOfGmpsVerdict ties record, proof file, independent verifier and --verify to the
// verdict GMP computes. The tests vary what happens before that check (faults, kills, lost points,
// little room) or feed --verify files that were altered, made by GMP code or forged. Runs share
// state through their folder, so a resume must use the folder of the run it continues.
struct Candidate {
  uint32_t b;
  uint32_t m;
  uint32_t power;
};

std::string Number(const Candidate& c) {
  return std::to_string(c.b) + "^" + std::to_string(c.m) + "+1";
}
std::string ProofName(const Candidate& c) {
  return std::to_string(c.b) + "_" + std::to_string(c.m) + ".proof";
}

// Runs -q on c and returns the result unjudged, so that a caller can also expect a failure. env is
// a copy: the power is appended to it after the caller's own settings, and a power of 0 is passed
// on like any other.
RunResult Quick(const std::string& dir, const Candidate& c,
                std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
  Launch how;
  how.dir = dir;
  how.args = {"-q", Number(c)};
  env.push_back({"PERVANEX_PROOF_POWER", std::to_string(c.power)});
  how.env = env;
  return ::Run(how);
}

RunResult Verify(const std::string& dir, const std::string& file) {
  Launch how;
  how.dir = dir;
  how.args = {"--verify", file};
  return ::Run(how);
}

// Reads the numbers that name the files of a points folder. A folder that does not exist yet gives
// an empty list, not an error. The order is whatever readdir returns, so a caller that needs
// neighbours must sort first.
std::vector<uint64_t> PointsIn(const std::string& folder) {
  std::vector<uint64_t> points;
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return points;
  while (const dirent* e = readdir(d)) {
    // Skips "." and ".." along with hidden files; strtoull would turn those names into a point 0.
    if (e->d_name[0] != '.') points.push_back(std::strtoull(e->d_name, nullptr, 10));
  }
  closedir(d);
  return points;
}
// Gives 0 until the folder exists, which lets KillWithPointsKept poll it from the moment the run
// starts.
size_t Entries(const std::string& folder) { return PointsIn(folder).size(); }

// Ends a test of c in dir by signo once some of its points and a checkpoint are on disk.
void KillWithPointsKept(const std::string& dir, const Candidate& c, int signo = SIGKILL) {
  Launch how;
  how.dir = dir;
  how.args = {"-q", Number(c)};
  // Saves held 100 ms: the run lasts long enough to be killed inside.
  how.env = {{"PERVANEX_PROOF_POWER", std::to_string(c.power)},
             {"PERVANEX_CHECKPOINT_TEST_DELAY_MS", "100"}};
  how.defaultSignals = true;
  Running run = Start(how);
  const std::string points = dir + "/" + std::to_string(c.b) + "_" + std::to_string(c.m) + ".points";
  // Both conditions matter: a resume needs the checkpoint, and the points show that the proof's
  // residues were already being kept. With power 6 there are 2^6 - 1 = 63 points in all, so ten
  // leave most of the run ahead. A failed ASSERT returns from this helper only; the calling test
  // goes on, marked as failed.
  ASSERT_TRUE(WaitUntil(&run, [&] { return Entries(points) >= 10 && FileExists(dir + "/pervane.ckpt"); }));
  Signal(&run, signo);
  (void)Finish(&run);
}

// Without any record this gives a default one, as back() of an empty vector is undefined; the
// caller's expectations then judge the default values.
ResultRecord LastRecord(const std::string& dir) {
  const RecordFile file = ReadRecordFile(dir + "/" + kRecordFile);
  return file.records.empty() ? ResultRecord{} : file.records.back();
}

// The proof of c made in dir: its record names it, GMP agrees with --verify.
void ExpectProofOfGmpsVerdict(const std::string& dir, const Candidate& c, uint32_t power = 0) {
  std::string residue;
  const bool prime = GmpPrp(c.b, c.m, &residue);
  const std::string proof = dir + "/" + ProofName(c);
  // Stops before the reads below, which would otherwise judge the bytes of a file that is not
  // there.
  ASSERT_TRUE(FileExists(proof));
  const ResultRecord record = LastRecord(dir);
  EXPECT_EQ(record.proof, ProofName(c));
  // A power of 0 means the one c asked for. A caller passes another when the program had to lower
  // it, as after a lost point, where 6 becomes 5.
  EXPECT_EQ(record.proofPower, power != 0 ? power : c.power);
  const std::string bytes = ReadFile(proof);
  // The hash is computed again from the file as it lies on disk, so the record must describe
  // exactly these bytes and not merely a proof of the same name.
  EXPECT_EQ(record.proofSha3, Sha3Hex(std::vector<uint8_t>(bytes.begin(), bytes.end())));
  // The residues are gone once the proof verified.
  EXPECT_FALSE(FileExists(dir + "/" + std::to_string(c.b) + "_" + std::to_string(c.m) + ".points"));
  // The independent verifier, written from the format alone, agrees.
  const GmpProofCheck judged = GmpVerifyProof(bytes);
  EXPECT_EQ(judged.verdict, prime ? GmpProofCheck::Verdict::kProbablePrime
                                  : GmpProofCheck::Verdict::kComposite)
      << judged.reason;
  // Only a composite has a residue to compare; for a probable prime the verdict alone is checked.
  if (!prime) {
    EXPECT_EQ(judged.residue, residue);
  }
  const RunResult v = Verify(dir, ProofName(c));
  if (prime) {
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_EQ(v.out, Number(c) + " is a probable prime: the proof " + ProofName(c) + " verifies.\n");
  } else {
    EXPECT_EQ(v.status, ExitProofComposite) << v.out << v.err;
    // The residue in the expected line comes from GMP, so the program's own figure is never
    // compared with itself.
    EXPECT_EQ(v.out, Number(c) + " is composite. (RES=" + residue + "): the proof " +
                         ProofName(c) + " verifies.\n");
  }
}

TEST(ProofThroughProgram, EveryVerdictComesWithAProofThatGivesGmpsVerdict) {
  const Candidate cases[] = {
      {1000, 32, 1},  {1000, 32, 3},    {30, 32, 2},     {10234, 64, 4},   {100014, 32, 5},
      {92, 256, 6},   {2485064, 1024, 7}, {824, 128, 10},
  };
  for (const Candidate& c : cases) {
    SCOPED_TRACE(Number(c) + " power " + std::to_string(c.power));
    // A new folder for each case: 1000^32+1 occurs with powers 1 and 3, and both proofs would have
    // the name 1000_32.proof.
    const std::string dir = MakeScratchDir("proof");
    const RunResult r = Quick(dir, c);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ExpectProofOfGmpsVerdict(dir, c);
  }
}

// Every block has its own braces and folder: the trace text ends with the block, and no
// checkpoint, point or record of one scenario reaches the next.
TEST(ProofThroughProgram, ProofsSurviveRollbacksKillsAndResumes) {
  const Candidate c{2485064, 1024, 6};
  {
    SCOPED_TRACE("faults in the chain, rolled back by the check");
    const std::string dir = MakeScratchDir("proof-fault");
    const RunResult r = Quick(dir, c, {{"PERVANEX_FAULT", "x@15000"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Shows that the fault really struck and was rolled back; without this the block would also
    // pass on an undisturbed run.
    EXPECT_GE(LastRecord(dir).rollbacks, 1u);
    ExpectProofOfGmpsVerdict(dir, c);
  }
  {
    SCOPED_TRACE("a middle built wrong once: built again, it verifies");
    const std::string dir = MakeScratchDir("proof-mu");
    const RunResult r = Quick(dir, c, {{"PERVANEX_FAULT", "mu@2"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ExpectProofOfGmpsVerdict(dir, c);
  }
  {
    SCOPED_TRACE("a middle built wrong every time: no verdict");
    const std::string dir = MakeScratchDir("proof-mu-always");
    const RunResult r = Quick(dir, c, {{"PERVANEX_FAULT", "mu@3+"}});
    // A proof that fails twice must cost the verdict too: no proof file and no claim of a probable
    // prime, while the record says the check failed and the checkpoint remains.
    EXPECT_EQ(r.status, ExitCheckFailed) << r.out << r.err;
    EXPECT_TRUE(Contains(r.err, "did not verify, built twice")) << r.err;
    EXPECT_FALSE(Contains(r.out, "is a probable prime")) << r.out;
    EXPECT_FALSE(FileExists(dir + "/" + ProofName(c)));
    EXPECT_EQ(LastRecord(dir).outcome, RecordOutcome::CheckFailed);
    EXPECT_TRUE(FileExists(dir + "/pervane.ckpt"));
  }
  {
    SCOPED_TRACE("stopped by an interrupt, then resumed");
    const std::string dir = MakeScratchDir("proof-stop");
    KillWithPointsKept(dir, c, SIGINT);
    EXPECT_TRUE(FileExists(dir + "/pervane.ckpt"));
    const RunResult again = Quick(dir, c);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    // Proves that the second run continued the first. A fresh start would reach the same verdict
    // and hide a resume that does not work.
    EXPECT_TRUE(Contains(again.out, "Resuming")) << again.out;
    ExpectProofOfGmpsVerdict(dir, c);
  }
  {
    SCOPED_TRACE("killed once points are kept, then resumed");
    const std::string dir = MakeScratchDir("proof-kill");
    KillWithPointsKept(dir, c);
    const RunResult again = Quick(dir, c);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(Contains(again.out, "Resuming")) << again.out;
    ExpectProofOfGmpsVerdict(dir, c);
  }
  {
    SCOPED_TRACE("killed, a point of the largest power lost, then resumed");
    const std::string dir = MakeScratchDir("proof-lost");
    KillWithPointsKept(dir, c);
    const std::string points = dir + "/2485064_1024.points";
    std::vector<uint64_t> kept = PointsIn(points);
    // The spacing below is the difference of the two lowest points, which has a meaning only in
    // ascending order.
    std::sort(kept.begin(), kept.end());
    ASSERT_GE(kept.size(), 2u);
    // Consecutive points lie T'/2^p apart; one at an odd multiple belongs to power p only.
    const uint64_t spacing = kept[1] - kept[0];
    // Of two neighbouring multiples one is odd. If the lowest points were 200 and 300, the spacing
    // is 100 and 200 / 100 = 2 is even, so 300 is removed; with 300 and 400, 300 / 100 = 3 is odd
    // and 300 itself goes.
    const uint64_t lost = kept[0] / spacing % 2 == 1 ? kept[0] : kept[1];
    ASSERT_EQ(std::remove((points + "/" + std::to_string(lost)).c_str()), 0);
    const RunResult again = Quick(dir, c);
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    // The even multiples of the spacing are the points of power 5, and none of them was removed,
    // so the power falls by exactly one.
    EXPECT_TRUE(Contains(again.err, "takes power 5: the residues of a larger one are not all there."))
        << again.err;
    ExpectProofOfGmpsVerdict(dir, c, 5);
  }
}

TEST(ProofThroughProgram, PowerZeroGivesNoProofAndATightBudgetALowerPower) {
  const Candidate c{10234, 64, 0};
  const std::string dir = MakeScratchDir("proof-off");
  ASSERT_EQ(Quick(dir, c).status, 0);
  EXPECT_FALSE(FileExists(dir + "/" + ProofName(c)));
  EXPECT_TRUE(LastRecord(dir).proof.empty());

  const std::string tight = MakeScratchDir("proof-budget");
  // One point of 10234^64+1 is some 200 bytes: 1 MB holds 2^12 - 1 of them, 0 none.
  const RunResult none = Quick(tight, {10234, 64, 8}, {{"PERVANEX_PROOF_MB", "0"}});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_TRUE(Contains(none.err, "more than it may take: no proof.")) << none.err;
  // A proof's name holds b and m but not the power, so the name built from c, whose power is 0, is
  // also the one a proof of power 8 would have.
  EXPECT_FALSE(FileExists(tight + "/" + ProofName(c)));
}

TEST(ProofThroughProgram, ASmallDiskLowersThePowerToWhatItHolds) {
  SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.why;
  // 1023 points of some 200 bytes each would not fit in 64 KiB beside the test's files.
  const Candidate c{10234, 64, 10};
  const RunResult r = RunWithStreamsElsewhere(disk.dir, {"-q", Number(c)},
                                              {{"PERVANEX_PROOF_POWER", "10"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "The proof of 10234^64+1 takes power ")) << r.err;
  EXPECT_TRUE(Contains(r.err, ", not 10, to keep its residues within ")) << r.err;
  const ResultRecord record = LastRecord(disk.dir);
  ASSERT_FALSE(record.proof.empty()) << r.err;
  // A range, not one value: the power that fits depends on the room the run's other files leave.
  // It must be lower than the 10 asked for, yet still give a proof.
  EXPECT_LT(record.proofPower, 10u);
  EXPECT_GE(record.proofPower, 1u);
  const GmpProofCheck judged = GmpVerifyProofFile(disk.dir + "/" + ProofName(c));
  EXPECT_EQ(judged.verdict, GmpProofCheck::Verdict::kComposite) << judged.reason;
}

// A proof's bytes with one change, re-checksummed unless the change is the checksum's.
struct Tampering {
  const char* what;
  // A case sets either edit or raw. The loop takes edit when it is there and calls raw otherwise,
  // so a case with neither would throw std::bad_function_call.
  std::function<void(ProofFile*)> edit;  // on the parsed proof, re-serialised
  std::function<void(std::string*)> raw;  // on the bytes as they are
};

TEST(ProofThroughProgram, EveryTamperingIsRefused) {
  const Candidate c{10234, 64, 4};
  const std::string dir = MakeScratchDir("proof-tamper");
  ASSERT_EQ(Quick(dir, c).status, 0);
  const std::string honest = ReadFile(dir + "/" + ProofName(c));
  ProofFile parsed;
  std::string why;
  ASSERT_EQ(ParseProof(std::vector<uint8_t>(honest.begin(), honest.end()), &parsed, &why),
            ProofRead::Read)
      << why;
  // Residues lie one after another, n bytes each: B at 0, then mu_1 at n up to mu_4 at 4 * n, five
  // in all for power 4.
  const uint32_t n = parsed.resBytes;
  // Returns an edit that inverts one bit of one residue. flip(2, 100) changes byte 2 * n + 12, as
  // 100 / 8 = 12, with the mask 1 << 4, as 100 % 8 = 4. The inner lambda captures by value because
  // it runs long after flip has returned.
  auto flip = [n](uint32_t residue, uint32_t bit) {
    return [=](ProofFile* p) { p->residues[size_t{residue} * n + bit / 8] ^= uint8_t(1u << (bit % 8)); };
  };
  // Several edits keep the proof consistent in size, so that its length does not give them away:
  // POWER 3 also drops one residue, and RESBYTES + 1 adds five bytes, one for each residue. PADDED
  // grows by 16 = 2^4 and so keeps its remainder modulo 2^p, while STEPS / 16 * 16 rounds down to
  // a multiple of 16. The replaced header texts have the length of the old ones.
  const std::vector<Tampering> cases = {
      {"a bit of B", flip(0, 5), {}},
      {"a high bit of B", flip(0, 8 * n - 20), {}},
      {"a bit of mu_1", flip(1, 3), {}},
      {"a bit of mu_2", flip(2, 100), {}},
      {"a bit of mu_3", flip(3, 7), {}},
      {"a bit of mu_4", flip(4, 8 * n - 30), {}},
      {"mu_1 and mu_2 swapped",
       [n](ProofFile* p) {
         // Exchanges bytes n to 2n with bytes 2n to 3n; both middles stay intact and only their
         // order is wrong.
         std::swap_ranges(p->residues.begin() + n, p->residues.begin() + 2 * n,
                          p->residues.begin() + 2 * n);
       },
       {}},
      {"mu_3 and mu_4 swapped",
       [n](ProofFile* p) {
         std::swap_ranges(p->residues.begin() + 3 * n, p->residues.begin() + 4 * n,
                          p->residues.begin() + 4 * n);
       },
       {}},
      {"B above N", [n](ProofFile* p) { std::fill(p->residues.begin(), p->residues.begin() + n, 0xff); }, {}},
      {"POWER", [](ProofFile* p) { p->power = 3; p->residues.resize(p->residues.size() - p->resBytes); }, {}},
      {"NUMBER's b", [](ProofFile* p) { p->b = 10236; }, {}},
      {"NUMBER's m", [](ProofFile* p) { p->m = 128; }, {}},
      {"STEPS", [](ProofFile* p) { p->steps += 1; }, {}},
      {"PADDED by 2^p", [](ProofFile* p) { p->padded += 16; }, {}},
      {"PADDED below STEPS", [](ProofFile* p) { p->padded = p->steps / 16 * 16; }, {}},
      {"RESBYTES", [](ProofFile* p) { p->resBytes += 1; p->residues.resize(p->residues.size() + 5); }, {}},
      {"RES64", [](ProofFile* p) { p->res64[0] = p->res64[0] == '0' ? '1' : '0'; }, {}},
      {"RES64 prime", [](ProofFile* p) { p->res64 = "prime"; }, {}},
      {"VERSION", {}, [](std::string* s) { s->replace(s->find("VERSION=1"), 9, "VERSION=2"); }},
      {"HASH", {}, [](std::string* s) { s->replace(s->find("SHA3-256/64"), 11, "SHA3-512/64"); }},
      {"BASE", {}, [](std::string* s) { s->replace(s->find("BASE=2"), 6, "BASE=3"); }},
      {"the file cut", {}, [](std::string* s) { s->resize(s->size() - 1); }},
      {"the file cut in its header", {}, [](std::string* s) { s->resize(40); }},
      {"the file extended", {}, [](std::string* s) { s->push_back('\0'); }},
      {"the checksum wrong", {}, [](std::string* s) { (*s)[s->size() - 1] ^= 1; }},
      {"a bit of B, not re-checksummed", {}, [](std::string* s) { (*s)[s->find("END\n") + 4] ^= 1; }},
  };
  for (const Tampering& t : cases) {
    SCOPED_TRACE(t.what);
    std::string bytes = honest;
    if (t.edit) {
      // Each edit works on a copy, so changes do not add up from case to case and a refusal
      // belongs to the one change named in the trace.
      ProofFile p = parsed;
      t.edit(&p);
      // Serialising again gives the edited proof a matching checksum, so it has to be refused for
      // its content.
      const std::vector<uint8_t> b = ProofBytes(p);
      bytes.assign(b.begin(), b.end());
    } else {
      t.raw(&bytes);
    }
    WriteFile(dir + "/tampered.proof", bytes);
    const RunResult v = Verify(dir, "tampered.proof");
    // An invalid proof and an unreadable one are told apart: this status and a line on standard
    // output here, ExitFileUnusable and the error stream for the files below.
    EXPECT_EQ(v.status, ExitProofInvalid) << v.out << v.err;
    EXPECT_TRUE(Contains(v.out, "The proof tampered.proof is invalid: ")) << v.out;
  }
  const RunResult missing = Verify(dir, "no-such.proof");
  EXPECT_EQ(missing.status, ExitFileUnusable);
  EXPECT_TRUE(Contains(missing.err, "Cannot read the proof no-such.proof")) << missing.err;
  // Never blocks on a FIFO without a writer, nor reads a folder.
  ASSERT_EQ(mkfifo((dir + "/fifo.proof").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir + "/folder.proof").c_str(), 0700), 0);
  for (const char* name : {"fifo.proof", "folder.proof"}) {
    SCOPED_TRACE(name);
    const RunResult v = Verify(dir, name);
    EXPECT_EQ(v.status, ExitFileUnusable) << v.out << v.err;
    EXPECT_TRUE(Contains(v.err, std::string("Cannot read the proof ") + name)) << v.err;
  }
  Launch usage;
  usage.dir = dir;
  usage.args = {"--verify"};
  EXPECT_EQ(::Run(usage).status, ExitBadExpression);
}

TEST(ProofThroughProgram, VerifyJudgesProofsMadeByAnotherProver) {
  struct Made {
    uint32_t b, m, p;
    // A given padding is itself a multiple of 2^p: 400 = 8 * 50 for p 3, 1024 = 32 * 32 for p 5,
    // and 1300 = 4 * 325 for p 2.
    uint64_t padded;  // 0: the smallest multiple of 2^p
  };
  // Paddings this program never takes: last stretches of no block length, and odd ones.
  const Made cases[] = {{1000, 32, 1, 0}, {1000, 32, 3, 400}, {30, 32, 2, 0},
                        {10234, 64, 4, 0}, {10234, 64, 5, 1024}, {92, 256, 6, 0},
                        {824, 128, 2, 1300}};
  const std::string dir = MakeScratchDir("proof-foreign");
  for (const Made& c : cases) {
    SCOPED_TRACE(std::to_string(c.b) + "^" + std::to_string(c.m) + "+1 p " + std::to_string(c.p) +
                 " padded " + std::to_string(c.padded));
    const std::string bytes = GmpMakeProof(c.b, c.m, c.p, c.padded);
    ASSERT_FALSE(bytes.empty());
    std::string residue;
    const bool prime = GmpPrp(c.b, c.m, &residue);
    WriteFile(dir + "/made.proof", bytes);
    const RunResult v = Verify(dir, "made.proof");
    // The proof was not made by the program, so this checks that --verify depends on the format
    // and not on the program's own choice of padding.
    EXPECT_EQ(v.status, prime ? 0 : ExitProofComposite) << v.out << v.err;
    if (!prime) {
      EXPECT_TRUE(Contains(v.out, "(RES=" + residue + ")")) << v.out;
    }
  }
}

TEST(ProofThroughProgram, ForgeriesAreNeverAVerdict) {
  const std::string dir = MakeScratchDir("proof-forged");
  // 30^32+1 is prime: a root of unity of small order multiplied into its result.
  for (uint32_t p : {1u, 3u}) {
    SCOPED_TRACE("root of unity, power " + std::to_string(p));
    const GmpForgery forged = GmpForgeRootOfUnityProof(30, 32, p, 4);
    ASSERT_FALSE(forged.bytes.empty());
    // Checks the forgery itself first: the independent verifier must find it suspicious, or the
    // status expected of the program below would mean nothing.
    ASSERT_EQ(GmpVerifyProof(forged.bytes).verdict, GmpProofCheck::Verdict::kSuspicious);
    WriteFile(dir + "/forged.proof", forged.bytes);
    const RunResult v = Verify(dir, "forged.proof");
    // Suspicious is a status of its own, neither 0 nor ExitProofComposite, although the number is
    // in fact prime: a forged result must not pass for a verdict either way.
    EXPECT_EQ(v.status, ExitProofSuspicious) << v.out << v.err;
    EXPECT_TRUE(Contains(v.out, "test the number again")) << v.out;
  }
  // Middles 0 modulo N: every claim holds, and B = 1 would read as a probable prime.
  Mpz N;
  // N is 10234^64 + 1, built in two steps, and is handed to the forger as the value of the
  // middles.
  mpz_ui_pow_ui(N.v, 10234, 64);
  mpz_add_ui(N.v, N.v, 1);
  const std::string nonUnit = GmpForgeNonUnitProof(10234, 64, 3, N.v);
  ASSERT_FALSE(nonUnit.empty());
  WriteFile(dir + "/zero.proof", nonUnit);
  const RunResult v = Verify(dir, "zero.proof");
  // A middle that is 0 modulo N has N itself as its greatest common divisor with N, not 1. That is
  // what gives the forgery away, since its equations all hold.
  EXPECT_EQ(v.status, ExitProofInvalid) << v.out << v.err;
  EXPECT_TRUE(Contains(v.out, "shares a factor")) << v.out;
}

}  // namespace

namespace {

// Runs a search over three candidates, then changes one proof on disk and asks for the summary
// again, which must notice the change from the files alone.
TEST(ProofThroughProgram, ASearchProvesEveryVerdictAndItsSummaryCountsTheProofs) {
  const std::string dir = MakeScratchDir("proof-search");
  WriteFile(dir + "/list.txt", "1000 32\n30 32\n10234 64\n");
  Launch how;
  how.dir = dir;
  how.args = {"--search", "list.txt", "sf", "-j", "2"};
  how.env = {{"PERVANEX_PROOF_POWER", "3"}};
  const RunResult r = ::Run(how);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Composites count as well: 10234^64+1 is one of the three.
  EXPECT_TRUE(Contains(r.out, "Proofs: 3 verified.\n")) << r.out;
  // A proof changed since its record: the summary tells it apart.
  const std::string proof = dir + "/sf/30_32/30_32.proof";
  std::string bytes = ReadFile(proof);
  // On an empty string size() - 1 would wrap around and index far outside it.
  ASSERT_FALSE(bytes.empty());
  // One bit of the last byte changes and the length stays the same, so neither the file's presence
  // nor its size shows the difference.
  bytes[bytes.size() - 1] ^= 1;
  WriteFile(proof, bytes);
  Launch summary;
  summary.dir = dir;
  summary.args = {"--summary", "sf"};
  const RunResult s = ::Run(summary);
  // The three proofs counted before split into two still verified and the altered one.
  EXPECT_TRUE(Contains(s.out, "Proofs: 2 verified, 1 missing or changed since.\n")) << s.out;
}

}  // namespace
