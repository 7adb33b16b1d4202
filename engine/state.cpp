// The engine's process-wide state, floating-point set-up, layout choice and the
// WorkArray's life.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "platform/platform.h"

// Sets the engine up, runs squarings and takes it down, all around one shared engineState. SaveE02
// comes first, recording the table pointers and picking the kernels. InitEngine then settles the
// layout, builds the tables, allocates the array and, for several rows, starts the workers.
// SquareWorkArray does one squaring, MergeNormErr folds two error values into maxErr, and
// ReleaseEngine ends the run.
EngineState engineState;

alignas(64) double rowSineArea[kRowSineAreaBytes / sizeof(double)];
alignas(64) double weightArea[kWeightAreaBytes / sizeof(double)];
alignas(64) double columnSineArea[kColumnSineAreaBytes / sizeof(double)];

int32_t SaveE02(double* rowSineAreaPtr, double* weightAreaPtr, double* columnSineAreaPtr) {
  engineState.rowSineTable = rowSineAreaPtr;
  engineState.weightTable = weightAreaPtr;
  engineState.columnSineTable = columnSineAreaPtr;
  // Precision control to a 64-bit significand, rounding control to nearest.
  uint16_t cw = ReadX87ControlWord();
  cw = static_cast<uint16_t>((cw & 0xF0FF) | 0x300);
  WriteX87ControlWord(cw);
  engineState.kernelSet = ChooseKernelSet();
  // The two MXCSR rounding-control bits, zero when SSE arithmetic rounds to nearest.
  return static_cast<int32_t>(ReadMxcsr() & 0x6000);
}

KernelSet ChooseKernelSet() {
  const bool avx2 = CpuHasAvx2();
  const char* forced = std::getenv("PERVANEX_SIMD");
  if (forced == nullptr || *forced == '\0') return avx2 ? KernelSet::Avx2 : KernelSet::Sse3;
  if (std::strcmp(forced, "sse3") == 0) return KernelSet::Sse3;
  if (std::strcmp(forced, "avx2") == 0) {
    if (avx2) return KernelSet::Avx2;
    std::fputs("PERVANEX_SIMD=avx2: this processor has no AVX2; the SSE3 kernels run.\n", stderr);
    return KernelSet::Sse3;
  }
  std::fprintf(stderr, "PERVANEX_SIMD=%s is neither sse3 nor avx2; it is ignored.\n", forced);
  return avx2 ? KernelSet::Avx2 : KernelSet::Sse3;
}

void* AlignedAlloc(size_t bytes) {
  // Arrays of several megabytes sit on huge-page boundaries and ask for huge pages:
  // the column passes stride across rows, and small pages cost them a TLB miss a row.
  constexpr size_t kHugePage = size_t{2} << 20;
  const bool large = bytes >= 2 * kHugePage;
  void* p = nullptr;
  // A zero request still takes 64 bytes, so null means failure alone.
  if (posix_memalign(&p, large ? kHugePage : 64, bytes == 0 ? 64 : bytes) != 0) return nullptr;
  if (large) AdviseHugePages(p, bytes);
  return p;
}

void AlignedFree(void* p) { std::free(p); }

uint32_t IntLog2(uint32_t v) {
  uint32_t k = 0;
  // Rounds down (12 gives 3); v must not be 0, which shifting never turns into 1.
  while (v != 1) {
    v >>= 1;
    ++k;
  }
  return k;
}

void ChooseLayout(uint32_t m, uint32_t* rowLength, uint32_t* rowCount) {
  uint32_t n = m >> 1;
  if (n <= 2048) {
    *rowLength = n;
    *rowCount = 1;
    return;
  }
  uint32_t k = IntLog2(n);
  // Makes a row two or four times as long as the row count: m = 8192 gives n = 4096, k = 12, h =
  // 5, hence 32 rows of 128.
  uint32_t h = (k - 1) / 2;
  *rowCount = 1u << h;
  *rowLength = 1u << (k - h);
}

double* InitEngineWithLayout(double seed, uint32_t rowLength, uint32_t rowCount) {
  BuildRowSineTable(rowLength);
  if (rowCount > 1) {
    BuildRowTwiddles(rowLength, rowCount);
    if (engineState.rowTwiddles == nullptr) return nullptr;
    BuildColumnSineTable(rowCount);
  }
  BuildWeightTable(rowLength, rowCount);
  engineState.workBytes = static_cast<int32_t>((rowLength + 4) * rowCount * 16);
  double* array = static_cast<double*>(AlignedAlloc(static_cast<size_t>(engineState.workBytes)));
  if (array == nullptr) {
    ReleaseEngine(nullptr);
    return nullptr;
  }
  std::memset(array, 0, static_cast<size_t>(engineState.workBytes));
  // Elements hold the imaginary part first, so this is the real part of element 0, whose weight is
  // 1: the number starts as the single digit seed.
  array[1] = seed;
  engineState.maxErr = 0.0f;
  engineState.normErr[0] = 0.0;
  engineState.normErr[1] = 0.0;
  return array;
}

double* InitEngine(uint32_t m, double seed, uint32_t* rowLength, uint32_t* rowCount) {
  ChooseLayout(m, rowLength, rowCount);
  double* array = InitEngineWithLayout(seed, *rowLength, *rowCount);
  // Workers for the two-pass layout only: one row is too short to share.
  if (array != nullptr && *rowCount > 1) StartWorkers(ThreadCountFromEnvironment());
  return array;
}

void ReleaseEngine(double* array) {
  // Workers stop before the memory they may use is freed. Clearing rowTwiddles afterwards keeps a
  // later call from freeing it twice.
  StopWorkers();
  AlignedFree(array);
  AlignedFree(engineState.rowTwiddles);
  engineState.rowTwiddles = nullptr;
}

void SquareWorkArray(double* array, uint32_t rowLength, uint32_t rowCount) {
  if (rowCount == 1) {
    SquareSinglePass(rowLength, array);
  } else {
    SquareTwoPass(array, rowLength, rowCount, engineState.rowTwiddles);
  }
}

void MergeNormErr() {
  float e1 = static_cast<float>(engineState.normErr[1]);
  // e1 != e1 holds only for NaN, which is thus taken over; once maxErr is NaN no ordinary value
  // compares greater, so it stays.
  if (e1 > engineState.maxErr || e1 != e1) engineState.maxErr = e1;
  float e0 = static_cast<float>(engineState.normErr[0]);
  if (e0 > engineState.maxErr || e0 != e0) engineState.maxErr = e0;
}
