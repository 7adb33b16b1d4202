// The exponent E = b^m of a test, as 32-bit limbs least significant first.
#include <gmp.h>

#include <cstddef>

#include "engine/layout.h"
#include "prp/prp.h"

uint32_t MulAddLimbs(uint32_t* p, uint32_t a, const uint32_t* q, uint32_t n) {
  // (2^32-1)^2 + 2*(2^32-1) = 2^64-1: product, limb and carry never leave 64 bits.
  uint64_t c = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const uint64_t t = static_cast<uint64_t>(q[j]) * a + p[j] + c;
    p[j] = static_cast<uint32_t>(t);
    c = t >> 32;
  }
  return static_cast<uint32_t>(c);
}

uint32_t* BuildExponent(uint32_t b, uint32_t m, uint32_t* limbCount) {
  // GMP's subquadratic power: b = 10^6, m = 2^22 in a fraction of a second, where
  // schoolbook squarings take minutes and would hold off a stop request.
  mpz_t power;
  mpz_init(power);
  mpz_ui_pow_ui(power, b, m);
  // mpz_sizeinbase counts 0 as one bit: at least one limb, the top one non-zero for b >= 1.
  const size_t limbs = (mpz_sizeinbase(power, 2) + 31) / 32;
  uint32_t* E = static_cast<uint32_t*>(AlignedAlloc(limbs * sizeof(uint32_t)));
  if (E != nullptr) {
    // mpz_export writes no limb for 0.
    E[0] = 0;
    mpz_export(E, nullptr, -1, sizeof(uint32_t), 0, 0, power);
    *limbCount = static_cast<uint32_t>(limbs);
  }
  mpz_clear(power);
  return E;
}
