// Squaring engine: squaring modulo b^m+1 in the frequency domain.
//
// Element: a complex number stored as two doubles, the imaginary part first
// (lower address), the real part second. A table entry (sin t, cos t) is e^(it).
// The number between squarings: m balanced base-b digits packed into M = m/2
// weighted elements, digit a_n in the real part and a_(n+M) in the imaginary part
// of element n, the pair multiplied by e^(i*pi*n/m).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The kernels that run: the SSE3 set everywhere, the AVX2 set where the processor has
// it. Both give the same bits; PERVANEX_SIMD (sse3, avx2) forces one.
enum class KernelSet : int32_t { Sse3, Avx2 };

struct EngineState {
  double* rowSineTable = nullptr;     // row sine table area (set once by SaveE02)
  double* weightTable = nullptr;      // weight table area (set once by SaveE02)
  double* columnSineTable = nullptr;  // column sine table area (set once by SaveE02)
  // [0] largest rounding error of the first-double lane (upper digits), [1] of the
  // second-double lane (lower digits); zeroed by InitEngine, only ever raised.
  alignas(16) double normErr[2] = {0.0, 0.0};
  float maxErr = 0.0f;                // largest rounding error of the current run
  int32_t workBytes = 0;              // size of the current WorkArray
  double* rowTwiddles = nullptr;      // row twiddle table, two-pass layout only
  float errThreshold = 0.0f;          // limit search threshold of the current size
  KernelSet kernelSet = KernelSet::Sse3;  // chosen once by SaveE02
  // The only data shared with the interrupt handler: lock-free 32-bit words.
  std::atomic<int32_t> testInProgress{0};
  std::atomic<int32_t> stopRequested{0};
};
extern EngineState engineState;

// Static table areas; capacities bound the engine to m <= 4,194,304.
constexpr size_t kRowSineAreaBytes = 32768;
constexpr size_t kWeightAreaBytes = 65536;
constexpr size_t kColumnSineAreaBytes = 32768;
extern double rowSineArea[kRowSineAreaBytes / sizeof(double)];
extern double weightArea[kWeightAreaBytes / sizeof(double)];
extern double columnSineArea[kColumnSineAreaBytes / sizeof(double)];

constexpr uint32_t kMinExponent = 32;
constexpr uint32_t kMaxExponent = 4194304;
constexpr uint32_t kMaxSinglePassExponent = 4096;
// Largest m the built engine squares.
constexpr uint32_t kLargestExponent = kMaxExponent;

// Registers the three table areas, sets the x87 unit to a 64-bit significand with
// rounding to nearest, chooses the kernel set, and returns MXCSR's rounding field
// (0 = to nearest).
int32_t SaveE02(double* rowSineAreaPtr, double* weightAreaPtr, double* columnSineAreaPtr);

// The kernel set for this processor and PERVANEX_SIMD; a forced set the processor
// lacks is refused with a message and the SSE3 set kept.
KernelSet ChooseKernelSet();

// Layout for m: one row of m/2 elements up to m = 4096, else rows and columns.
void ChooseLayout(uint32_t m, uint32_t* rowLength, uint32_t* rowCount);

// Chooses the layout for m, builds the tables, allocates the WorkArray (64-byte
// aligned, workBytes long) holding (0, seed) in element 0 and zeros elsewhere, and
// resets maxErr and normErr. m: a power of two, 32 <= m <= 4,194,304.
// Returns nullptr when an allocation fails (nothing is left allocated then).
double* InitEngine(uint32_t m, double seed, uint32_t* rowLength, uint32_t* rowCount);
// The same with a given layout (rowLength * rowCount = m/2); tests use it to compare layouts.
double* InitEngineWithLayout(double seed, uint32_t rowLength, uint32_t rowCount);

// Releases what InitEngine allocated: the array, and the row twiddles if any.
void ReleaseEngine(double* array);

// Aligned allocation used for every dynamic array of the program.
void* AlignedAlloc(size_t bytes);
void AlignedFree(void* p);

// Number of halvings of v down to 1; IntLog2(1) = 0. v a power of two.
uint32_t IntLog2(uint32_t v);

// Table builders (extended precision, each value rounded to double once).
// The x87 unit's pi, and its joint sine-cosine of x, both with a 64-bit significand.
long double PiExtended();
void SinCosExtended(long double x, long double* s, long double* c);
// Sine table for length n in area: group j (j = 1 ... n/4-1) of three entries
// (sin ja, cos ja), (sin 2ja, cos 2ja), (sin 3ja, cos 3ja), a = 2*pi/n; double 1 = sqrt(1/2).
void BuildSineTable(double* area, uint32_t n);
void BuildRowSineTable(uint32_t n);
// Entry j < N1: e^(-i*pi*j/(2*N1*N2)); entry N1+k: e^(-i*pi*k/(2*N2)).
void BuildWeightTable(uint32_t rowLength, uint32_t rowCount);

// data[k] <- n * conj((z*z cyclic)[k]), no scaling, in place. 16 <= n <= 2048, a power
// of two; needs the row sine table for this n.
void SquareSinglePass(uint32_t n, double* data);
void SquareSinglePassScalar(uint32_t n, double* data);

