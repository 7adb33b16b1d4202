// "--check-result" and "--append-result" as a grid's validator and assimilator run them:
// the records and proofs a test leaves, and the forged, torn, foreign and mismatched
// ones a volunteer's machine may return; the results file they are collected into.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "prp/prp.h"
#include "prp/result_record.h"
#include "prp/sha3.h"
#include "tests/support/disk.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/record_edit.h"
#include "tests/support/text.h"

namespace {

// Both files are held as bytes in memory, so one run of the program can serve many cases: they lay
// the bytes out unchanged, cut short, joined with another job's or edited.
struct Job {
  std::string records;  // the bytes of its record file
  std::string proof;    // of its proof
};

// The record file and the proof a test of b^m+1 leaves, proofs at their default power.
Job TestOf(uint32_t b, uint32_t m) {
  const std::string dir = MakeScratchDir("check-run");
  const std::string candidate = std::to_string(b) + "^" + std::to_string(m) + "+1";
  // The proof power variable is given no value here, in keeping with the default power promised
  // above; a power set by whoever runs the tests would otherwise be able to change the proof.
  const RunResult r = Run(Launch{.dir = dir, .args = {"-q", candidate},
                                 .env = {{"PERVANEX_PROOF_POWER", std::nullopt}}});
  // EXPECT and not ASSERT: a fatal assertion returns without a value, so it does not compile in a
  // function that returns a Job. After a failed run the code therefore goes on to read the files.
  EXPECT_EQ(r.status, 0) << r.err;
  // The proof's name is built from the two numbers: for b = 10234 and m = 64 it is 10234_64.proof.
  return {ReadFile(dir + "/" + kRecordFile),
          ReadFile(dir + "/" + std::to_string(b) + "_" + std::to_string(m) + ".proof")};
}

// Returns the raw digest, 32 bytes, as a proof carries it at its end. A record names the same
// digest as 64 hex digits, so a value meant for proofSha3 goes through Hex as well.
std::string Sha3Of(const std::string& bytes) {
  Sha3 h;
  h.Update(bytes.data(), bytes.size());
  Sha3Digest d{};
  EXPECT_TRUE(h.Final(&d));
  return std::string(d.begin(), d.end());
}

// Two lower-case digits a byte, high half first: 0xA3 gives "a3". The loop variable is unsigned
// because a negative char, shifted right, would index before the digit table.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex += {kDigits[c >> 4], kDigits[c & 15]};
  return hex;
}

// The proof with one bit of its last middle changed and its checksum made anew: a
// forgery only the rounds can tell.
std::string Forged(const std::string& proof) {
  // The length of one residue is read from the proof's own header: 9 is the length of "RESBYTES=",
  // and stoul stops at the first character that is no digit.
  const size_t at = proof.find("RESBYTES=");
  const size_t resBytes = std::stoul(proof.substr(at + 9));
  // The last 32 bytes are the checksum. Without them the body ends with the last middle, so that
  // middle's first byte lies resBytes before the end: with a body of 1000 bytes and residues of 80
  // it is byte 920.
  std::string body = proof.substr(0, proof.size() - 32);
  body[body.size() - resBytes] ^= 1;
  // The checksum covers the changed body. With the old one kept, a plain checksum comparison would
  // reject the proof and the rounds would not be put to the test.
  return body + Sha3Of(body);
}

// The newlines are dropped, and a last line without one still counts as a line, so the result does
// not tell whether the text ended in a newline. An empty text gives no lines.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each named file of dir written with its bytes; "/" makes a folder.
void Lay(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, bytes] : files) {
    // The entries are made in the order given. A failed ASSERT leaves this function only; the
    // calling test goes on. A file whose whole content is "/" cannot be laid out this way.
    if (bytes == "/") {
      ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0);
    } else {
      WriteFile(dir + "/" + name, bytes);
    }
  }
}

}  // namespace

