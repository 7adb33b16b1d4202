// The OpenCL back end at the large sizes (PoCL is slow there): bit for bit as the CPU
// plan at m = 2^17 ... 2^22 in the default layouts and others of those sizes, and GMP's
// results of whole tests from the residue lists for m = 8192 and 16384.
#include "tests/opencl_bits.h"
#include "tests/opencl_gmp.h"

namespace {

const Layout kLayouts[] = {
    {512, 128}, {1024, 128}, {1024, 256}, {2048, 256}, {2048, 512}, {2048, 1024},
    {256, 2048}, {2048, 64},
};

INSTANTIATE_TEST_SUITE_P(Large, OpenClBits, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return LayoutName(info.param); });

const ChainCase kChains[] = {
    {{512, 128}, 52186}, {{1024, 128}, 20000}, {{1024, 256}, 4000}, {{2048, 256}, 468750},
};

INSTANTIATE_TEST_SUITE_P(Large, OpenClChain, ::testing::ValuesIn(kChains),
                         [](const auto& info) {
                           return LayoutName(info.param.layout) + "_" + std::to_string(info.param.b);
                         });

const ClCandidate kCandidates[] = {
    {230234, 8192, "5972a302c255e081"}, {2030234, 8192, nullptr},
    {151902, 16384, "0a1a98e69b17f1e9"}, {1651902, 16384, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Lists, OpenClGmp, ::testing::ValuesIn(kCandidates), ClCandidateName);

}  // namespace
