// The product check's state in a file of its own beside the checkpoint, "pervane.check"
// (kCheckFile), binary, little-endian:
//   offset  0  "PVXCHECK"                offset 32  the verified state V
//   offset  8  version 1                 offset 36  the boundary state of d
//   offset 12  b                         offset 40  the checkpoint's state s
//   offset 16  m                         offset 44  checks passed
//   offset 20  rowLength                 offset 48  rollbacks
//   offset 24  rowCount                  offset 52  largest product error (float bits)
//   offset 28  the block length L        offset 56  hash of the checkpoint's array
//   offset 64  u0, the value at V, then d: m balanced digits each, 32-bit signed
//   then a 64-bit hash of every byte before it.
// Digits, not the arrays: half the bytes at every save, and weighted again on reading
// into the arrays a normalisation leaves.
// It is replaced whole after every checkpoint save that worked, so that it names the
// state the checkpoint holds; one that does not is not used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "engine/plan.h"

struct CheckRecord {
  uint32_t blockLength = 0;
  uint32_t verified = 0;   // V, a block boundary
  uint32_t boundary = 0;   // the last boundary whose value d has taken
  uint32_t state = 0;      // the checkpoint's stored step
  uint32_t passed = 0;
  uint32_t rollbacks = 0;
  float largestError = 0.0f;
  uint64_t arrayHash = 0;  // ArrayHash of the checkpoint's array
};

// A 64-bit hash of the elements of an array (the rows, not their spare elements).
uint64_t ArrayHash(const double* array, Layout layout);

// Replaces name whole (temporary, flush, rename) with the record and the numbers of
// u0 and d, normalised arrays of the plan of b^m+1; false (errno set) when it could not.
bool SaveCheckFile(const char* name, const Plan& plan, int32_t b, const CheckRecord& record,
                   const double* u0, const double* d);

// Reads name into record, u0 and d (arrays of the plan); false when it is missing or is
// not a whole check file of b^m+1 in the plan's layout with this block length, its hash
// intact, its states in order and its digits balanced, neither number 0 (u0 and d may
// be written even then).
bool LoadCheckFile(const char* name, const Plan& plan, int32_t b, uint32_t blockLength,
                   CheckRecord* record, double* u0, double* d);
