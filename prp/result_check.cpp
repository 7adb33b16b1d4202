/*
 * Decides whether a record file, with the proofs given for it, stands as a result. CheckResult
 * reads the final records, insists that each is a verdict, and hands the proofs one at a time to
 * CheckProof, which finds the matching record, verifies the proof and compares the two. The index
 * CheckProof returns lets CheckResult track which records are covered, so that duplicates and gaps
 * are both caught. Any failure ends the check at once with a CheckedResult that names the file and
 * the reason.
 */
#include "prp/result_check.h"

#include <cstring>

#include "prp/proof_file.h"
#include "prp/proof_verifier.h"
#include "prp/result_comparison.h"

namespace {

// Leaves records empty, so a failed check hands no results on. error stays 0 unless the caller has
// an errno to pass.
CheckedResult Failed(ResultCheck outcome, const std::string& file, const std::string& reason,
                     int error = 0) {
  CheckedResult c;
  c.outcome = outcome;
  c.file = file;
  c.reason = reason;
  c.error = error;
  return c;
}

// A final record that a test's verdict wrote: a prime without a residue, a composite
// with one. A proven prime's record stands on its certificate, which no job returns.
bool IsVerdict(const ResultRecord& r) {
  // CheckProof relies on this: past it, a record that is not Prime is Composite and has a residue
  // to compare.
  return (r.outcome == RecordOutcome::Prime && r.residue.empty()) ||
         (r.outcome == RecordOutcome::Composite && !r.residue.empty());
}

std::string VerdictWords(bool prime, const std::string& residue) {
  return prime ? std::string("a probable prime") : "composite (RES=" + residue + ")";
}

// The proof at path against its candidate's record among records; the index of that
// record in *index.
CheckedResult CheckProof(const std::string& path, const std::vector<ResultRecord>& records,
                         const PlanConfig& config, Console& console,
                         const std::atomic<int32_t>* stop, size_t* index) {
  ProofFile proof;
  std::string why;
  std::string sha3;
  int error = 0;
  // Only Read goes on. Unreadable is explained by the errno in error, Malformed by the text in
  // why.
  switch (ReadProofFile(path.c_str(), &proof, &why, &error, &sha3)) {
    case ProofRead::Read: break;
    case ProofRead::Unreadable:
      return Failed(ResultCheck::Unreadable, path, std::strerror(error), error);
    case ProofRead::Malformed:
      return Failed(ResultCheck::ProofInvalid, path, "the proof " + path + " is invalid: " + why);
  }
  const std::string number = std::to_string(proof.b) + "^" + std::to_string(proof.m) + "+1";
  *index = 0;
  // A candidate is identified by b and m together, and the first match wins. Running off the end
  // leaves *index at records.size(), which is no valid index, so that case must return before the
  // record is used.
  while (*index < records.size() &&
         (records[*index].b != proof.b || records[*index].m != proof.m)) {
    ++*index;
  }
  if (*index == records.size()) {
    return Failed(ResultCheck::Mismatch, path,
                  "the proof " + path + " is of " + number + ", of which the records hold no result");
  }
  const ResultRecord& r = records[*index];
  // The record names the proof it was written with; another proof of the same
  // verdict is no less a proof, but not the one this result returned.
  if (!r.proofSha3.empty() && r.proofSha3 != sha3) {
    // The digests are compared before VerifyProof runs, so a proof that is not the named one costs
    // no verification. A record without a digest accepts any proof of its candidate.
    return Failed(ResultCheck::Mismatch, path,
                  "the proof " + path + " is not the one the record of " + number +
                      " names: its SHA3-256 is " + sha3 + ", the record's " + r.proofSha3);
  }
  const ProofJudgement j = VerifyProof(proof, config, console, stop);
  switch (j.verdict) {
    case ProofVerdict::ProbablePrime:
    case ProofVerdict::Composite: {
      const bool prime = j.verdict == ProofVerdict::ProbablePrime;
      // A prime has no residue to compare. For a composite the residues must be equal as strings,
      // so a different spelling of the same number would count as a mismatch.
      const bool agrees = prime ? r.outcome == RecordOutcome::Prime
                                : r.outcome == RecordOutcome::Composite && r.residue == j.residue;
      if (!agrees) {
        return Failed(ResultCheck::Mismatch, path,
                      "the proof " + path + " establishes that " + number + " is " +
                          VerdictWords(prime, j.residue) + "; its record says " +
                          VerdictWords(r.outcome == RecordOutcome::Prime, r.residue));
      }
      // records stays empty here; CheckResult reads only the outcome of this value and builds the
      // final one itself.
      return CheckedResult{ResultCheck::Checked, path, 0, "", {}};
    }
    case ProofVerdict::Suspicious:
      // Counted as an invalid proof although its verification went through, because such a result
      // supports neither prime nor composite.
      return Failed(ResultCheck::ProofInvalid, path,
                    "the proof " + path + " verifies, but its result for " + number +
                        " is a root of unity of small order, no verdict");
    case ProofVerdict::Invalid:
      return Failed(ResultCheck::ProofInvalid, path, "the proof " + path + " is invalid: " + j.reason);
    // This and the next two cases say nothing against the proof itself: NoVerdict keeps them apart
    // from ProofInvalid, so a caller can tell an unfinished check from a failed one.
    case ProofVerdict::OutOfMemory:
      return Failed(ResultCheck::NoVerdict, path, "out of memory for the proof " + path);
    case ProofVerdict::Stopped:
      return Failed(ResultCheck::NoVerdict, path, "stopped verifying the proof " + path);
    case ProofVerdict::Unsure:
      return Failed(ResultCheck::NoVerdict, path,
                    "the proof " + path + " could not be verified here (" + j.reason + ")");
  }
  // Every case above returns, so this is reached only by a verdict value that none of them names.
  return Failed(ResultCheck::NoVerdict, path, "the proof " + path + " was not judged");
}

}  // namespace

