// The exponent E = b^m of a test, as 32-bit limbs least significant first.
#include <gmp.h>

#include <cstddef>
#include <utility>

#include "engine/layout.h"
#include "prp/prp.h"

ExponentBuild BuildExponent(uint32_t b, uint32_t m, ExponentLimbs* E, uint32_t* limbCount) {
  // GMP's subquadratic power: b = 10^6, m = 2^22 in a fraction of a second, where
  // schoolbook squarings take minutes and would hold off a stop request.
  mpz_t power;
  mpz_init(power);
  mpz_ui_pow_ui(power, b, m);
  // mpz_sizeinbase counts 0 as one bit: at least one limb, the top one non-zero for b >= 1.
  const size_t limbs = (mpz_sizeinbase(power, 2) + 31) / 32;
  ExponentLimbs made(static_cast<uint32_t*>(AlignedAlloc(limbs * sizeof(uint32_t))));
  if (made == nullptr) {
    mpz_clear(power);
    return ExponentBuild::OutOfMemory;
  }
  // mpz_export writes no limb for 0.
  made[0] = 0;
  mpz_export(made.get(), nullptr, -1, sizeof(uint32_t), 0, 0, power);
  mpz_clear(power);
  *E = std::move(made);
  *limbCount = static_cast<uint32_t>(limbs);
  return ExponentBuild::Built;
}
