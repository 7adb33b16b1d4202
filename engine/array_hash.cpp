/*
 * Chains the rows through one Hasher, in order.
 */
#include "engine/array_hash.h"

uint64_t ArrayHash(const double* array, Layout layout) {
  Hasher hasher;
  for (uint32_t k = 0; k < layout.rowCount; ++k) {
    // Steps over the four spare elements ending each row.
    hasher.Bytes(array + 2 * size_t{k} * (layout.rowLength + 4), size_t{layout.rowLength} * 16);
  }
  return hasher.Final();
}
