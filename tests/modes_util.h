// Checks of whole runs of the four fixed modes (-t, -r, -b, -l), shared by the short
// runs limited to small sizes and the full runs: each takes the program's output and
// the largest m the run covered.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "front/front.h"
#include "prp/candidate.h"
#include "prp/prp.h"
#include "tests/support/kernel_sets.h"
#include "tests/support/program.h"
#include "tests/support/verdict.h"

// No size cap reaches a full run from the environment of the test itself.
inline void ClearSizeCaps() {
  for (const char* name : {kTestMaxMVariable, kResidueMaxMVariable, kBenchMaxMVariable,
                           kLimitsMaxMVariable}) {
    unsetenv(name);
  }
}

// The two built-in lists as they are published.
struct KnownPrime {
  int32_t b;
  uint32_t m;
};
inline constexpr KnownPrime kKnownPrimes[] = {
    {100014, 32},     {100234, 64},     {100032, 128},    {5684328, 256},  {4619000, 512},
    {3752220, 1024},  {3066672, 2048},  {2485064, 4096},  {2030234, 8192}, {1651902, 16384},
    {1277444, 32768}, {857678, 65536},  {572186, 131072}, {24518, 262144},
};

struct KnownResidue {
  int32_t b;
  uint32_t m;
  const char* residue;
  bool probableComposite;  // lambda >= 53: labelled "probable composite"
};
inline constexpr KnownResidue kKnownResidues[] = {
    {10234, 64, "e99e17786d3bacc2", false},     {10032, 128, "1d9767ae8d652d65", false},
    {584328, 256, "32798be013527165", false},   {419000, 512, "fee1d2c0894a662f", false},
    {352220, 1024, "6c7ebc76febe0583", false},  {366672, 2048, "fd37a864102cf81e", false},
    {285064, 4096, "f81ed37ab6df33f9", false},  {230234, 8192, "5972a302c255e081", false},
    {151902, 16384, "0a1a98e69b17f1e9", false}, {177444, 32768, "f69cc3e2334a43a8", true},
    {157476, 65536, "9f64b3f0d545615c", true},  {52186, 131072, "1b196d6c0e4d778f", false},
    {70000, 262144, "fa15b4b858fd2ff0", true},
};

inline std::string ResidueVerdict(const KnownResidue& e) {
  return "\r" + CandidateText(e.b, e.m) +
         (e.probableComposite ? " is a probable composite. (RES=" : " is composite. (RES=") +
         e.residue + ")\n";
}

// -r up to maxM: the entries' verdicts in table order with their labels and known
// residues, no mismatch line, status 0; nothing above maxM is tested.
inline void CheckResidueRun(const RunResult& r, uint32_t maxM) {
  EXPECT_EQ(r.status, ExitOk) << r.err;
  size_t pos = 0;
  for (const KnownResidue& e : kKnownResidues) {
    SCOPED_TRACE(CandidateText(e.b, e.m));
    if (e.m > maxM) {
      EXPECT_EQ(r.out.find("Testing " + CandidateText(e.b, e.m)), std::string::npos);
      continue;
    }
    const size_t at = r.out.find(ResidueVerdict(e), pos);
    ASSERT_NE(at, std::string::npos) << r.out.substr(pos);
    pos = at + 1;
  }
  EXPECT_EQ(r.out.find("Expected residue"), std::string::npos) << r.out;
}

