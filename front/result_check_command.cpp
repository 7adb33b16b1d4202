// "--check-result RECORDS [PROOF...]" and "--append-result RESULTS RECORDS [PROOF...]": a
// job's result judged alone (prp/result_check.h), as a grid's validator takes one that no
// second result confirms, and collected once into a results file
// (prp/result_collection.h), as the grid keeps what it found.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/front.h"
#include "platform/stdio_console.h"
#include "prp/prp.h"
#include "prp/result_check.h"
#include "prp/result_collection.h"

namespace {

// The check of records and proofs, its failure on stderr: the records when checked.
bool Check(const char* records, char** proofs, int proofCount, const EngineChoice& choice,
           CheckedResult* result, int* status) {
  const std::vector<std::string> proofNames(proofs, proofs + proofCount);
  const PlanConfig config = PlanConfigOf(choice);
  // A ^C asks the verifier for a stop between steps.
  testInProgress = kWorkWithoutCheckpoint;
  StdioConsole console;
  *result = CheckResult(records, proofNames, config, console, &stopRequested);
  testInProgress = 0;
  switch (result->outcome) {
    case ResultCheck::Checked: return true;
    case ResultCheck::Unreadable:
      std::fprintf(stderr, "Cannot read %s: %s.\n", result->file.c_str(), result->reason.c_str());
      *status = ExitFileUnusable;
      return false;
    case ResultCheck::NoVerdict:
      std::fprintf(stderr, "The result %s is not judged: %s.\n", records, result->reason.c_str());
      *status = ExitProofNoVerdict;
      return false;
    case ResultCheck::NoResult:
    case ResultCheck::ProofInvalid:
    case ResultCheck::Mismatch: break;
  }
  std::fprintf(stderr, "The result %s is not checked: %s.\n", records, result->reason.c_str());
  *status = ExitResultNotChecked;
  return false;
}

std::string Listed(const std::vector<ResultRecord>& records) {
  std::string words;
  for (const ResultRecord& r : records) words += (words.empty() ? "" : "; ") + ResultWords(r);
  return words;
}

}  // namespace

int RunCheckResultCommand(int argc, char** argv, const EngineChoice& choice) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: pervanex --check-result RECORDS [PROOF...]\n");
    return ExitBadExpression;
  }
  CheckedResult result;
  int status = ExitOk;
  if (!Check(argv[2], argv + 3, argc - 3, choice, &result, &status)) return status;
  std::printf("The result %s is checked: %s%s.\n", argv[2], Listed(result.records).c_str(),
              argc > 3 ? (argc > 4 ? ", the proofs verify" : ", the proof verifies") : "");
  return ExitOk;
}

int RunAppendResultCommand(int argc, char** argv, const EngineChoice& choice) {
  if (argc < 4) {
    std::fprintf(stderr, "Usage: pervanex --append-result RESULTS RECORDS [PROOF...]\n");
    return ExitBadExpression;
  }
  const char* results = argv[2];
  CheckedResult result;
  int status = ExitOk;
  if (!Check(argv[3], argv + 4, argc - 4, choice, &result, &status)) return status;
  const Collected c = AppendRecordsOnce(results, result.records);
  const std::string words = Listed(result.records);
  switch (c.outcome) {
    case Collection::Appended:
      std::printf("Appended to %s: %s.\n", results, words.c_str());
      return ExitOk;
    case Collection::AlreadyThere:
      std::printf("Already in %s: %s.\n", results, words.c_str());
      return ExitOk;
    case Collection::NotRegular:
      std::fprintf(stderr, "Cannot append to %s: it is not a regular file.\n", results);
      return ExitFileUnusable;
    case Collection::Failed: break;
  }
  std::fprintf(stderr, "Cannot append to %s: %s.\n", results, std::strerror(c.error));
  return ExitFileUnusable;
}
