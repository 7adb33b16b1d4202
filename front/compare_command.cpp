// "--compare A B": whether two results of one job agree, for a grid's validator. The
// records are judged by prp/result_comparison.h; here they become words and a status.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/front.h"
#include "prp/prp.h"
#include "prp/result_comparison.h"

std::string ResultWords(const ResultRecord& r) {
  std::string words = RecordCandidate(r) + ", " + RecordOutcomeName(r.outcome);
  if (!r.residue.empty()) words += " (RES=" + r.residue + ")";
  return words;
}

namespace {

// The final records of name, or false after its reason on stderr.
bool ReadResult(const char* name, std::vector<ResultRecord>* records) {
  const FinalRecords f = ReadFinalRecords(name);
  switch (f.outcome) {
    case FinalRecordRead::Found: *records = f.records; return true;
    case FinalRecordRead::Missing:
      std::fprintf(stderr, "Cannot read the result %s: no such file.\n", name);
      return false;
    case FinalRecordRead::NotRegular:
      std::fprintf(stderr, "Cannot read the result %s: it is not a regular file.\n", name);
      return false;
    case FinalRecordRead::Unreadable:
      std::fprintf(stderr, "Cannot read the result %s: %s.\n", name, std::strerror(f.error));
      return false;
    case FinalRecordRead::NoFinal:
      std::fprintf(stderr, "The result %s holds no final record.\n", name);
      return false;
  }
  return false;
}

}  // namespace

int RunCompareCommand(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "Usage: pervanex --compare RESULT RESULT\n");
    return ExitBadExpression;
  }
  std::vector<ResultRecord> a;
  std::vector<ResultRecord> b;
  // Both are read, so that both reasons are said.
  const bool readA = ReadResult(argv[2], &a);
  const bool readB = ReadResult(argv[3], &b);
  if (!readA || !readB) return ExitResultsUnreadable;
  const std::vector<std::string> differences = ResultDifferences(a, b);
  if (!differences.empty()) {
    std::string line = "The results differ: ";
    for (size_t i = 0; i < differences.size(); ++i) line += (i == 0 ? "" : "; ") + differences[i];
    std::printf("%s.\n", line.c_str());
    return ExitResultsDiffer;
  }
  std::string line = "The results agree: ";
  for (size_t i = 0; i < a.size(); ++i) line += (i == 0 ? "" : "; ") + ResultWords(a[i]);
  std::printf("%s.\n", line.c_str());
  return ExitOk;
}