CheckedResult CheckResult(const std::string& records, const std::vector<std::string>& proofs,
                          const PlanConfig& config, Console& console,
                          const std::atomic<int32_t>* stop) {
  const FinalRecords f = ReadFinalRecords(records);
  // Missing and NotRegular carry error 0, and only Unreadable has an errno for strerror.
  switch (f.outcome) {
    case FinalRecordRead::Found: break;
    case FinalRecordRead::Missing:
      return Failed(ResultCheck::Unreadable, records, "no such file");
    case FinalRecordRead::NotRegular:
      return Failed(ResultCheck::Unreadable, records, "it is not a regular file");
    case FinalRecordRead::Unreadable:
      return Failed(ResultCheck::Unreadable, records, std::strerror(f.error), f.error);
    case FinalRecordRead::NoFinal:
      return Failed(ResultCheck::NoResult, records, records + " holds no final record");
  }
  for (const ResultRecord& r : f.records) {
    if (!IsVerdict(r)) {
      return Failed(ResultCheck::NoResult, records,
                    "the record of " + RecordCandidate(r) + " in " + records + " is " +
                        RecordOutcomeName(r.outcome) + ", no verdict of a test");
    }
  }
  // Runs parallel to f.records: slot i holds the path of the proof accepted for record i, and is
  // empty until there is one.
  std::vector<std::string> proofOf(f.records.size());
  for (const std::string& path : proofs) {
    size_t index = 0;
    CheckedResult c = CheckProof(path, f.records, config, console, stop, &index);
    // CheckProof's failure already names the proof's path and the reason, so it is returned
    // unchanged, and later proofs are not read.
    if (c.outcome != ResultCheck::Checked) return c;
    // A second proof of one candidate is refused even when both verify.
    if (!proofOf[index].empty()) {
      return Failed(ResultCheck::Mismatch, path,
                    "the proofs " + proofOf[index] + " and " + path + " are both of " +
                        RecordCandidate(f.records[index]));
    }
    proofOf[index] = path;
  }
  // Without proofs the records are accepted on their own. With at least one, each record needs its
  // own: two records and a single proof leave one slot empty, which is a Mismatch reported against
  // the record file.
  if (!proofs.empty()) {
    for (size_t i = 0; i < f.records.size(); ++i) {
      if (proofOf[i].empty()) {
        return Failed(ResultCheck::Mismatch, records,
                      "no proof of " + RecordCandidate(f.records[i]) + " is given");
      }
    }
  }
  // The only path that fills records; reason stays empty and error 0.
  CheckedResult c;
  c.outcome = ResultCheck::Checked;
  c.file = records;
  c.records = f.records;
  return c;
}
