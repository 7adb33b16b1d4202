// The probable-prime test of b^m+1: 2^(b^m) modulo b^m+1 by left-to-right binary
// exponentiation on the squaring engine, with the round-off guard, progress lines,
// periodic checkpoints, stop requests and resumption.
#include <cstdio>
#include <cstdlib>

#include "engine/engine.h"
#include "platform/platform.h"
#include "prp/prp.h"

namespace {

// Largest round-off error a squaring may show and still be trusted.
constexpr double kErrorLimit = 0.45;
// Progress, guard and checkpoint come at the steps whose low 12 bits are 0.
constexpr uint32_t kCheckpointMask = 4095;

bool IsPowerOfTwo(uint32_t m) {
  // m = 0 has no set bit and fails like any other non-power.
  if (m == 0) return false;
  for (uint32_t v = m; v != 0; v >>= 1) {
    if (v > 1 && (v & 1) != 0) return false;
  }
  return true;
}

uint32_t BitLength(uint32_t limb) {
  uint32_t n = 0;
  for (; limb != 0; limb >>= 1) ++n;
  return n;
}

void PrintProgress(int32_t b, uint32_t m, uint32_t step) {
  std::printf("\rTesting %d^%u+1...  %d steps to go ", b, m, static_cast<int32_t>(step));
}

// Ends the process after the two lines of a test whose round-off error is too large
// to trust; the checkpoint stays as the last periodic save left it.
[[noreturn]] void StopOnErrorGuard(int32_t b, uint32_t m, float err) {
  const double widened = static_cast<double>(err);
  std::printf("\nmaxErr exceeded for %d^%u+1, %.4f > %.4f\n", b, m, widened, kErrorLimit);
  char line[128];
  std::snprintf(line, sizeof line, "maxErr exceeded for %d^%u+1, %.4f > %.4f\n", b, m,
                widened, kErrorLimit);
  AppendResultLine(kLogFile, line);
  std::exit(ExitOk);
}

// Ends a started test that could not get its memory, without a verdict.
void AbandonTest(int32_t b, uint32_t m, const char* what) {
  std::fprintf(stderr, "\nCannot test %d^%u+1.  Out of memory for the %s.\n", b, m, what);
  engineState.testInProgress = 0;
}

}  // namespace

void TestGfn(int32_t b, uint32_t m, const char* expected) {
  const double s = 2.0 / static_cast<double>(m);
  const double s2 = s * 2.0;

  if ((b & 1) != 0) {
    std::fputs("Cannot test.  b is odd, thus b^m+1 is odd.\n", stderr);
    return;
  }
  if (!IsPowerOfTwo(m)) {
    std::fputs("Cannot test.  m is not a power of 2.\n", stderr);
    return;
  }
  // The engine squares in base b >= 2 only, and its layouts cover kMinExponent ...
  // kLargestExponent.
  if (b < 2) {
    std::fprintf(stderr, "Cannot test %d^%u+1.  b must be at least 2.\n", b, m);
    return;
  }
  if (m < kMinExponent || m > kLargestExponent) {
    std::fprintf(stderr, "Cannot test %d^%u+1.  m must lie between %u and %u.\n", b, m,
                 kMinExponent, kLargestExponent);
    return;
  }

  std::printf("Testing %d^%u+1...\r", b, m);
  engineState.testInProgress = 1;
  int64_t startTime = NowSeconds();

  uint32_t L = 0;
  uint32_t* E = BuildExponent(static_cast<uint32_t>(b), m, &L);
  if (E == nullptr) {
    AbandonTest(b, m, "exponent");
    return;
  }

  uint32_t rowLength = 0;
  uint32_t rowCount = 0;
  double* array = InitEngine(m, 2.0, &rowLength, &rowCount);
  if (array == nullptr) {
    AlignedFree(E);
    AbandonTest(b, m, "work array");
    return;
  }

  // The top bit of E is the seed 2; every bit below it is one step.
  uint32_t step = 32 * (L - 1) + BitLength(E[L - 1]) - 2;

  FILE* checkpoint = std::fopen(kCheckpointFile, "rb");
  if (checkpoint != nullptr &&
      LoadCheckpoint(b, m, array, &startTime, &step, checkpoint) == 1) {
    std::printf("\rResuming %d^%u+1 from a checkpoint\n", b, m);
  } else {
    PrintProgress(b, m, step);
  }
  std::fflush(stdout);

  while (step != 0) {
    SquareWorkArray(array, rowLength, rowCount);
    const bool bitSet = ((E[step >> 5] >> (step & 31)) & 1) != 0;
    Normalize(array, b, bitSet ? s2 : s, rowCount, rowLength);
    MergeNormErr();
    if ((step & kCheckpointMask) == 0) {
      PrintProgress(b, m, step);
      std::fflush(stdout);
      if (static_cast<double>(engineState.maxErr) > kErrorLimit) {
        StopOnErrorGuard(b, m, engineState.maxErr);
      }
      SaveCheckpoint(b, m, step, array, startTime);
    }
    // Read once per step, after its checkpoint: a stop saves a state between steps.
    if (engineState.stopRequested != 0) {
      SaveCheckpoint(b, m, step, array, startTime);
      std::exit(ExitOk);
    }
    --step;
  }

  // Bit 0 of E is 0 (b is even): the last squaring has no doubling, and ToDigits
  // performs its normalisation.
  SquareWorkArray(array, rowLength, rowCount);
  AlignedFree(E);

  int32_t* digits = static_cast<int32_t*>(AlignedAlloc(size_t{m} * sizeof(int32_t)));
  if (digits == nullptr) {
    ReleaseEngine(array);
    AbandonTest(b, m, "result digits");
    return;
  }
  float err = 0.0f;
  ToDigits(array, b, digits, rowLength, rowCount, &err);
  ReleaseEngine(array);

  // The guard in the loop only sees steps that are multiples of 4096; a test with
  // fewer steps, or an error that grows after the last of them, is judged here.
  if (static_cast<double>(err) > kErrorLimit) StopOnErrorGuard(b, m, err);

  ReportVerdict(b, m, digits, err, startTime, expected);
  AlignedFree(digits);
}
