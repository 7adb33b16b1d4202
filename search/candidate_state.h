// The state of a candidate in the search folder, read from its subfolder's files: its
// records, its checkpoint, whether a test ran there, and the test's own rule for what
// it refuses; never from the words of the test's messages. The search, the summary,
// the task list and --search-done read it alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "prp/result_record.h"
#include "search/search_list.h"

enum class CandidateState {
  Untested,  // no subfolder, or nothing in it yet
  Stopped,   // a checkpoint or a "stopped" record, no final record
  Refused,   // a test ran (its error stream is there) and left no record, and the
             // test's rule refuses the candidate (CandidateRefusal)
  Done,      // a final record; a check-failed one is superseded by any record after it
  Unusable,  // its subfolder's name is taken by a file, a symbolic link or the like:
             // never followed, nothing read or written there
};
struct CandidateStatus {
  CandidateState state = CandidateState::Untested;
  ResultRecord final;                 // Done: its (last) final record
  std::vector<ResultRecord> records;  // every whole record of the subfolder, in order
  std::string refusal;                // Refused: the line the test refuses it with
};
// What cannot be read of the subfolder's record file or error stream is said on stderr,
// naming the file.
CandidateStatus ReadCandidateStatus(const std::string& searchFolder, int32_t b, uint32_t m);

// A probable prime whose primality proof a search that proves its primes still runs.
inline bool AwaitsProof(const CandidateStatus& s, bool prove) {
  return prove && s.state == CandidateState::Done && s.final.outcome == RecordOutcome::Prime;
}
// Done as far as a search goes: a check-failed candidate is tested again, from the
// checkpoint its failed test kept; with prove, a probable prime is proven.
inline bool DoneForASearch(const CandidateStatus& s, bool prove) {
  return s.state == CandidateState::Done && s.final.outcome != RecordOutcome::CheckFailed &&
         !AwaitsProof(s, prove);
}
// The candidates of the list a search still tests or proves, in list order; *done: the
// others.
std::vector<SearchCandidate> PendingCandidates(const std::string& searchFolder,
                                               const SearchList& list, bool prove,
                                               uint32_t* done);
