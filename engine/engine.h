// Squaring engine: squaring modulo b^m+1 in the frequency domain.
//
// Element: a complex number stored as two doubles, the imaginary part first
// (lower address), the real part second. A table entry (sin t, cos t) is e^(it).
// The number between squarings: m balanced base-b digits packed into M = m/2
// weighted elements, digit a_n in the real part and a_(n+M) in the imaginary part
// of element n, the pair multiplied by e^(i*pi*n/m).
//
// Structure: this header holds the layout, the table builders and the kernels, each
// taking the tables it reads as arguments; engine/plan.h holds the Plan of one m,
// which owns its tables, its kernel table and its worker threads, and allocates the
// arrays of its numbers. The engine keeps no process-wide state, reads no environment
// and prints nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// The kernels that run: the SSE3 set everywhere, the AVX2 set where the processor has
// it. Both give the same bits.
enum class KernelSet : int32_t { Sse3, Avx2 };

constexpr uint32_t kMinExponent = 32;
constexpr uint32_t kMaxExponent = 4194304;
constexpr uint32_t kMaxSinglePassExponent = 4096;
// Largest m the built engine squares.
constexpr uint32_t kLargestExponent = kMaxExponent;

// The array of a number: rowCount rows of rowLength elements (N1 = rowLength,
// N2 = rowCount), each row followed by four spare elements; M = rowLength * rowCount.
// One row (rowCount 1) is the single-pass layout, more the two-pass layout.
struct Layout {
  uint32_t rowLength;
  uint32_t rowCount;
  bool operator==(const Layout&) const = default;
};

// One row of m/2 elements up to m = 4096, else rows and columns.
Layout DefaultLayout(uint32_t m);
// Bytes of an array in this layout: (rowLength + 4) * rowCount elements.
size_t WorkBytes(Layout layout);

// Aligned allocation used for every dynamic array of the program.
void* AlignedAlloc(size_t bytes);
void AlignedFree(void* p);

// Number of halvings of v down to 1; IntLog2(1) = 0. v a power of two.
uint32_t IntLog2(uint32_t v);

// ---- Tables (extended precision, each value rounded to double once) ----

// The x87 unit's pi, and its joint sine-cosine of x, both with a 64-bit significand.
long double PiExtended();
void SinCosExtended(long double x, long double* s, long double* c);
// Sine table for length n in area (SineTableDoubles(n) doubles): group j (j = 1 ...
// n/4-1) of three entries (sin ja, cos ja), (sin 2ja, cos 2ja), (sin 3ja, cos 3ja),
// a = 2*pi/n; double 1 = sqrt(1/2). Doubles 0 and 2 ... 5 are not written.
size_t SineTableDoubles(uint32_t n);
void BuildSineTable(double* area, uint32_t n);
// The sine table's values for the AVX2 row kernels, split per radix-4 pass (bit copies,
// SplitSineDoubles(n) doubles): sqrt(1/2) four times, then for each pass in forward
// order (block quarter q = n/4, n/16, ... >= 4, group stride s = n/(4q)) q/4 blocks of
// 24 doubles, block i holding for butterflies j = 4i + k, lane LaneOf(k) (c4.h: k = 0,
// 2, 1, 3), the cosines then the sines of entries 0, 1, 2 of group j*s; e^0 for j = 0.
size_t SplitSineDoubles(uint32_t n);
void BuildSplitSines(double* split, const double* sines, uint32_t n);
// Weight table in w (2 * (rowLength + rowCount) doubles): entry j < N1 is
// e^(-i*pi*j/(2*N1*N2)), entry N1+k is e^(-i*pi*k/(2*N2)).
void BuildWeightTable(double* w, Layout layout);
// The fine entries of the weight table w copied in the order the normalisation's split
// chains read them (normalize_chains.h), ChainWeightDoubles doubles, 32-byte aligned.
size_t ChainWeightDoubles(Layout layout);
void BuildChainWeights(double* table, const double* w, Layout layout);
// Row twiddle table of the two-pass layout in table (RowTwiddleDoubles doubles): N2
// blocks of N1/16 + 16 entries, block bitrev(i) holding e^(i*x*phi) (x < 16) then
// e^(i*16*j*phi), phi = 2*pi*i/(N1*N2); block 0 is not written.
size_t RowTwiddleDoubles(Layout layout);
void BuildRowTwiddles(double* table, Layout layout);
void FillTwiddleBlock(double* block, double theta, int32_t i, uint32_t N1);

// ---- Kernels ----

