// "--compare A B" as a grid's validator runs it: record files the program wrote, and the
// torn, foreign and differing ones a volunteer's machine may return.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "prp/prp.h"
#include "prp/result_record.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/record_edit.h"
#include "tests/support/text.h"

namespace {

// The record file a test of b^m+1 leaves in a folder of its own.
std::string RecordsOfTest(uint32_t b, uint32_t m) {
  const std::string dir = MakeScratchDir("compare-run");
  const std::string candidate = std::to_string(b) + "^" + std::to_string(m) + "+1";
  const RunResult r = RunProgram(dir, {"-q", candidate});
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
  // stand in a function that returns a string. A failed run is reported here and the caller goes
  // on with whatever was read.
  EXPECT_EQ(r.status, 0) << r.err;
  return ReadFile(dir + "/" + kRecordFile);
}

}  // namespace

// Builds all record texts once, from four program runs and three edits of the first, then gives
// each pair to a fresh "--compare" run and checks the exit status and both streams.
TEST(Compare, StatusAndWordsForEachPairOfResults) {
  std::string residue;
  // The expected residue comes from GMP, not from the program's record, so the agreeing cases also
  // check the number the program wrote.
  ASSERT_FALSE(GmpPrp(10234, 64, &residue));
  const std::string composite = RecordsOfTest(10234, 64);
  // A second run of the same candidate, so that "two runs" compares separately written records and
  // not one text with itself.
  const std::string again = RecordsOfTest(10234, 64);
  const std::string other = RecordsOfTest(10236, 64);
  const std::string prime = RecordsOfTest(2485064, 4096);
  // A stop carries no residue. Placed after a verdict it must not hide that verdict; alone it
  // counts as no final record.
  const std::string stopped = Edited(composite, [](ResultRecord& r) {
    r.outcome = RecordOutcome::Stopped;
    r.residue.clear();
  });
  // Only the residue changes, so the report may name no other difference.
  const std::string otherResidue =
      Edited(composite, [](ResultRecord& r) { r.residue = "0123456789ABCDEF"; });
  // The residue stays, so both sides of the check-failed case are byte for byte equal and must
  // still be refused as a result.
  const std::string checkFailed = Edited(composite, [](ResultRecord& r) {
    r.outcome = RecordOutcome::CheckFailed;
  });
  const std::string agree = "The results agree: 10234^64+1, composite (RES=" + residue + ").\n";

  struct Case {
    const char* name;
    // An empty string is not the same as "-": it creates a file of zero bytes, which is found but
    // holds no final record.
    std::string a, b;  // the files' bytes; "-" : no such file, "/": a folder
    int status;
    std::string out, err;  // a line each must hold; empty: the stream is empty
  };
  // Where an expected line breaks off, as after "(RES=", the residue of 10236^64+1 would follow,
  // for which no GMP value is computed here. In "the last final record counts", A holds
  // 0123456789ABCDEF first and the true residue second for one candidate; taking the first would
  // report a difference instead of agreement.
  const std::vector<Case> cases = {
      // the same result
      {"two runs", composite, again, ExitOk, agree, ""},
      {"a stop after the verdict", composite, composite + stopped, ExitOk, agree, ""},
      {"the last final record counts", otherResidue + composite, again, ExitOk, agree, ""},
      {"prime", prime, prime, ExitOk, "The results agree: 2485064^4096+1, prime.\n", ""},
      // results that differ
      {"residue", composite, otherResidue, ExitResultsDiffer,
       "The results differ: residue: " + residue + " against 0123456789ABCDEF.\n", ""},
      {"candidate", composite, other, ExitResultsDiffer,
       "The results differ: candidate: 10234^64+1 against 10236^64+1; residue: ", ""},
      {"outcome", prime, Edited(prime, [](ResultRecord& r) { r.outcome = RecordOutcome::Composite; r.residue = "0000000000000002"; }),
       ExitResultsDiffer,
       "The results differ: outcome: prime against composite; residue: none against 0000000000000002.\n", ""},
      {"a failed check agrees with nothing", checkFailed, checkFailed, ExitResultsDiffer,
       "The results differ: outcome: check-failed in both, which is no result.\n", ""},
      // a job of several candidates: every candidate's result counts, not the last alone
      {"a job of two", composite + other, again + other, ExitOk,
       "The results agree: 10234^64+1, composite (RES=" + residue + "); 10236^64+1, composite (RES=", ""},
      {"a job of two, the first differing", composite + other, otherResidue + other, ExitResultsDiffer,
       "The results differ: 10234^64+1: residue: " + residue + " against 0123456789ABCDEF.\n", ""},
      {"a job of two against one", composite + other, again, ExitResultsDiffer,
       "The results differ: candidates: 10234^64+1, 10236^64+1 against 10234^64+1.\n", ""},
      // results that cannot be read
      {"missing", composite, "-", ExitResultsUnreadable, "", "Cannot read the result B: no such file.\n"},
      {"a folder", "/", composite, ExitResultsUnreadable, "",
       "Cannot read the result A: it is not a regular file.\n"},
      {"only a stop", stopped, composite, ExitResultsUnreadable, "", "The result A holds no final record.\n"},
      {"torn", composite, composite.substr(0, composite.size() / 2), ExitResultsUnreadable, "",
       "The result B holds no final record.\n"},
      {"foreign", "{\"outcome\": \"composite\", \"residue\": \"" + residue + "\"}\n", composite,
       ExitResultsUnreadable, "", "The result A holds no final record.\n"},
      {"another program's output", "10234^64+1 is composite, RES " + residue + "\n", composite,
       ExitResultsUnreadable, "", "The result A holds no final record.\n"},
      {"empty, both said", "", "", ExitResultsUnreadable, "",
       "The result A holds no final record.\nThe result B holds no final record.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps an A or B of an earlier case from standing in for a file
    // that should be missing.
    const std::string dir = MakeScratchDir("compare");
    for (const auto& [name, bytes] : {std::pair{"A", c.a}, std::pair{"B", c.b}}) {
      if (bytes == "/") {
        ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0);
      } else if (bytes != "-") {
        WriteFile(dir + "/" + name, bytes);
      }
    }
    const RunResult r = RunProgram(dir, {"--compare", "A", "B"});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // An empty expectation is strict: a verdict must leave stderr empty, and an unreadable result
    // must leave stdout empty.
    if (c.out.empty()) EXPECT_EQ(r.out, "");
    else EXPECT_TRUE(Contains(r.out, c.out)) << r.out;
    if (c.err.empty()) EXPECT_EQ(r.err, "");
    else EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
  }
}

// Tries none, one and three operands. A and B do not exist, so the exact match on stderr also
// shows that the count is refused before a missing file is reported.
TEST(Compare, WithoutTwoResultsItSaysHowAndChangesNothing) {
  const std::string dir = MakeScratchDir("compare-usage");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--compare"}, {"--compare", "A"}, {"--compare", "A", "B", "C"}}) {
    const RunResult r = RunProgram(dir, args);
    EXPECT_EQ(r.status, ExitResultsUnreadable);
    EXPECT_EQ(r.err, "Usage: pervanex --compare RESULT RESULT\n");
  }
  // The three runs share one folder, so this single look at the end covers them all: none may
  // leave a file behind.
  EXPECT_TRUE(NamesIn(dir).empty());
}
