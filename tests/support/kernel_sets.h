// The kernel sets a test may run on this processor, by name; header only, for the
// tests that link the engine.
#pragma once

#include <string>
#include <vector>

#include "engine/kernels.h"
#include "platform/platform.h"

// Whether this processor (and its system) runs the set.
inline bool RunsHere(KernelSet set) {
  switch (set) {
    case KernelSet::Avx2: return CpuHasAvx2();
    case KernelSet::Avx512: return CpuHasAvx512();
    default: return true;
  }
}

// The set's name as PERVANEX_SIMD and the records spell it.
inline const char* SetName(KernelSet set) {
  switch (set) {
    case KernelSet::Avx2: return "avx2";
    case KernelSet::Avx512: return "avx512";
    default: return "sse3";
  }
}

// Every set, SSE3 first, and those of them this processor runs.
inline std::vector<KernelSet> AllKernelSets() {
  return {KernelSet::Sse3, KernelSet::Avx2, KernelSet::Avx512};
}
inline std::vector<KernelSet> KernelSetsHere() {
  std::vector<KernelSet> sets;
  for (KernelSet set : AllKernelSets()) {
    if (RunsHere(set)) sets.push_back(set);
  }
  return sets;
}

// The kernel set the program runs here without PERVANEX_SIMD.
inline KernelSet DefaultKernelSet() {
  if (CpuHasAvx512()) return KernelSet::Avx512;
  return CpuHasAvx2() ? KernelSet::Avx2 : KernelSet::Sse3;
}

// Whether this processor runs the set PERVANEX_SIMD names ("sse3", "avx2", "avx512").
inline bool RunsHere(const char* simd) {
  for (KernelSet set : AllKernelSets()) {
    if (std::string(SetName(set)) == simd) return RunsHere(set);
  }
  return false;
}
