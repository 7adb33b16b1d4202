#include "prp/result_comparison.h"

#include <cstdint>

namespace {

std::string CandidateOf(const ResultRecord& r) {
  return std::to_string(r.b) + "^" + std::to_string(r.m) + "+1";
}

// A prime's record holds no residue.
std::string ResidueOf(const ResultRecord& r) { return r.residue.empty() ? "none" : r.residue; }

}  // namespace

FinalRecord ReadFinalRecord(const std::string& path) {
  FinalRecord f;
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
  f.outcome = FinalRecordRead::NoFinal;
  for (auto r = file.records.rbegin(); r != file.records.rend(); ++r) {
    if (IsFinalOutcome(r->outcome)) {
      f.outcome = FinalRecordRead::Found;
      f.record = *r;
      break;
    }
  }
  return f;
}

std::vector<std::string> ResultDifferences(const ResultRecord& a, const ResultRecord& b) {
  std::vector<std::string> d;
  if (a.b != b.b || a.m != b.m) d.push_back("candidate: " + CandidateOf(a) + " against " + CandidateOf(b));
  if (a.outcome != b.outcome) {
    d.push_back(std::string("outcome: ") + RecordOutcomeName(a.outcome) + " against " +
                RecordOutcomeName(b.outcome));
  } else if (a.outcome == RecordOutcome::CheckFailed) {
    d.push_back("outcome: check-failed in both, which is no result");
  }
  if (a.residue != b.residue) d.push_back("residue: " + ResidueOf(a) + " against " + ResidueOf(b));
  return d;
}
