// The summary of a search folder: counts of its candidates by state, the probable
// primes, and one final record per candidate gathered into one file (and as CSV).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/search_list.h"

// The search folder's file of the gathered records.
inline constexpr char kGatheredRecords[] = "results.jsonl";

// The statuses of --search and --summary besides prp/prp.h's ExitOk (every candidate
// has its verdict), ExitFileUnusable, ExitBadExpression, ExitCheckFailed and
// ExitInstanceRunning; none is a status of prp/prp.h or search/slurm_tasks.h.
inline constexpr int kSearchSomeFailed = 13;    // refused, guard, check failed, unusable
inline constexpr int kSearchStoppedEarly = 14;  // stopped, or candidates still untested
inline constexpr int kNotASearchFolder = 15;    // --summary: nothing read, nothing written

struct SearchSummary {
  // The folder holds a search: its kSearchFile or a candidate's subfolder. When it
  // does not, nothing else is filled and nothing is written.
  bool searchFolder = false;
  uint32_t candidates = 0;
  uint32_t primes = 0;
  uint32_t composites = 0;
  uint32_t guard = 0;
  uint32_t checkFailed = 0;
  uint32_t stopped = 0;
  uint32_t refused = 0;
  uint32_t unusable = 0;
  uint32_t untested = 0;
  double seconds = 0;  // of the final records' tests
  // Verdicts whose record names a proof: the file in the subfolder with the record's
  // SHA3-256 (it verified itself before the record), or missing or changed since.
  uint32_t proofs = 0;
  uint32_t proofsAmiss = 0;
  std::vector<std::string> primeTexts;
  // Primes whose final record is a primality proof's ("proven-prime"), apart.
  std::vector<std::string> provenTexts;
  // The gathered records: one JSON line per candidate with a final record or refused,
  // m by m, and the same as CSV (a header row, RFC 4180).
  std::string records;
  std::string csv;
  bool gathered = false;  // kGatheredRecords written
};
// The search's list as the caller read it, or nullptr: the one kSearchFile names, read
// again when it is still a regular file.
struct KnownList {
  std::string path;
  const SearchList* list = nullptr;
};
// The counts of the list's candidates and of every name of the search folder that names
// a candidate's subfolder, whatever takes the name, m by m; a candidate's final record
// (its refusal, for a refused one) with its list line gathered into kGatheredRecords,
// replaced whole.
SearchSummary SummarizeSearch(const std::string& searchFolder, const KnownList* known);
// The summary's lines, as --summary and the end of --search print them.
std::string FormatSummary(const SearchSummary& s);
// The status the summary's counts give: kSearchStoppedEarly while candidates are left,
// else kSearchSomeFailed for a failure, else ExitOk.
int SummaryStatus(const SearchSummary& s);

// --summary: the lines on stdout and the gathered file; with csv, the CSV on stdout and
// the lines on stderr. The exit status: SummaryStatus, kNotASearchFolder (after a
// message, nothing written) or ExitFileUnusable.
int RunSummary(const std::string& searchFolder, bool csv);
