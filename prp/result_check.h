// A job's result checked alone, as a grid takes one that no second result confirms or
// collects one into its results: the final records of its record file, each a verdict
// of a test, and the proofs beside them, each verified on the engine and naming the
// verdict of its candidate's record.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/plan.h"
#include "platform/console.h"
#include "prp/result_record.h"

enum class ResultCheck {
  Checked,
  Unreadable,    // a file cannot be read (file; error 0: no such file or not a regular one)
  NoResult,      // no final record, or one that is no verdict (a guard stop, a failed check)
  ProofInvalid,  // a proof is malformed, fails, or its result is of small order
  Mismatch,      // the proofs and the records name different results
  NoVerdict,     // a proof could not be judged here: a stop, no memory, the engine's check
};
struct CheckedResult {
  ResultCheck outcome = ResultCheck::NoResult;
  std::string file;    // the file the outcome is about
  int error = 0;       // Unreadable: the errno, 0 for no such file or not a regular one
  std::string reason;  // all but Checked: what fails, a phrase without a full stop
  std::vector<ResultRecord> records;  // Checked: the final records, in the file's order
};

// The record file's final records (prp/result_comparison.h), each a prime or composite
// verdict; with proofs, every candidate has exactly one, and each proof verifies to the
// prime or the residue of its candidate's record, which names its SHA3-256 when it names
// one. The records are checked before any proof runs, the proofs in their order; the
// first failure is the outcome. stop: read between the verifier's steps.
CheckedResult CheckResult(const std::string& records, const std::vector<std::string>& proofs,
                          const PlanConfig& config, Console& console,
                          const std::atomic<int32_t>* stop);