// -t up to maxM: each entry a probable prime, in table order, and "verif.txt" holds
// them in the same order (runs times over, the file being only appended to).
inline void CheckTestListRun(const RunResult& r, const std::string& verif, uint32_t maxM,
                             int runs) {
  EXPECT_EQ(r.status, ExitOk) << r.err;
  size_t pos = 0;
  std::string listed;
  for (const KnownPrime& e : kKnownPrimes) {
    SCOPED_TRACE(CandidateText(e.b, e.m));
    if (e.m > maxM) {
      EXPECT_EQ(r.out.find("Testing " + CandidateText(e.b, e.m)), std::string::npos);
      continue;
    }
    const std::string line =
        "\r" + CandidateText(e.b, e.m) + " is a probable prime.               \n";
    const size_t at = r.out.find(line, pos);
    ASSERT_NE(at, std::string::npos) << r.out.substr(pos);
    pos = at + 1;
    listed += CandidateText(e.b, e.m) + "\n";
  }
  std::string expected;
  for (int i = 0; i < runs; ++i) expected += listed;
  EXPECT_EQ(verif, expected);
}

// The part of standard output from the mode's header line on.
inline std::string FromHeader(const std::string& out, const std::string& header) {
  const size_t at = out.find(header);
  if (at == std::string::npos) return "";
  return out.substr(at);
}

// The line -b and -l end with when run without PERVANEX_SIMD and PERVANEX_THREADS.
inline std::string DefaultKernelsLine() {
  return std::string("Kernels: ") + SetName(DefaultKernelSet()) + ", 1 thread\n";
}

// -b up to maxM: the header, one line per size and the kernels line on the console, the
// same bytes in "pervane.bench"; per size the base of the rule (even, the published
// first and last), the decimal length and a unit of the three. errs receives the Err
// texts of the sizes.
inline void CheckBenchRun(const RunResult& r, const std::string& file, uint32_t maxM,
                          std::vector<std::string>* errs,
                          const std::string& kernels = DefaultKernelsLine()) {
  EXPECT_EQ(r.status, ExitOk) << r.err;
  const std::string header = "Generalized Fermat Number Bench\n";
  const std::string console = FromHeader(r.out, header);
  EXPECT_EQ(console, file);
  errs->clear();
  size_t pos = header.size();
  int32_t previousB = INT32_MAX;
  uint32_t sizes = 0;
  for (uint32_t m = 256; m <= 2097152 && m <= maxM; m *= 2, ++sizes) {
    SCOPED_TRACE("m = " + std::to_string(m));
    const size_t end = console.find('\n', pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "no line for this size: " << console;
      break;
    }
    const std::string line = console.substr(pos, end + 1 - pos);
    pos = end + 1;
    int32_t b = 0;
    uint32_t lineM = 0;
    double time = 0.0;
    char unit[8] = {0};
    char err[16] = {0};
    uint32_t digits = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d^%u+1\tTime: %lf %7s\tErr: %15[0-9.]\t%u digits",
                          &b, &lineM, &time, unit, err, &digits),
              6)
        << line;
    EXPECT_EQ(lineM, m);
    EXPECT_EQ(b % 2, 0) << line;
    EXPECT_LT(b, previousB) << line;
    previousB = b;
    if (m == 256) {
      EXPECT_EQ(b, 5683936);
    }
    if (m == 2097152) {
      EXPECT_EQ(b, 380742);
    }
    EXPECT_EQ(b, BenchBase(m));
    EXPECT_EQ(digits, DecimalLength(b, m));
    if (m == 256) {
      EXPECT_EQ(digits, 1730u);
    }
    const std::string u = unit;
    EXPECT_TRUE(u == "s/mul." || u == "ms/mul." || u == "us/mul.") << line;
    const double e = std::atof(err);
    EXPECT_GE(e, 0.0);
    EXPECT_LE(e, 0.5);
    errs->push_back(err);
  }
  EXPECT_EQ(console.substr(pos), kernels) << "not the kernels line alone after the sizes";
  // The header, one line per size and the kernels line.
  EXPECT_EQ(static_cast<uint32_t>(std::count(console.begin(), console.end(), '\n')),
            2 + sizes);
}

