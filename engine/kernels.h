// The kernels of the squaring and the product, each taking the tables it reads as
// arguments: an SSE3 set, run everywhere, an AVX2 set and an AVX-512 set, each run where
// the processor has it; all give the bits of the scalar reference forms (reference.h). A
// plan takes one set's table (Kernels), chosen once.
#pragma once

#include <cstdint>

enum class KernelSet : int32_t { Sse3, Avx2, Avx512 };
// "sse3", "avx2", "avx512": as PERVANEX_SIMD, the records and -b name the set.
const char* KernelSetName(KernelSet set);

// data[k] <- n * conj((z*z cyclic)[k]), no scaling, in place. 16 <= n <= 2048, a power
// of two; sines: the sine table for n, split: its split copy (BuildSplitSines), which the
// AVX2 and the AVX-512 forms read.
void SquareSinglePass(const double* sines, uint32_t n, double* data);
void SquareSinglePassAvx2(const double* split, uint32_t n, double* data);
void SquareSinglePassAvx512(const double* split, uint32_t n, double* data);
// The product's parts of a row (multiply.h), same n and tables. Forward: z <- the
// forward transform in the order the finishing part reads. Finish: z (a forward
// transform) <- n * conj of the cyclic convolution of the two numbers whose forward
// transforms are z and t. t is only read.
void ForwardRow(const double* sines, uint32_t n, double* z);
void ForwardRowAvx2(const double* split, uint32_t n, double* z);
void ForwardRowAvx512(const double* split, uint32_t n, double* z);
void FinishRow(const double* sines, uint32_t n, double* z, const double* t);
void FinishRowAvx2(const double* split, uint32_t n, double* z, const double* t);
void FinishRowAvx512(const double* split, uint32_t n, double* z, const double* t);

// Row r's elements n1 = 1 ... N1-1 multiplied by the conjugate of its twiddle, block
// offset of the row twiddle table.
void MultiplyRowTwiddles(uint32_t N1, uint32_t offset, double* row, const double* table);
void MultiplyRowTwiddlesAvx2(uint32_t N1, uint32_t offset, double* row, const double* table);
void MultiplyRowTwiddlesAvx512(uint32_t N1, uint32_t offset, double* row, const double* table);
// A two-pass row (n <= 2048) twiddled, squared and twiddled back; twiddles: the row's
// block of the row twiddle table (table + 2 * offset). The AVX2 form takes the second
// twiddle in the square's last pass, and so does the AVX-512 form.
void SquareTwiddledRow(const double* sines, uint32_t n, double* row, const double* twiddles);
void SquareTwiddledRowAvx2(const double* split, uint32_t n, double* row, const double* twiddles);
void SquareTwiddledRowAvx512(const double* split, uint32_t n, double* row, const double* twiddles);

// Four adjacent columns from base, N2 rows (a power of two >= 4), row stride S
// elements; sines: the sine table for N2. Forward: natural order in, bit-reversed out;
// inverse: bit-reversed in, natural out, same exponent sign.
void ColumnForward(const double* sines, double* base, uint32_t N2, uint32_t S);
void ColumnForwardAvx2(const double* sines, double* base, uint32_t N2, uint32_t S);
void ColumnForwardAvx512(const double* sines, double* base, uint32_t N2, uint32_t S);
void ColumnInverse(const double* sines, double* base, uint32_t N2, uint32_t S);
void ColumnInverseAvx2(const double* sines, double* base, uint32_t N2, uint32_t S);
void ColumnInverseAvx512(const double* sines, double* base, uint32_t N2, uint32_t S);

struct NormalizeJob;

// The kernels of one set.
struct Kernels {
  KernelSet set;
  void (*squareRow)(const double* sines, uint32_t n, double* data);
  void (*forwardRow)(const double* sines, uint32_t n, double* z);
  void (*finishRow)(const double* sines, uint32_t n, double* z, const double* t);
  void (*multiplyRowTwiddles)(uint32_t N1, uint32_t offset, double* row, const double* table);
  void (*squareTwiddledRow)(const double* sines, uint32_t n, double* row, const double* twiddles);
  void (*columnForward)(const double* sines, double* base, uint32_t N2, uint32_t S);
  void (*columnInverse)(const double* sines, double* base, uint32_t N2, uint32_t S);
  // The normalisation's carry chains over whole super-blocks (normalize_chains.h),
  // and the chain count K they take.
  void (*normalizeRange)(const NormalizeJob& job, uint32_t n0, uint32_t n1, double* carry,
                         double* err);
  uint32_t chains;
};
const Kernels& KernelsOf(KernelSet set);
