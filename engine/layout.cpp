// Layouts, array sizes and the aligned memory of arrays and tables.
#include "engine/layout.h"

#include <cstdlib>

#include "platform/platform.h"

Layout DefaultLayout(uint32_t m) {
  const uint32_t n = m >> 1;
  if (n <= kMaxSinglePassExponent / 2) return {n, 1};
  const uint32_t k = IntLog2(n);
  const uint32_t h = (k - 1) / 2;
  return {1u << (k - h), 1u << h};
}

size_t WorkBytes(Layout layout) {
  return (size_t{layout.rowLength} + 4) * layout.rowCount * 16;
}

void* AlignedAlloc(size_t bytes) {
  // Arrays of several megabytes sit on huge-page boundaries and ask for huge pages:
  // the column passes stride across rows, and small pages cost them a TLB miss a row.
  constexpr size_t kHugePage = size_t{2} << 20;
  const bool large = bytes >= 2 * kHugePage;
  void* p = nullptr;
  if (posix_memalign(&p, large ? kHugePage : 64, bytes == 0 ? 64 : bytes) != 0) return nullptr;
  if (large) AdviseHugePages(p, bytes);
  return p;
}

void AlignedFree(void* p) { std::free(p); }

uint32_t IntLog2(uint32_t v) {
  uint32_t k = 0;
  while (v != 1) {
    v >>= 1;
    ++k;
  }
  return k;
}
