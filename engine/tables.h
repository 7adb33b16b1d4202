// The tables a plan builds for its layout, computed on the x87 unit with a 64-bit
// significand and rounded to double once, when stored. A table entry (sin t, cos t) is
// e^(it). Each builder writes the area its ...Doubles function sizes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/layout.h"

// The x87 unit's pi, and its joint sine-cosine of x, both with a 64-bit significand.
long double PiExtended();
void SinCosExtended(long double x, long double* s, long double* c);

// Sine table for length n: group j (j = 1 ... n/4-1) of three entries (sin ja, cos ja),
// (sin 2ja, cos 2ja), (sin 3ja, cos 3ja), a = 2*pi/n; double 1 = sqrt(1/2). Doubles 0
// and 2 ... 5 are not written.
size_t SineTableDoubles(uint32_t n);
void BuildSineTable(double* area, uint32_t n);

// The sine table's values for the AVX2 row kernels, split per radix-4 pass (bit
// copies): sqrt(1/2) four times, then for each pass in forward order (block quarter
// q = n/4, n/16, ... >= 4, group stride s = n/(4q)) q/4 blocks of 24 doubles, block i
// holding for butterflies j = 4i + k in the lanes of c4.h (k = 0, 2, 1, 3), the
// cosines then the sines of entries 0, 1, 2 of group j*s; e^0 for j = 0.
size_t SplitSineDoubles(uint32_t n);
void BuildSplitSines(double* split, const double* sines, uint32_t n);

// Weight table: entry j < N1 is e^(-i*pi*j/(2*N1*N2)) (fine), entry N1+k is
// e^(-i*pi*k/(2*N2)) (coarse); W_n for n = k*N1 + j is coarse k times fine j.
size_t WeightTableDoubles(Layout layout);
void BuildWeightTable(double* w, Layout layout);

// The fine entries of the weight table w copied in the order the normalisation's split
// chains read them (normalize_chains.h), 32-byte aligned; for a layout with a full chain
// table (ChainTableIsFull), every element's weight.
// K: the chains of a super-block of the kernel set that reads it (Kernels::chains, a
// multiple of 8), in groups of ChainGroupWidth(K) chains.
size_t ChainWeightDoubles(Layout layout, uint32_t K);
void BuildChainWeights(double* table, const double* w, Layout layout, uint32_t K);

// Row twiddle table of the two-pass layout: N2 blocks of N1/16 + 16 entries, block
// bitrev(i) holding e^(i*x*phi) (x < 16) then e^(i*16*j*phi), phi = 2*pi*i/(N1*N2);
// block 0 is not written.
size_t RowTwiddleDoubles(Layout layout);
void BuildRowTwiddles(double* table, Layout layout);
// One block: the fine factors e^(i*x*phi), x = 0 ... 15, then the coarse factors
// e^(i*16j*phi), j = 0 ... N1/16-1, phi = i*theta exact in extended precision.
void FillTwiddleBlock(double* block, double theta, int32_t i, uint32_t N1);
