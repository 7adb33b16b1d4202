// Two results of one job compared, as a grid's validator asks: the final records of
// each record file, candidate by candidate, and whether they name the same candidates
// with the same outcomes and residues.
#pragma once

#include <string>
#include <vector>

#include "prp/result_record.h"

// The final records of a record file (a FIFO or device is not read): each candidate's
// last, in the order the candidates first appear. A job of several candidates holds
// one for each; a stop after a verdict leaves the verdict.
enum class FinalRecordRead {
  Found,
  Missing,     // no such file
  NotRegular,  // not a regular file: not read
  Unreadable,  // cannot be opened or read (error set)
  NoFinal,     // read, but no whole line of it is a final record
};
struct FinalRecords {
  FinalRecordRead outcome = FinalRecordRead::Missing;
  int error = 0;
  std::vector<ResultRecord> records;  // Found: at least one
};
FinalRecords ReadFinalRecords(const std::string& path);

// "b^m+1" of a record.
std::string RecordCandidate(const ResultRecord& r);

// What two final records disagree on, each a phrase naming the field and both values
// ("outcome: prime against composite"); empty when they agree. A failed error check is
// no result, so it agrees with nothing.
std::vector<std::string> ResultDifferences(const ResultRecord& a, const ResultRecord& b);
// The same for two files' final records, candidate by candidate in their order; a
// phrase of the candidates when they are not as many. With one candidate each, the
// phrases of ResultDifferences; with more, each prefixed by its candidate ("b^m+1: ").
std::vector<std::string> ResultDifferences(const std::vector<ResultRecord>& a,
                                           const std::vector<ResultRecord>& b);