// Three real tests supply the records and proofs; the table then combines and damages them, and
// each row runs the program once in a folder of its own. The exit status tells a result that was
// read and refused (ExitResultNotChecked) from a file that could not be read (ExitFileUnusable).
TEST(CheckResult, StatusAndReasonForEachResult) {
  std::string residue;
  // The expected residue comes from GMP, not from the program under test, so a wrong residue that
  // the program both writes and accepts would still show. The assertion also makes sure that
  // 10234^64+1 is composite, which the rows below rely on.
  ASSERT_FALSE(GmpPrp(10234, 64, &residue));
  const Job composite = TestOf(10234, 64);
  const Job other = TestOf(10236, 64);
  const Job prime = TestOf(2485064, 4096);
  const std::string forged = Forged(composite.proof);
  // One row takes words.substr(12): "10234^64+1, " is 12 characters long, so what remains is
  // "composite (RES=...)". Another candidate here needs another offset there.
  const std::string words = "10234^64+1, composite (RES=" + residue + ")";

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;  // after --check-result
    int status;
    std::string out, err;  // a part each must hold; empty: the stream is empty
  };
  // Proofs are matched to records by candidate, not by position, hence the row that names p1
  // before p0. The forged proof comes with a record that names its new digest; otherwise the
  // refusal could be for the digest, as in the row before it, and say nothing about the rounds.
  // The torn proof keeps the old digest in its record and must still be reported as invalid.
  const std::vector<Case> cases = {
      // checked
      {"records and proof", {{"out", composite.records}, {"proof", composite.proof}},
       {"out", "proof"}, ExitOk, "The result out is checked: " + words + ", the proof verifies.\n", ""},
      {"records alone", {{"out", composite.records}}, {"out"}, ExitOk,
       "The result out is checked: " + words + ".\n", ""},
      {"prime", {{"out", prime.records}, {"proof", prime.proof}}, {"out", "proof"}, ExitOk,
       "checked: 2485064^4096+1, prime, the proof verifies.\n", ""},
      {"a job of two, its proofs in any order",
       {{"out", composite.records + other.records}, {"p0", composite.proof}, {"p1", other.proof}},
       {"out", "p1", "p0"}, ExitOk, "checked: " + words + "; 10236^64+1, composite (RES=", ""},
      // the proof and the records disagree
      {"a proof of another candidate", {{"out", composite.records}, {"proof", other.proof}},
       {"out", "proof"}, ExitResultNotChecked, "",
       "The result out is not checked: the proof proof is of 10236^64+1, of which the records "
       "hold no result.\n"},
      {"a job of two, one proof", {{"out", composite.records + other.records}, {"p0", composite.proof}},
       {"out", "p0"}, ExitResultNotChecked, "", "not checked: no proof of 10236^64+1 is given.\n"},
      {"two proofs of one candidate",
       {{"out", composite.records + other.records}, {"p0", composite.proof}, {"p1", composite.proof}},
       {"out", "p0", "p1"}, ExitResultNotChecked, "",
       "not checked: the proofs p0 and p1 are both of 10234^64+1.\n"},
      {"another residue in the record",
       {{"out", Edited(composite.records, [](ResultRecord& r) { r.residue = "0123456789abcdef"; })},
        {"proof", composite.proof}},
       {"out", "proof"}, ExitResultNotChecked, "",
       "not checked: the proof proof establishes that 10234^64+1 is " +
           words.substr(12) + "; its record says composite (RES=0123456789abcdef).\n"},
      {"a prime in the record",
       {{"out", Edited(composite.records, [](ResultRecord& r) {
          // The record now contradicts its proof, which still establishes a composite. The residue
          // is cleared along with the outcome, and the expected message accordingly shows none.
          r.outcome = RecordOutcome::Prime;
          r.residue.clear();
        })},
        {"proof", composite.proof}},
       {"out", "proof"}, ExitResultNotChecked, "", "; its record says a probable prime.\n"},
      {"a proof the record does not name",
       {{"out", Edited(composite.records, [](ResultRecord& r) { r.proofSha3 = std::string(64, '0'); })},
        {"proof", composite.proof}},
       {"out", "proof"}, ExitResultNotChecked, "",
       "not checked: the proof proof is not the one the record of 10234^64+1 names: its "
       "SHA3-256 is "},
      // proofs that fail
      {"a forged middle, the record naming it",
       {{"out", Edited(composite.records, [&](ResultRecord& r) { r.proofSha3 = Hex(Sha3Of(forged)); })},
        {"proof", forged}},
       {"out", "proof"}, ExitResultNotChecked, "", "not checked: the proof proof is invalid: "},
      {"a torn proof", {{"out", composite.records}, {"proof", composite.proof.substr(0, 200)}},
       {"out", "proof"}, ExitResultNotChecked, "", "not checked: the proof proof is invalid: "},
      // records that hold no verdict
      {"a round-off guard stop",
       {{"out", Edited(composite.records, [](ResultRecord& r) {
          r.outcome = RecordOutcome::Guard;
          r.residue.clear();
        })}},
       {"out"}, ExitResultNotChecked, "",
       "not checked: the record of 10234^64+1 in out is guard, no verdict of a test.\n"},
      {"a failed error check",
       {{"out", Edited(composite.records, [](ResultRecord& r) { r.outcome = RecordOutcome::CheckFailed; })}},
       {"out"}, ExitResultNotChecked, "", "in out is check-failed, no verdict of a test.\n"},
      {"only a stop",
       {{"out", Edited(composite.records, [](ResultRecord& r) {
          // A stop is not a final record, so the message differs from that of the two rows above:
          // guard and check-failed are final but hold no verdict, and are named as such.
          r.outcome = RecordOutcome::Stopped;
          r.residue.clear();
        })}},
       {"out"}, ExitResultNotChecked, "", "not checked: out holds no final record.\n"},
      {"torn", {{"out", composite.records.substr(0, composite.records.size() / 2)}},
       {"out"}, ExitResultNotChecked, "", "not checked: out holds no final record.\n"},
      {"empty", {{"out", ""}}, {"out"}, ExitResultNotChecked, "", "out holds no final record.\n"},
      {"foreign JSON", {{"out", "{\"outcome\": \"composite\", \"residue\": \"" + residue + "\"}\n"}},
       {"out"}, ExitResultNotChecked, "", "out holds no final record.\n"},
      {"another program's output", {{"out", "10234^64+1 is composite\n"}}, {"out"},
       ExitResultNotChecked, "", "out holds no final record.\n"},
      // files that cannot be read
      {"no records", {}, {"out"}, ExitFileUnusable, "", "Cannot read out: no such file.\n"},
      {"a folder", {{"out", "/"}}, {"out"}, ExitFileUnusable, "",
       "Cannot read out: it is not a regular file.\n"},
      {"no proof", {{"out", composite.records}}, {"out", "proof"}, ExitFileUnusable, "",
       "Cannot read proof: No such file or directory.\n"},
      {"nothing named", {}, {}, ExitBadExpression, "",
       "Usage: pervanex --check-result RECORDS [PROOF...]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeScratchDir("check");
    Lay(dir, c.files);
    // Taken after the case's files are laid out and before the program starts, so that any
    // difference found at the end comes from the run.
    const auto before = FolderSnapshot(dir);
    std::vector<std::string> args{"--check-result"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunProgram(dir, args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.out.empty()) EXPECT_EQ(r.out, "");
    else EXPECT_TRUE(Contains(r.out, c.out)) << r.out;
    if (c.err.empty()) EXPECT_EQ(r.err, "");
    else EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
    EXPECT_EQ(FolderSnapshot(dir), before) << "a check writes nothing";
  }
}

// The results file after each append: the records that were not there, each a whole
// line of its own, and none twice, however the file was left.
TEST(AppendResult, EachRecordOnceOnALineOfItsOwn) {
  const Job a = TestOf(10234, 64);
  const Job b = TestOf(10236, 64);
  // The edit changes nothing: this gives the record as the line expected in the results file, its
  // newline included.
  const std::string lineA = Edited(a.records, [](ResultRecord&) {});
  const std::string lineB = Edited(b.records, [](ResultRecord&) {});
  struct Case {
    const char* name;
    // The mark "-" keeps a missing results file apart from an empty one.
    std::string before;  // the results file; "-": none
    std::string records;
    std::string after;
    std::string out;
  };
  // A torn line is neither removed nor repaired: a newline closes it and the record follows, so 40
  // stray bytes become a line of their own. A copy lacking its last two characters, the newline
  // and the one before it, counts as torn too. The whole file is searched for a record, not just
  // its last line, and a job of two with one record present gains just the other.
  const std::vector<Case> cases = {
      {"a new results file", "-", a.records, lineA, "Appended to results: 10234^64+1, composite"},
      {"after another job's", lineB, a.records, lineB + lineA, "Appended to results: "},
      {"a retry", lineB + lineA, a.records, lineB + lineA, "Already in results: 10234^64+1, composite"},
      {"a retry after other jobs'", lineA + lineB, a.records, lineA + lineB, "Already in results: "},
      {"after a torn line", lineB.substr(0, 40), a.records, lineB.substr(0, 40) + "\n" + lineA,
       "Appended to results: "},
      {"a torn copy is not the record", lineA.substr(0, lineA.size() - 2), a.records,
       lineA.substr(0, lineA.size() - 2) + "\n" + lineA, "Appended to results: "},
      {"a job of two", lineB, a.records + b.records, lineB + lineA,
       "Appended to results: 10234^64+1, composite (RES="},
      {"a job of two, both there", lineB + lineA, a.records + b.records, lineB + lineA, "Already in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeScratchDir("append");
    WriteFile(dir + "/out", c.records);
    if (c.before != "-") WriteFile(dir + "/results", c.before);
    const RunResult r = RunProgram(dir, {"--append-result", "results", "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, c.out)) << r.out;
    // The whole content is compared, so a second copy, a stray blank line or a change to the
    // earlier lines fails the case.
    EXPECT_EQ(ReadFile(dir + "/results"), c.after);
  }
}

// Nothing is appended for a result that is not checked, nor where the results file
// cannot take a line; the check's words and statuses are --check-result's.
TEST(AppendResult, NothingForAnUncheckedResultOrAnUnusableFile) {
  const Job a = TestOf(10234, 64);
  const std::string guard = Edited(a.records, [](ResultRecord& r) {
    r.outcome = RecordOutcome::Guard;
    r.residue.clear();
  });
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;  // after --append-result
    int status;
    std::string err;
  };
  // In the forged row the record still names the original proof's digest. Either the digest or the
  // rounds may be the reason for the refusal, so the expected text stops before the reason.
  const std::vector<Case> cases = {
      {"no verdict", {{"out", guard}}, {"results", "out"}, ExitResultNotChecked,
       "The result out is not checked: the record of 10234^64+1 in out is guard"},
      {"a proof that does not verify", {{"out", a.records}, {"proof", Forged(a.proof)}},
       {"results", "out", "proof"}, ExitResultNotChecked, "not checked: the proof proof "},
      {"no records", {}, {"results", "out"}, ExitFileUnusable, "Cannot read out: no such file.\n"},
      {"a folder", {{"out", a.records}, {"results", "/"}}, {"results", "out"}, ExitFileUnusable,
       "Cannot append to results: Is a directory.\n"},
      {"no such folder", {{"out", a.records}}, {"none/results", "out"}, ExitFileUnusable,
       "Cannot append to none/results: No such file or directory.\n"},
      {"no records named", {}, {"results"}, ExitBadExpression,
       "Usage: pervanex --append-result RESULTS RECORDS [PROOF...]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeScratchDir("append-not");
    Lay(dir, c.files);
    const auto before = FolderSnapshot(dir);
    std::vector<std::string> args{"--append-result"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunProgram(dir, args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
    // This covers the results file too: none may be created for a refused result, and the missing
    // folder "none" may not be made.
    EXPECT_EQ(FolderSnapshot(dir), before);
  }
  // A FIFO is not written, nor waited on.
  const std::string dir = MakeScratchDir("append-fifo");
  // Lay makes regular files and folders only, so the FIFO needs a run of its own outside the
  // table.
  WriteFile(dir + "/out", a.records);
  ASSERT_EQ(mkfifo((dir + "/results").c_str(), 0644), 0);
  const RunResult r = RunProgram(dir, {"--append-result", "results", "out"});
  EXPECT_EQ(r.status, ExitFileUnusable);
  EXPECT_EQ(r.err, "Cannot append to results: it is not a regular file.\n");
}

// Collectors at once, each job's assimilation tried twice: every record once, every
// line whole. Without the lock a retry and its first try both find the record missing.
TEST(AppendResult, CollectorsAtOnceLeaveEachRecordOnceAndWhole) {
  const Job a = TestOf(10234, 64);
  constexpr int kJobs = 6;
  // Whether two collectors collide depends on timing, so the race is given ten chances, each in a
  // new folder.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    const std::string dir = MakeScratchDir("append-many");
    std::vector<std::string> lines;
    for (int j = 0; j < kJobs; ++j) {
      // The records share candidate and residue and differ in the host alone, host0 to host5. That
      // must be enough to make them six different records; if they were taken for one, five would
      // be missing at the end.
      const std::string line = Edited(a.records, [&](ResultRecord& r) { r.host = "host" + std::to_string(j); });
      WriteFile(dir + "/out" + std::to_string(j), line);
      // The newline is cut off because LinesOf returns its lines without one.
      lines.push_back(line.substr(0, line.size() - 1));
    }
    std::vector<Running> runs;
    // Twelve processes for six jobs: j = 1 and j = 7 both append out1. All are started before the
    // first is waited for, so that they overlap.
    for (int j = 0; j < 2 * kJobs; ++j) {
      runs.push_back(Start(Launch{.dir = dir,
                                  .args = {"--append-result", "results", "out" + std::to_string(j % kJobs)}}));
    }
    for (Running& r : runs) EXPECT_EQ(WaitForEnd(&r), 0) << ErrorsOf(r);
    std::vector<std::string> got = LinesOf(ReadFile(dir + "/results"));
    // The order in which the collectors get their turn is not fixed, so both lists are sorted.
    // Comparing them whole then finds a missing, a doubled and a mangled line alike.
    std::sort(got.begin(), got.end());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(got, lines);
  }
}

// A line the disk takes only in part is cut back off: the results file stays as it was,
// with no torn line, and the retry once there is room appends the record whole.
TEST(AppendResult, AFullDiskLeavesNoTornLine) {
  const SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << disk.why;
  const Job a = TestOf(10234, 64);
  // The records lie outside the small disk, so they can be written and read whatever its state,
  // and the append is what meets the lack of space.
  const std::string elsewhere = MakeScratchDir("append-full");
  WriteFile(elsewhere + "/out", a.records);
  // The file's last page has room for the line's start only.
  const std::string before = std::string(4096 - 100, 'x') + "\n";
  // 3996 characters and a newline make 3997 bytes, which leaves 99 in a page of 4096. The file
  // must be written before the disk is filled, since its page needs space as well.
  WriteFile(disk.dir + "/results", before);
  disk.Fill();
  const RunResult full = RunWithStreamsElsewhere(disk.dir, {"--append-result", "results", elsewhere + "/out"});
  EXPECT_EQ(full.status, ExitFileUnusable);
  EXPECT_EQ(full.err, "Cannot append to results: No space left on device.\n");
  EXPECT_EQ(ReadFile(disk.dir + "/results"), before);
  disk.Free();
  const RunResult room = RunWithStreamsElsewhere(disk.dir, {"--append-result", "results", elsewhere + "/out"});
  EXPECT_EQ(room.status, 0) << room.err;
  // The first attempt must leave no trace: no part of the line, and no extra newline between the
  // old content and the record.
  EXPECT_EQ(ReadFile(disk.dir + "/results"), before + Edited(a.records, [](ResultRecord&) {}));
}
