// The Jacobi symbol of a plan's number modulo b^m+1: the digits made
// one integer by halves (b^(2^k) times the upper half plus the lower), so that the
// conversion of millions of digits costs a few large products instead of m small ones.
#include <gmp.h>

#include <memory>
#include <new>

#include "prp/numbers.h"

namespace {

constexpr uint32_t kHornerDigits = 32;

// out <- sum digits[lo + t] b^t, t < len (len a power of two); pow[k] = b^(2^k).
void Combine(mpz_t out, const int32_t* digits, uint32_t lo, uint32_t len, int32_t b,
             const mpz_t* pow, uint32_t level) {
  if (len <= kHornerDigits) {
    mpz_set_si(out, 0);
    for (uint32_t t = len; t-- > 0;) {
      mpz_mul_ui(out, out, static_cast<unsigned long>(b));
      const int32_t d = digits[lo + t];
      if (d >= 0) {
        mpz_add_ui(out, out, static_cast<unsigned long>(d));
      } else {
        mpz_sub_ui(out, out, static_cast<unsigned long>(-static_cast<int64_t>(d)));
      }
    }
    return;
  }
  mpz_t high;
  mpz_init(high);
  Combine(out, digits, lo, len / 2, b, pow, level - 1);
  Combine(high, digits, lo + len / 2, len / 2, b, pow, level - 1);
  mpz_addmul(out, high, pow[level - 1]);
  mpz_clear(high);
}

}  // namespace

JacobiOutcome JacobiSymbol(const Plan& plan, const Number& x, int32_t b, int* symbol) {
  const uint32_t m = plan.m();
  std::unique_ptr<int32_t[]> digits(new (std::nothrow) int32_t[m]);
  if (digits == nullptr) return JacobiOutcome::OutOfMemory;
  plan.Digits(x, digits.get());
  const uint32_t levels = IntLog2(m);
  std::unique_ptr<mpz_t[]> store(new (std::nothrow) mpz_t[levels + 1]);
  if (store == nullptr) return JacobiOutcome::OutOfMemory;
  for (uint32_t k = 0; k <= levels; ++k) {
    mpz_init(store[k]);
    if (k == 0) {
      mpz_set_ui(store[0], static_cast<unsigned long>(b));
    } else {
      mpz_mul(store[k], store[k - 1], store[k - 1]);
    }
  }
  mpz_t value, modulus;
  mpz_inits(value, modulus, nullptr);
  Combine(value, digits.get(), 0, m, b, store.get(), levels);
  mpz_add_ui(modulus, store[levels], 1);
  mpz_mod(value, value, modulus);
  *symbol = mpz_jacobi(value, modulus);
  mpz_clears(value, modulus, nullptr);
  for (uint32_t k = 0; k <= levels; ++k) mpz_clear(store[k]);
  return JacobiOutcome::Computed;
}

int BaseJacobi(int32_t b, uint32_t m, uint32_t a) {
  mpz_t modulus;
  mpz_init(modulus);
  mpz_ui_pow_ui(modulus, static_cast<unsigned long>(b), m);
  mpz_add_ui(modulus, modulus, 1);
  const int symbol = mpz_ui_kronecker(a, modulus);
  mpz_clear(modulus);
  return symbol;
}
