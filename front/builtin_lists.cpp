// The two built-in lists: probable primes for every m from 32 to 262144, and
// composites with their known residues as a self-test of the arithmetic.
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "front/front.h"
#include "prp/prp.h"

namespace {

// Carries no expected residue, so RunTestList passes nullptr to RunTest where the residue entries
// pass theirs.
struct ListEntry {
  int32_t b;
  uint32_t m;
};

// Each b^m+1 is a probable prime.
constexpr ListEntry kTestList[] = {
    {100014, 32},    {100234, 64},     {100032, 128},   {5684328, 256},  {4619000, 512},
    {3752220, 1024}, {3066672, 2048},  {2485064, 4096}, {2030234, 8192}, {1651902, 16384},
    {1277444, 32768}, {857678, 65536}, {572186, 131072}, {24518, 262144},
};

constexpr ResidueEntry kResidueList[] = {
    {10234, 64, "e99e17786d3bacc2"},      {10032, 128, "1d9767ae8d652d65"},
    {584328, 256, "32798be013527165"},    {419000, 512, "fee1d2c0894a662f"},
    {352220, 1024, "6c7ebc76febe0583"},   {366672, 2048, "fd37a864102cf81e"},
    {285064, 4096, "f81ed37ab6df33f9"},   {230234, 8192, "5972a302c255e081"},
    {151902, 16384, "0a1a98e69b17f1e9"},  {177444, 32768, "f69cc3e2334a43a8"},
    {157476, 65536, "9f64b3f0d545615c"},  {52186, 131072, "1b196d6c0e4d778f"},
    {70000, 262144, "fa15b4b858fd2ff0"},
};

}  // namespace

int RunTestList(EngineChoice* choice) {
  const uint32_t cap = SizeCapFromEnvironment(kTestMaxMVariable);
  for (const ListEntry& e : kTestList) {
    if (e.m > cap) {
      std::fprintf(stderr, "Skipping %d^%u+1: m is above %s = %u.\n", e.b, e.m,
                   kTestMaxMVariable, cap);
      continue;
    }
    if (const std::optional<int> end = ActOnOutcome(RunTest(e.b, e.m, nullptr, choice), false)) {
      return *end;
    }
  }
  return ExitOk;
}

ResidueRun RunResidueEntries(const ResidueEntry* entries, size_t count, EngineChoice* choice) {
  const uint32_t cap = SizeCapFromEnvironment(kResidueMaxMVariable);
  ResidueRun run;
  for (size_t i = 0; i < count; ++i) {
    const ResidueEntry& e = entries[i];
    if (e.m > cap) {
      std::fprintf(stderr, "Skipping %d^%u+1: m is above %s = %u.\n", e.b, e.m,
                   kResidueMaxMVariable, cap);
      continue;
    }
    const TestResult result = RunTest(e.b, e.m, e.residue, choice);
    if (result.outcome == TestOutcome::Verdict && !result.residueMatched) ++run.mismatches;
    run.ended = ActOnOutcome(result, false);
    if (run.ended) break;
  }
  return run;
}

int RunResidueTest(EngineChoice* choice) {
  const ResidueRun run = RunResidueEntries(kResidueList, std::size(kResidueList), choice);
  // The residue test is the build's self-check: a residue that did not match must show
  // in the exit status.
  if (run.ended) return *run.ended;
  return run.mismatches != 0 ? ExitResidueMismatch : ExitOk;
}
