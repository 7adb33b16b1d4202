// The 64-bit hash of bytes the state files use, and the hash of a number's array in the
// CPU layout (the rows, not their spare elements): what a check file names its
// checkpoint's array by, on every back end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/layout.h"

// Eight bytes at a time: a multiply and a rotation per word, so that hashing arrays of
// megabytes costs little beside the squarings between saves.
struct Hasher {
  uint64_t h = 0x9e3779b97f4a7c15ull;
  void Word(uint64_t w) {
    h ^= w;
    h *= 0xff51afd7ed558ccdull;
    h = (h << 31) | (h >> 33);
  }
  void Bytes(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      Word(w);
    }
    uint64_t last = size;
    for (; i < size; ++i) last = (last << 8) | p[i];
    Word(last);
  }
  uint64_t Final() const {
    uint64_t x = h ^ (h >> 33);
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
  }
};

// The hash of an array of this layout (WorkBytes(layout) bytes), its rows only.
uint64_t ArrayHash(const double* array, Layout layout);
