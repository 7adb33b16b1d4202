// Products at the largest sizes, 2^19 to 2^22, in their default layouts on eight
// threads: GMP's a*b and 2ab mod b^m+1 for the random and edge operands.
#include <gtest/gtest.h>

#include "tests/multiply_util.h"

namespace {

TEST(ProductsLarge, AgreeWithGmp) {
  EnsureEngine();
  if (SmallOnly()) GTEST_SKIP() << "large sizes";
  struct Case {
    uint32_t m;
    int32_t b;
  };
  for (const Case& c : {Case{524288, 50000}, Case{1048576, 30000}, Case{2097152, 20000},
                        Case{4194304, 10000}}) {
    ExpectProductsAreGmps(c.b, DefaultLayout(c.m), {DefaultKernelSet(), 8, nullptr});
  }
}

}  // namespace
