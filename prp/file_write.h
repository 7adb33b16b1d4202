// What a write of a file did, as every write of prp/ that can fail returns it.
#pragma once

enum class WriteOutcome {
  Written,  // the whole content reached the disk
  Failed,   // it did not; error tells why
};

struct FileWrite {
  WriteOutcome outcome = WriteOutcome::Written;
  int error = 0;  // Failed: the errno of the call that failed
  bool written() const { return outcome == WriteOutcome::Written; }
};

inline FileWrite WriteFailed(int error) { return FileWrite{WriteOutcome::Failed, error}; }
