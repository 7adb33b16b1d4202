// The summary of a search folder: counts of its candidates by state, the probable
// primes, and every record of every subfolder gathered into one file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The search folder's file of the gathered records.
inline constexpr char kGatheredRecords[] = "results.jsonl";

struct SearchSummary {
  uint32_t candidates = 0;
  uint32_t primes = 0;
  uint32_t composites = 0;
  uint32_t guard = 0;
  uint32_t checkFailed = 0;
  uint32_t stopped = 0;
  uint32_t refused = 0;
  uint32_t unusable = 0;
  uint32_t untested = 0;
  int64_t seconds = 0;  // of the final records' tests
  // Verdicts whose record names a proof: the file in the subfolder with the record's
  // SHA3-256 (it verified itself before the record), or missing or changed since.
  uint32_t proofs = 0;
  uint32_t proofsAmiss = 0;
  std::vector<std::string> primeTexts;
  // Primes whose final record is a primality proof's ("proven-prime"), apart.
  std::vector<std::string> provenTexts;
  bool gathered = false;  // kGatheredRecords written
};
// The counts of every name of the search folder that names a candidate's subfolder,
// whatever takes the name, m by m; every record of those subfolders gathered into
// kGatheredRecords, replaced whole.
SearchSummary SummarizeSearch(const std::string& searchFolder);
// The summary's lines, as --summary and the end of --search print them.
std::string FormatSummary(const SearchSummary& s);

// --summary: the lines on stdout and the gathered file; the exit status.
int RunSummary(const std::string& searchFolder);
