// The program run under a chosen kernel set and thread count, shared by the default
// and the slow speed identities.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/verdict.h"

struct Environment {
  const char* simd;
  const char* threads;
};

// The environment of the children the program is run in.
inline void SetEnvironment(const Environment& e) {
  setenv("PERVANEX_SIMD", e.simd, 1);
  setenv("PERVANEX_THREADS", e.threads, 1);
}

inline void ClearEnvironment() {
  unsetenv("PERVANEX_SIMD");
  unsetenv("PERVANEX_THREADS");
}

// What a run must keep across kernel sets and thread counts.
struct RunFigures {
  std::string residue, err;
};

// "-q candidate" under e in a scratch folder named by tag: status 0 and an error figure.
inline RunFigures RunCandidate(const std::string& candidate, const Environment& e,
                               const std::string& tag) {
  const RunResult r = Run(Launch{.dir = MakeScratchDir(tag),
                                 .args = {"-q", candidate},
                                 .env = {{"PERVANEX_SIMD", e.simd}, {"PERVANEX_THREADS", e.threads}}});
  EXPECT_EQ(r.status, 0) << r.err;
  const RunFigures v{ResidueIn(r.out), ErrFigureIn(r.out)};
  EXPECT_FALSE(v.err.empty()) << r.out;
  return v;
}
