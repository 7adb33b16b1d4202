// Two results of one job compared, as a grid's validator asks: the last final record of
// each record file, and whether they name the same candidate with the same outcome and
// residue.
#pragma once

#include <string>
#include <vector>

#include "prp/result_record.h"

// The last final record of a record file (a FIFO or device is not read).
enum class FinalRecordRead {
  Found,
  Missing,     // no such file
  NotRegular,  // not a regular file: not read
  Unreadable,  // cannot be opened or read (error set)
  NoFinal,     // read, but no whole line of it is a final record
};
struct FinalRecord {
  FinalRecordRead outcome = FinalRecordRead::Missing;
  int error = 0;
  ResultRecord record;
};
FinalRecord ReadFinalRecord(const std::string& path);

// What two final records disagree on, each a phrase naming the field and both values
// ("outcome: prime against composite"); empty when they agree. A failed error check is
// no result, so it agrees with nothing.
std::vector<std::string> ResultDifferences(const ResultRecord& a, const ResultRecord& b);
