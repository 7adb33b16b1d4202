// A candidate's state in its subfolder, through the library, as the search, the summary
// and --search-done read it: from its records, its checkpoint, whether a test ran there
// and the test's own rule for what it refuses, never from the words of its messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "search/candidate_folder.h"
#include "search/candidate_state.h"
#include "prp/result_record.h"
#include "tests/support/files.h"

namespace {

std::string Record(int32_t b, uint32_t m, RecordOutcome outcome) {
  const char* residue = outcome == RecordOutcome::Composite ? "e99e17786d3bacc2" : nullptr;
  return FormatRecord(MakeRecord(b, m, outcome, residue, 0.125, 1, RecordContext{.steps = 9},
                                 1798070400));
}

TEST(CandidateState, FromRecordsCheckpointAndTheTestsRule) {
  struct Case {
    const char* what;
    int32_t b;
    uint32_t m;
    std::vector<std::pair<std::string, std::string>> files;  // of the subfolder; none: no folder
    CandidateState state;
    std::string refusal;
  };
  const std::string odd = "Cannot test.  b is odd, thus b^m+1 is odd.";
  const std::string power = "Cannot test 8^64+1.  b is a power of 2: every such number passes "
                            "this base-2 test, prime or not.";
  const Case kCases[] = {
      {"no subfolder", 10234, 64, {}, CandidateState::Untested, ""},
      {"a final record", 10234, 64, {{"pervane.jsonl", Record(10234, 64, RecordOutcome::Composite)}},
       CandidateState::Done, ""},
      {"another candidate's final record", 10234, 64,
       {{"pervane.jsonl", Record(10236, 64, RecordOutcome::Composite)}}, CandidateState::Untested,
       ""},
      {"a stopped record", 10234, 64, {{"pervane.jsonl", Record(10234, 64, RecordOutcome::Stopped)}},
       CandidateState::Stopped, ""},
      {"a checkpoint", 10234, 64, {{"pervane.ckpt", "state"}}, CandidateState::Stopped, ""},
      {"a check-failed record, a later test under way", 10234, 64,
       {{"pervane.jsonl", Record(10234, 64, RecordOutcome::CheckFailed) +
                              Record(10234, 64, RecordOutcome::Stopped)}},
       CandidateState::Stopped, ""},
      // Refused: a test ran (its error stream is there) and left nothing, and the rule
      // refuses the candidate; what the stream says does not count.
      {"b odd, its error stream empty", 3, 1024, {{"pervane.err", ""}}, CandidateState::Refused,
       odd},
      {"b a power of 2, its error stream of other words", 8, 64,
       {{"pervane.err", "something else\n"}}, CandidateState::Refused, power},
      {"b odd, no test run there", 3, 1024, {{"pervane.out", ""}}, CandidateState::Untested, ""},
      {"b odd, a stopped record", 3, 1024, {{"pervane.err", odd + "\n"},
                                            {"pervane.jsonl", Record(3, 1024, RecordOutcome::Stopped)}},
       CandidateState::Stopped, ""},
      {"a candidate the test takes, 'Cannot test' in its error stream", 10234, 64,
       {{"pervane.err", "Cannot test 10234^64+1.  Out of memory for the plan.\n"}},
       CandidateState::Untested, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("candidate-state");
    if (!c.files.empty()) {
      const std::string sub = dir + "/" + CandidateFolderName(c.b, c.m);
      ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
      for (const auto& [name, bytes] : c.files) WriteFile(sub + "/" + name, bytes);
    }
    const CandidateStatus s = ReadCandidateStatus(dir, c.b, c.m);
    EXPECT_EQ(static_cast<int>(s.state), static_cast<int>(c.state));
    if (c.state == CandidateState::Refused) {
      EXPECT_EQ(s.refusal, c.refusal);
    }
  }
  // A file in the subfolder's place.
  const std::string dir = MakeScratchDir("candidate-state");
  WriteFile(dir + "/3_1024", "");
  EXPECT_EQ(static_cast<int>(ReadCandidateStatus(dir, 3, 1024).state),
            static_cast<int>(CandidateState::Unusable));
}

}  // namespace
