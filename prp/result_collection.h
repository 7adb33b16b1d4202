// A results file that gathers the checked records of many jobs, written by one or more
// collectors at once and retried after a crash: a record goes in once, as a whole line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "prp/result_record.h"

enum class Collection {
  Appended,      // the records not there yet are on disk now
  AlreadyThere,  // every record was there: nothing written
  NotRegular,    // the name is a folder, a FIFO, a device: nothing written
  Failed,        // it could not be opened, locked, read or written (error): as it was
};
struct Collected {
  Collection outcome = Collection::Failed;
  int error = 0;
  size_t appended = 0;  // records written
};

// A record is there when its line, as FormatRecord writes it, is a whole line of the
// last kMaxCollectedBytes of the file: a retry comes right after its first try.
inline constexpr uint64_t kMaxCollectedBytes = 64 * 1024 * 1024;

// Appends to the file at path (made when missing) the lines of records not there yet,
// under an exclusive lock on the file, in one write on a line of their own, synced to
// disk; a write that fails is cut back off, so that no torn line stays.
Collected AppendRecordsOnce(const std::string& path, const std::vector<ResultRecord>& records);
