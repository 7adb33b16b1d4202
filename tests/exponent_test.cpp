// The exponent E = b^m of a test as 32-bit limbs and the sums of its blocks, against
// GMP.
#include <gmp.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/layout.h"
#include "prp/exponent_blocks.h"
#include "prp/prp.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"

namespace {

// limbs as a number, least significant first.
void ImportLimbs(mpz_t x, const std::vector<uint32_t>& limbs) {
  mpz_import(x, limbs.size(), -1, sizeof(uint32_t), 0, 0, limbs.data());
}

// b^m through log2(m) plain GMP squarings (not the power routine BuildExponent uses),
// least significant limb first.
std::vector<uint32_t> PowerBySquarings(uint32_t b, uint32_t m) {
  mpz_t x;
  mpz_init_set_ui(x, b);
  for (uint32_t v = m; v > 1; v /= 2) mpz_mul(x, x, x);
  std::vector<uint32_t> limbs((mpz_sizeinbase(x, 2) + 31) / 32);
  mpz_export(limbs.data(), nullptr, -1, sizeof(uint32_t), 0, 0, x);
  mpz_clear(x);
  return limbs;
}

}  // namespace

TEST(Exponent, LimbsAgreeWithGmp) {
  struct Case {
    uint32_t b, m;
    bool large;
  };
  const Case cases[] = {
      // b a power of two: the value lands on a limb boundary (2^32 = {0, 1}; 2^512).
      {2, 32, false},
      {65536, 32, false},
      // The largest even base within 31 bits, and the program's known probable prime.
      {2147483646, 32, false},
      // 1^m: one limb; the largest base of 32 bits, whose limbs carry at every product.
      {1, 1024, false},
      {4294967295u, 64, false},
      {2485064, 4096, false},
      // Two-pass sizes up to the largest m.
      {1000000, 131072, false},
      {1000000, 4194304, true},
      {2147483646, 4194304, true},
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.b) + "^" + std::to_string(c.m);
    SCOPED_TRACE(name);
    if (c.large && SmallOnly()) continue;
    const std::vector<uint32_t> want = PowerBySquarings(c.b, c.m);
    uint32_t L = 0;
    ExponentLimbs E;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(BuildExponent(c.b, c.m, &E, &L), ExponentBuild::Built);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Recorded, not judged: a figure for the start-up of a test of this size.
    std::printf("BuildExponent(%s): %u limbs in %.3f s\n", name.c_str(), L, seconds);
    RecordProperty("seconds_" + name, std::to_string(seconds));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(E.get()) % 64, 0u);
    ASSERT_EQ(L, want.size());
    EXPECT_NE(E[L - 1], 0u);
    EXPECT_EQ(std::memcmp(E.get(), want.data(), L * sizeof(uint32_t)), 0);
  }
}

// Sums of the exponent's blocks against GMP: for block lengths from 16 to the largest,
// the sum of up to L blocks (as a check adds them, and at positions past the top, which
// read zeros) equals the sum of (E >> k) mod 2^L, bit for bit, and Bits reads it.
TEST(Exponent, BlockSumsAgreeWithGmp) {
  const uint32_t b = 419000, m = 512;
  std::vector<uint32_t> limbs = PowerBySquarings(b, m);
  mpz_t e, want, block;
  mpz_inits(e, want, block, nullptr);
  ImportLimbs(e, limbs);
  const uint32_t top = static_cast<uint32_t>(mpz_sizeinbase(e, 2));
  for (uint32_t L : {16u, 64u, 512u, 2048u}) {
    SCOPED_TRACE("L = " + std::to_string(L));
    BlockSum sum;
    mpz_set_ui(want, 0);
    // Blocks from above the top down to 0, at most L of them, as between two checks.
    uint32_t added = 0;
    for (uint64_t k = (top + L) / L * L; added < L; k = k >= L ? k - L : 0, ++added) {
      sum.Add(limbs.data(), static_cast<uint32_t>(limbs.size()), k, L);
      mpz_tdiv_q_2exp(block, e, k);
      mpz_tdiv_r_2exp(block, block, L);
      mpz_add(want, want, block);
      if (k == 0) break;
    }
    const size_t bits = mpz_sizeinbase(want, 2);
    for (uint32_t i = 0; i < bits + 40; ++i) {
      ASSERT_EQ(sum.Bit(i), mpz_tstbit(want, i) != 0) << "bit " << i;
    }
    mpz_tdiv_q_2exp(block, want, L);
    EXPECT_EQ(sum.Bits(L, 32), static_cast<uint32_t>(mpz_get_ui(block) & 0xffffffffu));
    sum.Clear();
    EXPECT_EQ(sum.Bits(0, 32), 0u);
  }
  mpz_clears(e, want, block, nullptr);
}