// -l up to maxM. Per size: progress lines from b0 - 5000 down in steps of 5000, each
// ending in "\r"; the bound is the last candidate shown, the last failure its
// neighbour above (0 when the first candidate passed), the bound's error within the
// threshold and the failure's above it. The kernels line ends both; "pervane.limits"
// holds the header, the result lines and that line only.
inline void CheckLimitsRun(const RunResult& r, const std::string& file, uint32_t maxM,
                           const std::string& kernels = DefaultKernelsLine()) {
  EXPECT_EQ(r.status, ExitOk) << r.err;
  const std::string header = "Generalized Fermat Number b Limits\n";
  const std::string console = FromHeader(r.out, header);
  ASSERT_FALSE(console.empty()) << r.out;
  std::string results = header;
  size_t pos = header.size();
  uint32_t i = 0;
  for (uint32_t m = 256; m <= 2097152 && m <= maxM; m *= 2, ++i) {
    SCOPED_TRACE("m = " + std::to_string(m));
    const int32_t b0 = LimitStart(m);
    if (m == 256) {
      EXPECT_EQ(b0, 9470000);
    }
    if (m == 2097152) {
      EXPECT_EQ(b0, 630000);
    }
    const std::string progress = " Checking limit for m = " + std::to_string(m) +
                                 ".  Testing b = ";
    int32_t expectB = b0 - 5000;
    int32_t lastShown = 0;
    while (console.compare(pos, progress.size(), progress) == 0) {
      const size_t end = console.find('\r', pos);
      ASSERT_NE(end, std::string::npos);
      const std::string shown = console.substr(pos + progress.size(), end - pos - progress.size());
      ASSERT_EQ(shown, std::to_string(expectB));
      lastShown = expectB;
      expectB -= 5000;
      pos = end + 1;
    }
    ASSERT_NE(lastShown, 0) << "no candidate shown: " << console.substr(pos, 200);
    const size_t end1 = console.find('\n', pos);
    ASSERT_NE(end1, std::string::npos);
    const size_t end2 = console.find('\n', end1 + 1);
    ASSERT_NE(end2, std::string::npos);
    const std::string first = console.substr(pos, end1 + 1 - pos);
    const std::string second = console.substr(end1 + 1, end2 - end1);
    results += first + second;
    pos = end2 + 1;

    int lineM = 0, bound = 0;
    double boundErr = 0.0;
    ASSERT_EQ(std::sscanf(first.c_str(), "The upper bound m = %d, b = %d, Err = %lf", &lineM,
                          &bound, &boundErr),
              3)
        << first;
    int start = 0, failed = 0, above = 0;
    char failedErr[16] = {0};
    ASSERT_EQ(std::sscanf(second.c_str(),
                          "  Starting b = %d, Err b = %d, Err = %15[0-9.], 5 Err b = %d", &start,
                          &failed, failedErr, &above),
              4)
        << second;
    EXPECT_EQ(static_cast<uint32_t>(lineM), m);
    EXPECT_EQ(bound, lastShown);
    EXPECT_EQ((b0 - bound) % 5000, 0);
    EXPECT_EQ(start, b0);
    const double threshold = LimitThreshold(i);
    // Four decimals: allow the rounding of the printed figure.
    EXPECT_LE(boundErr, threshold + 0.00005) << first;
    if (bound == b0 - 5000) {
      EXPECT_EQ(failed, 0) << second;
      EXPECT_EQ(std::string(failedErr), "0.0000") << second;
      EXPECT_EQ(above, 0) << second;
    } else {
      EXPECT_EQ(failed, bound + 5000) << second;
      EXPECT_GE(std::atof(failedErr), threshold - 0.00005) << second;
      // The smallest candidate above 0.499 lies among the failures.
      if (above != 0) {
        EXPECT_GE(above, failed);
        EXPECT_LE(above, b0 - 5000);
        EXPECT_EQ((b0 - above) % 5000, 0);
      }
    }
  }
  EXPECT_EQ(console.substr(pos), kernels) << "not the kernels line alone after the sizes";
  EXPECT_EQ(file, results + kernels);
}
