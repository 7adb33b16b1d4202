// The thread counts a benchmark runs: those of PERVANEX_BENCH_THREADS (separated by
// spaces or commas), else 1, 2 and 8; false, with a message, for one outside
// 1 ... kMaxThreads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/workers.h"

inline bool BenchThreadCounts(std::vector<uint32_t>* threads) {
  *threads = {1, 2, 8};
  const char* t = std::getenv("PERVANEX_BENCH_THREADS");
  if (t == nullptr || *t == '\0') return true;
  threads->clear();
  for (const char* p = t; *p != '\0';) {
    char* end;
    const unsigned long v = std::strtoul(p, &end, 10);
    if (end == p || v < 1 || v > kMaxThreads) {
      std::fprintf(stderr, "PERVANEX_BENCH_THREADS: thread counts 1 ... %u\n", kMaxThreads);
      return false;
    }
    threads->push_back(static_cast<uint32_t>(v));
    p = end;
    while (*p == ' ' || *p == ',') ++p;
  }
  return true;
}
