// The benchmark mode (-b, menu entry 1): for m = 2^8 ... 2^21 the time of one squaring
// with normalisation, at a base near the largest the engine handles at that size, on
// the console and in "pervane.bench".
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "engine/engine.h"
#include "front/front.h"
#include "platform/platform.h"
#include "prp/prp.h"

namespace {

constexpr char kBenchFile[] = "pervane.bench";

void ReportNoMemory(int32_t b, uint32_t m, const char* what) {
  std::fprintf(stderr, "Cannot bench %d^%u+1.  Out of memory for the %s.\n", b, m, what);
}

}  // namespace

void EmitReportLine(FILE* file, const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
  if (file != nullptr) {
    std::fputs(line, file);
    std::fflush(file);
  }
}

int32_t BenchBase(uint32_t m) {
  const double b = 30000000.0 / std::pow(static_cast<double>(m), 0.3);
  return static_cast<int32_t>(b) & ~1;
}

void FormatBenchLine(char* line, size_t size, int32_t b, uint32_t m, double t, float err,
                     uint32_t digits) {
  const double e = static_cast<double>(err);
  if (t >= 1.0) {
    std::snprintf(line, size, "%d^%u+1\tTime: %.03g s/mul.\tErr: %.4f\t%u digits\n", b, m, t,
                  e, digits);
  } else if (t >= 0.001) {
    std::snprintf(line, size, "%d^%u+1\tTime: %.03g ms/mul.\tErr: %.4f\t%u digits\n", b, m,
                  t * 1000.0, e, digits);
  } else {
    std::snprintf(line, size, "%d^%u+1\tTime: %.03g us/mul.\tErr: %.4f\t%u digits\n", b, m,
                  t * 1000000.0, e, digits);
  }
}

double BenchOne(int32_t b, uint32_t m, uint32_t count, float* err) {
  const double scale0 = 2.0 / static_cast<double>(m);
  const double scale1 = scale0 * 2.0;
  uint32_t rowLength = 0;
  uint32_t rowCount = 0;
  // The single digit b-2 in place of a test's 2: the warm-up fills all m digits.
  double* array = InitEngine(m, static_cast<double>(b - 2), &rowLength, &rowCount);
  if (array == nullptr) {
    ReportNoMemory(b, m, "work array");
    return -1.0;
  }
  const uint32_t warmUp = IntLog2(m) + 1;
  for (uint32_t s = 0; s < warmUp; ++s) {
    SquareWorkArray(array, rowLength, rowCount);
    Normalize(array, b, scale0, rowCount, rowLength);
    MergeNormErr();
  }

  // Only the timed squarings lie between the two clock readings; every second step
  // also doubles, as a test's set bits do.
  const int64_t start = ElapsedMilliseconds();
  for (uint32_t s = 0; s < count; ++s) {
    SquareWorkArray(array, rowLength, rowCount);
    Normalize(array, b, (s & 1) != 0 ? scale1 : scale0, rowCount, rowLength);
    MergeNormErr();
  }
  const int64_t end = ElapsedMilliseconds();
  const double secs = static_cast<double>(end - start) / 1000.0;

  // The final conversion adds its own error to the run's figure.
  SquareWorkArray(array, rowLength, rowCount);
  int32_t* digits = static_cast<int32_t*>(AlignedAlloc(size_t{m} * sizeof(int32_t)));
  if (digits == nullptr) {
    ReleaseEngine(array);
    ReportNoMemory(b, m, "result digits");
    return -1.0;
  }
  ToDigits(array, b, digits, rowLength, rowCount, err);
  ReleaseEngine(array);
  AlignedFree(digits);
  return secs;
}

void RunBench() {
  FILE* file = std::fopen(kBenchFile, "w");
  EmitReportLine(file, "Generalized Fermat Number Bench\n");
  const uint32_t limit = SizeLimitFromEnvironment(kBenchMaxMVariable);
  for (uint32_t i = 0; i < kModeSizes; ++i) {
    const uint32_t m = ModeExponent(i);
    const uint32_t count = ModeCount(i);
    if (m > limit) {
      std::fprintf(stderr, "Skipping m = %u: above %s = %u.\n", m, kBenchMaxMVariable, limit);
      continue;
    }
    const int32_t b = BenchBase(m);
    float err = 0.0f;
    const double secs = BenchOne(b, m, count, &err);
    // A size without memory has been reported; the others still run.
    if (secs < 0.0) continue;
    char line[160];
    FormatBenchLine(line, sizeof line, b, m, secs / static_cast<double>(count), err,
                    DecimalLength(b, m));
    EmitReportLine(file, line);
  }
  if (file != nullptr) std::fclose(file);
}
