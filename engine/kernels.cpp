// The kernel table of each set (kernels.h).
#include "engine/kernels.h"

#include "engine/normalize_chains.h"

const char* KernelSetName(KernelSet set) {
  switch (set) {
    case KernelSet::Avx2: return "avx2";
    case KernelSet::Avx512: return "avx512";
    // Sse3 has no case of its own; it shares the default with any value outside the enum.
    default: return "sse3";
  }
}

// Each table is a const static, one per set for the whole program, so a plan may keep its address.
const Kernels& KernelsOf(KernelSet set) {
  // Chains in flight: enough to cover the carry's latency (measured).
  static const Kernels kSse3 = {KernelSet::Sse3,     SquareSinglePass,    ForwardRow,
                                FinishRow,           MultiplyRowTwiddles, SquareTwiddledRow,
                                ColumnForward,       ColumnInverse,       NormalizeRangeSse3,
                                4};
  // Entries go by position in Kernels' member order; squareRow and forwardRow have the same
  // signature, so swapping them would still compile.
  static const Kernels kAvx2 = {KernelSet::Avx2,         SquareSinglePassAvx2,
                                ForwardRowAvx2,          FinishRowAvx2,
                                MultiplyRowTwiddlesAvx2, SquareTwiddledRowAvx2,
                                ColumnForwardAvx2,       ColumnInverseAvx2,
                                NormalizeRangeAvx2,      kSplitChains};
  // Filling the table runs no kernel, so NormalizeScratchDoubles can read its chains on a
  // processor without AVX-512.
  static const Kernels kAvx512 = {KernelSet::Avx512,         SquareSinglePassAvx512,
                                  ForwardRowAvx512,          FinishRowAvx512,
                                  MultiplyRowTwiddlesAvx512, SquareTwiddledRowAvx512,
                                  ColumnForwardAvx512,       ColumnInverseAvx512,
                                  NormalizeRangeAvx512,      kWideSplitChains};
  switch (set) {
    case KernelSet::Avx2: return kAvx2;
    case KernelSet::Avx512: return kAvx512;
    default: return kSse3;
  }
}
