/*
 * Gives a HostArray fresh memory, freeing any block it held once allocation succeeds.
 */
#include "engine/host_array.h"

Allocation HostArray::Make(size_t bytes, HostArray* array) {
  double* p = static_cast<double*>(AlignedAlloc(bytes));
  if (p == nullptr) return Allocation::OutOfMemory;
  array->data_.reset(p);
  array->bytes_ = bytes;
  return Allocation::Made;
}
