/*
 * Reduces a record file to one final record per candidate and puts into phrases where two such
 * results differ. ReadFinalRecords takes the parsed lines from ReadRecordFile, and its lists are
 * what the vector form of ResultDifferences pairs up by index, handing each pair to the
 * single-record form. Because pairing goes by position, the same candidates in another order count
 * as differences.
 */
#include "prp/result_comparison.h"

#include <cstdint>
#include <map>
#include <utility>

namespace {

// A prime's record holds no residue.
std::string ResidueOf(const ResultRecord& r) { return r.residue.empty() ? "none" : r.residue; }

std::string CandidateList(const std::vector<ResultRecord>& records) {
  std::string list;
  for (const ResultRecord& r : records) list += (list.empty() ? "" : ", ") + RecordCandidate(r);
  return list.empty() ? "none" : list;
}

}  // namespace

std::string RecordCandidate(const ResultRecord& r) {
  return std::to_string(r.b) + "^" + std::to_string(r.m) + "+1";
}

FinalRecords ReadFinalRecords(const std::string& path) {
  FinalRecords f;
  const RecordFile file = ReadRecordFile(path);
  switch (file.outcome) {
    case RecordFileOutcome::Missing: f.outcome = FinalRecordRead::Missing; return f;
    case RecordFileOutcome::NotRegular: f.outcome = FinalRecordRead::NotRegular; return f;
    case RecordFileOutcome::Unreadable:
      f.outcome = FinalRecordRead::Unreadable;
      f.error = file.error;
      return f;
    case RecordFileOutcome::Read: break;
  }
  // Each candidate's place is that of its first record; its last final record fills it.
  std::vector<std::pair<const ResultRecord*, bool>> places;  // a record, and whether final
  std::map<std::pair<int32_t, uint32_t>, size_t> placeOf;
  for (const ResultRecord& r : file.records) {
    // try_emplace leaves an existing entry alone, so a candidate keeps its first index: for
    // candidates A, B, A the third record finds index 0 and fresh is false.
    const auto [at, fresh] = placeOf.try_emplace({r.b, r.m}, places.size());
    if (fresh) {
      places.emplace_back(&r, IsFinalOutcome(r.outcome));
    } else if (IsFinalOutcome(r.outcome)) {
      // A later stop never gets here, so it cannot displace a verdict. The stored pointers stay
      // valid because file.records is not changed after the read.
      places[at->second] = {&r, true};
    }
  }
  for (const auto& [record, final] : places) {
    // A candidate with nothing but stops held its place until now and is left out here.
    if (final) f.records.push_back(*record);
  }
  f.outcome = f.records.empty() ? FinalRecordRead::NoFinal : FinalRecordRead::Found;
  return f;
}

std::vector<std::string> ResultDifferences(const ResultRecord& a, const ResultRecord& b) {
  std::vector<std::string> d;
  if (a.b != b.b || a.m != b.m) {
    d.push_back("candidate: " + RecordCandidate(a) + " against " + RecordCandidate(b));
  }
  if (a.outcome != b.outcome) {
    d.push_back(std::string("outcome: ") + RecordOutcomeName(a.outcome) + " against " +
                RecordOutcomeName(b.outcome));
  } else if (a.outcome == RecordOutcome::CheckFailed) {
    d.push_back("outcome: check-failed in both, which is no result");
  }
  if (a.residue != b.residue) d.push_back("residue: " + ResidueOf(a) + " against " + ResidueOf(b));
  return d;
}

std::vector<std::string> ResultDifferences(const std::vector<ResultRecord>& a,
                                           const std::vector<ResultRecord>& b) {
  // With unequal counts an index no longer pairs like with like, so one phrase listing both sides
  // replaces the field comparison.
  if (a.size() != b.size()) {
    return {"candidates: " + CandidateList(a) + " against " + CandidateList(b)};
  }
  if (a.size() == 1) return ResultDifferences(a[0], b[0]);
  std::vector<std::string> d;
  for (size_t i = 0; i < a.size(); ++i) {
    for (const std::string& phrase : ResultDifferences(a[i], b[i])) {
      d.push_back(RecordCandidate(a[i]) + ": " + phrase);
    }
  }
  return d;
}
