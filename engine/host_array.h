// A number's array on the host in the CPU layout (engine/layout.h): what a checkpoint
// holds, what every back end downloads a number into and uploads one from.
#pragma once

#include <cstddef>
#include <memory>

#include "engine/layout.h"

// Whether the memory an operation needed could be had.
enum class Allocation { Made, OutOfMemory };

class HostArray {
 public:
  HostArray() = default;
  // bytes of memory, 64-byte aligned, not cleared; OutOfMemory, *array untouched, when
  // memory cannot be had.
  static Allocation Make(size_t bytes, HostArray* array);

  double* data() { return data_.get(); }
  const double* data() const { return data_.get(); }
  size_t bytes() const { return bytes_; }
  bool empty() const { return data_ == nullptr; }

 private:
  struct Free {
    void operator()(double* p) const { AlignedFree(p); }
  };
  std::unique_ptr<double, Free> data_;
  size_t bytes_ = 0;
};
