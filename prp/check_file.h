// The product check's state in a file of its own beside the checkpoint, "pervane.check"
// (kCheckFile), binary, little-endian:
//   offset  0  "PVXCHECK"                offset 32  the verified state V
//   offset  8  version 1                 offset 36  the boundary state of d
//   offset 12  b                         offset 40  the checkpoint's state s
//   offset 16  m                         offset 44  checks passed
//   offset 20  rowLength                 offset 48  rollbacks
//   offset 24  rowCount                  offset 52  largest product error (float bits)
//   offset 28  the block length L        offset 56  hash of the checkpoint's array
//   offset 64  the first step the check covers (version 2; in version 1 files, which
//              end their header here, the top step)
//   offset 68  0
//   offset 72  the chain's error figures at the checkpoint's state (version 3): the
//              two lanes' normErr (doubles), maxErr (float bits), 0
//   offset 96  the same at V (version 3)
//   offset 120 u0, the value at V, then d: m balanced digits each, 32-bit signed
//   (offset 64 in version 1, 72 in version 2), then a 64-bit hash of every byte
//   before it.
// Digits, not the arrays: half the bytes at every save, and weighted again on reading
// into the arrays a normalisation leaves.
// It is replaced whole before every checkpoint save, naming the state the checkpoint
// is about to hold; the checkpoint is written only when it was. A checkpoint the file
// does not name (a crash between the two, a save of the checkpoint that failed) is
// not trusted: the test goes back to the file's verified state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/array_hash.h"
#include "engine/plan.h"
#include "prp/file_write.h"

struct CheckRecord {
  uint32_t blockLength = 0;
  uint32_t verified = 0;   // V, a block boundary
  uint32_t boundary = 0;   // the last boundary whose value d has taken
  uint32_t state = 0;      // the checkpoint's stored step
  uint32_t passed = 0;
  uint32_t rollbacks = 0;
  float largestError = 0.0f;
  uint64_t arrayHash = 0;  // ArrayHash of the checkpoint's array (engine/array_hash.h)
  // The first step the check covers: the top step when it has run since the seed;
  // the steps above it were done unchecked.
  uint32_t checkedFrom = 0;
  // The chain's error figures over the whole run at the checkpoint's state and at V,
  // so that a resumed test reports the run's figure, not its last stretch's. Zero,
  // and figures false, in files of versions 1 and 2.
  bool figures = false;
  ErrorFigures chain;
  ErrorFigures chainAtV;
};

// The hash a check file ends with: of its header, then of its digits.
uint64_t CheckFileHash(const void* header, size_t headerBytes, const void* digits,
                       size_t digitBytes);

// Replaces name whole (temporary, flush, rename) with the record and the numbers of
// u0 and d, normalised numbers of the plan of b^m+1. scratch: room for 2m digits, so
// that a save needs no memory of its own (nullptr: it takes its own).
FileWrite SaveCheckFile(const char* name, const Plan& plan, int32_t b,
                        const CheckRecord& record, const Number& u0, const Number& d,
                        int32_t* scratch = nullptr);

// What a reader found under the name.
enum class CheckFileLoad {
  Loaded,    // record, u0 and d hold the file's state
  Missing,   // no file of that name
  Unusable,  // not a whole, intact check file of this candidate, layout and block length
};
// Reads name into record, u0 and d (numbers of the plan); a file of version 1 counts as
// checked from top, one of versions 1 and 2 has no error figures. Loaded only for a whole check file of b^m+1 in the plan's layout
// with this block length, its hash intact, its states in order and its digits
// balanced, neither number 0 (u0 and d may be written even when it is not), its
// error figures within 0 ... 0.5, those at V at most those at the checkpoint. Never
// blocks on a name that is no regular file (Unusable). scratch as for a save.
CheckFileLoad LoadCheckFile(const char* name, Plan& plan, int32_t b, uint32_t blockLength,
                            uint32_t top, CheckRecord* record, Number& u0, Number& d,
                            int32_t* scratch = nullptr);