// data[k] <- n * conj((z*z cyclic)[k]), no scaling, in place. 16 <= n <= 2048, a power
// of two; sines: the sine table for n, split: its split copy (BuildSplitSines). The
// SSE3 form, the AVX2 form (processors with AVX2 only) and the scalar reference give
// the same bits.
void SquareSinglePass(const double* sines, uint32_t n, double* data);
void SquareSinglePassAvx2(const double* split, uint32_t n, double* data);
void SquareSinglePassScalar(const double* sines, uint32_t n, double* data);

// Row r's elements n1 = 1 ... N1-1 multiplied by the conjugate of its twiddle, block
// offset of the row twiddle table.
void MultiplyRowTwiddles(uint32_t N1, uint32_t offset, double* row, const double* table);
void MultiplyRowTwiddlesAvx2(uint32_t N1, uint32_t offset, double* row, const double* table);
void MultiplyRowTwiddlesScalar(uint32_t N1, uint32_t offset, double* row, const double* table);
// A two-pass row (n <= 2048) twiddled, squared and twiddled back; twiddles: the row's
// block of the row twiddle table (table + 2 * offset). The AVX2 form takes the second
// twiddle in the square's last pass.
void SquareTwiddledRow(const double* sines, uint32_t n, double* row, const double* twiddles);
void SquareTwiddledRowAvx2(const double* split, uint32_t n, double* row, const double* twiddles);

// Four adjacent columns from base, N2 rows (a power of two >= 4), row stride S
// elements; sines: the sine table for N2. Forward: natural order in, bit-reversed out;
// inverse: bit-reversed in, natural out, same exponent sign.
void ColumnForward(const double* sines, double* base, uint32_t N2, uint32_t S);
void ColumnForwardAvx2(const double* sines, double* base, uint32_t N2, uint32_t S);
void ColumnForwardScalar(const double* sines, double* base, uint32_t N2, uint32_t S);
void ColumnInverse(const double* sines, double* base, uint32_t N2, uint32_t S);
void ColumnInverseAvx2(const double* sines, double* base, uint32_t N2, uint32_t S);
void ColumnInverseScalar(const double* sines, double* base, uint32_t N2, uint32_t S);

struct NormalizeJob;

// The kernels of one set, chosen once when a plan is made.
struct Kernels {
  KernelSet set;
  void (*squareRow)(const double* sines, uint32_t n, double* data);
  void (*multiplyRowTwiddles)(uint32_t N1, uint32_t offset, double* row, const double* table);
  void (*squareTwiddledRow)(const double* sines, uint32_t n, double* row, const double* twiddles);
  void (*columnForward)(const double* sines, double* base, uint32_t N2, uint32_t S);
  void (*columnInverse)(const double* sines, double* base, uint32_t N2, uint32_t S);
  // The normalisation's carry chains over whole super-blocks (normalize_chains.h):
  // stored, or the carries alone; and the chain count K they take.
  void (*normalizeRange)(const NormalizeJob& job, uint32_t n0, uint32_t n1, double* carry,
                         double* err);
  void (*carryRange)(const NormalizeJob& job, uint32_t n0, uint32_t n1, double* carry,
                     double (*prefix)[2]);
  uint32_t chains;
};
const Kernels& KernelsOf(KernelSet set);

// Worker threads for one large test: count threads in all, the caller included, so
// count - 1 are started (none for 0 or 1; at most kMaxThreads in all). Between jobs
// they spin a while, then sleep on a condition variable; they have the interrupt
// signals blocked, so that the signals reach the main thread alone. A thread the
// system refuses leaves the work to those that started (Count() < Requested()).
// Destruction ends and joins them. One caller at a time. nullptr when memory cannot
// be had.
constexpr uint32_t kMaxThreads = 64;
class WorkerPool {
 public:
  static std::unique_ptr<WorkerPool> Start(uint32_t count);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Threads sharing the tasks of ParallelFor, the caller included.
  uint32_t Count() const;
  // The count asked for, at most kMaxThreads.
  uint32_t Requested() const { return requested_; }
  // fn(ctx, task) for task = 0 ... tasks-1 on the workers and the caller; returns when
  // all have run. Tasks touch disjoint data, so the results do not depend on who ran them.
  void ParallelFor(uint32_t tasks, void (*fn)(void* ctx, uint32_t task), void* ctx);