// One squaring of the WorkArray in whichever layout InitEngine chose.
void SquareWorkArray(double* array, uint32_t rowLength, uint32_t rowCount);

// Unweights, scales (2/m, or 4/m to also double), rounds, carries modulo b^m+1 and
// reweights the array in place; raises normErr.
void Normalize(double* array, int32_t b, const double& scale, uint32_t rowCount,
               uint32_t rowLength);
void NormalizeScalar(double* array, int32_t b, const double& scale, uint32_t rowCount,
                     uint32_t rowLength);

// Two-pass layout (rowCount > 1): N1 = rowLength, N2 = rowCount.
// Allocates and fills engineState.rowTwiddles: N2 blocks of N1/16 + 16 entries, block
// bitrev(i) holding e^(i*x*phi) (x < 16) then e^(i*16*j*phi), phi = 2*pi*i/(N1*N2).
void BuildRowTwiddles(uint32_t N1, uint32_t N2);
void FillTwiddleBlock(double* block, double theta, int32_t i, uint32_t N1);
void BuildColumnSineTable(uint32_t N2);
// Row r's elements n1 = 1 ... N1-1 multiplied by the conjugate of its twiddle.
void MultiplyRowTwiddles(uint32_t N1, uint32_t offset, double* row, const double* table);
void MultiplyRowTwiddlesScalar(uint32_t N1, uint32_t offset, double* row, const double* table);
// The single-pass square applied to one row of the two-pass layout.
void SquareRow(uint32_t n, double* row);
// Four adjacent columns, row stride S elements: natural order in, bit-reversed out.
void ColumnForward(double* base, uint32_t N2, uint32_t S);
void ColumnForwardScalar(double* base, uint32_t N2, uint32_t S);
// Bit-reversed order in, natural order out, same exponent sign.
void ColumnInverse(double* base, uint32_t N2, uint32_t S);
void ColumnInverseScalar(double* base, uint32_t N2, uint32_t S);
// element n <- N * conj((V*V cyclic)[n]) over the whole two-pass array.
void SquareTwoPass(double* array, uint32_t N1, uint32_t N2, const double* rowTwiddles);
void SquareTwoPassScalar(double* array, uint32_t N1, uint32_t N2, const double* rowTwiddles);

// The AVX2 forms (same arguments, same bits); the kernels above call them when
// engineState.kernelSet is KernelSet::Avx2. Only for processors with AVX2.
void SquareSinglePassAvx2(uint32_t n, double* data);
void ColumnForwardAvx2(double* base, uint32_t N2, uint32_t S);
void ColumnInverseAvx2(double* base, uint32_t N2, uint32_t S);
void MultiplyRowTwiddlesAvx2(uint32_t N1, uint32_t offset, double* row, const double* table);

// Worker threads for one large test. StartWorkers(count): count threads in all, the
// caller included, so count - 1 are started (none for 0 or 1; at most kMaxThreads in
// all). They sleep on a condition variable between jobs and have SIGINT, SIGHUP and
// SIGTERM blocked, so the signals reach the main thread alone. StopWorkers ends and
// joins them; both are no-ops when there is nothing to do.
constexpr uint32_t kMaxThreads = 64;
void StartWorkers(uint32_t count);
void StopWorkers();
// Threads sharing the tasks of ParallelFor, the caller included (1 without workers).
uint32_t WorkerCount();
// fn(ctx, task) for task = 0 ... tasks-1 on the workers and the caller; returns when
// all have run. Tasks touch disjoint data, so the results do not depend on who ran them.
void ParallelFor(uint32_t tasks, void (*fn)(void* ctx, uint32_t task), void* ctx);
// PERVANEX_THREADS: a whole number from 1 to kMaxThreads; unset or empty gives 1;
// anything else is refused with a message on stderr (once per process) and gives 1.
uint32_t ThreadCountFromEnvironment();

// maxErr <- max(maxErr, float(normErr[1]), float(normErr[0])), strictly greater wins;
// a NaN wins too, so that the guard sees it.
void MergeNormErr();

// Why a work array read from outside (a checkpoint) cannot be a state of a test of
// b^m+1 in this layout; None when it can. Forged but plausible arrays pass.
enum class WorkArrayFault { None, NotFinite, TooLarge, NotIntegral, DigitOutOfRange, Zero };
WorkArrayFault CheckWorkArray(const double* array, int32_t b, uint32_t rowLength,
                              uint32_t rowCount);
// Zeroes the four spare elements of every row, as a fresh array holds them.
void ClearSpareElements(double* array, uint32_t rowLength, uint32_t rowCount);
// False when an element of the array is NaN or infinite.
bool WorkArrayIsFinite(const double* array, uint32_t rowLength, uint32_t rowCount);

// Finishes the last squaring into m signed digits (base b, least significant first,
// not yet reduced to 0 ... b-1); *err receives the run's largest rounding error.
void ToDigits(const double* array, int32_t b, int32_t* digits, uint32_t rowLength,
              uint32_t rowCount, float* err);