 private:
  WorkerPool() = default;
  struct State;
  State* state_ = nullptr;
  uint32_t requested_ = 1;
};
// Threads of pool, 1 for none.
uint32_t ThreadsOf(const WorkerPool* pool);
// Returns once *flag is not 0 (an acquire read), waiting as a worker waits for a job:
// spinning, then sleeping. The setter stores with release, then notifies the waiters.
void AwaitFlag(const std::atomic<uint32_t>* flag);
// ParallelFor on pool, or on the caller alone when pool is nullptr.
void ParallelFor(WorkerPool* pool, uint32_t tasks, void (*fn)(void* ctx, uint32_t task),
                 void* ctx);

// What the squaring and the normalisation read: the layout, the tables built for it,
// the kernels and the workers (nullptr: the caller alone). A plan hands out its own;
// tests may point one at tables of their own.
struct PlanView {
  Layout layout;
  const double* rowSines;       // sine table for rowLength
  const double* rowSplitSines;  // rowSines split per pass (BuildSplitSines)
  const double* columnSines;    // sine table for rowCount; two-pass only
  const double* weights;        // weight table
  const double* chainWeights;   // its fine entries in the split chains' order; without it
                                // Normalize takes the two-lane chains
  const double* rowTwiddles;    // row twiddle table; two-pass only
  const Kernels* kernels;
  WorkerPool* pool;
};

// The table the view's row kernels read: rowSplitSines for the AVX2 set, else rowSines.
inline const double* RowKernelSines(const PlanView& view) {
  return view.kernels->set == KernelSet::Avx2 ? view.rowSplitSines : view.rowSines;
}

// The error figures of a chain of squarings.
struct ErrorFigures {
  // [0] largest rounding error of the first-double lane (upper digits), [1] of the
  // second-double lane (lower digits); only ever raised.
  alignas(16) double normErr[2] = {0.0, 0.0};
  float maxErr = 0.0f;  // largest rounding error of the chain
};

// maxErr <- max(maxErr, float(normErr[1]), float(normErr[0])), strictly greater wins;
// a NaN wins too, so that the guard sees it.
void MergeNormErr(ErrorFigures* errors);

// Two-pass arrays of this many elements and more share the square's and the
// product's passes among the workers; below, the hand-over costs more than it saves
// (measured).
constexpr uint32_t kMinSharedTwoPassElements = 16384;
// Tasks of those passes on threads threads: one stripe of adjacent column groups a
// thread, whose rows' runs of adjacent lines the column passes stream best (measured),
// and four row ranges a thread, so that a thread that comes late finds its share taken.
uint32_t ColumnTasks(uint32_t N1, uint32_t threads);
uint32_t RowTasks(uint32_t N2, uint32_t threads);

// element n <- N * conj((V*V cyclic)[n]) over the whole two-pass array; the spare
// elements are not touched.
void SquareTwoPass(const PlanView& view, double* array);
void SquareTwoPassScalar(const PlanView& view, double* array);
// One squaring of the array in the view's layout.
void SquareArray(const PlanView& view, double* array);

// Unweights, scales (2/m, or 4/m to also double), rounds, carries modulo b^m+1 and
// reweights the array in place; raises errors->normErr. The vector form runs the
// view's kernels and workers; all give the scalar form's bits.
void Normalize(const PlanView& view, ErrorFigures* errors, double* array, int32_t b,
               const double& scale);
void NormalizeScalar(const PlanView& view, ErrorFigures* errors, double* array, int32_t b,
                     const double& scale);

// Finishes the last squaring into m signed digits (base b, least significant first,
// not yet reduced to 0 ... b-1); *err and errors->maxErr receive the chain's largest
// rounding error.
void ToDigits(const PlanView& view, ErrorFigures* errors, const double* array, int32_t b,
              int32_t* digits, float* err);

// Why a work array read from outside (a checkpoint) cannot be a state of a test of
// b^m+1 in this layout; None when it can. Forged but plausible arrays pass.
enum class WorkArrayFault { None, NotFinite, TooLarge, NotIntegral, DigitOutOfRange, Zero };
WorkArrayFault CheckWorkArray(const double* array, int32_t b, Layout layout);
// Rounds every digit of an array to its integer and weights it again as a
// normalisation does: a genuine array keeps its bits, and one whose digits were moved
// off their integers (within what CheckWorkArray lets pass) gets the state it names.
void ReweightDigits(const PlanView& view, double* array);
// Zeroes the four spare elements of every row, as a fresh array holds them.
void ClearSpareElements(double* array, Layout layout);
// False when an element of the array is NaN or infinite.
bool WorkArrayIsFinite(const double* array, Layout layout);
