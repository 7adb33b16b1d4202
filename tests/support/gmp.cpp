/*
 * Works out with GMP what the program should answer, without its engine. GmpPrp does the whole
 * power at once; GmpTest keeps E = b^m and N = E + 1 to carry on from any intermediate state, and
 * caches the states it computes. The two DigitsToMpz forms turn signed digits into integers that
 * can be compared with those states.
 */
#include "tests/support/gmp.h"

#include <cmath>
#include <cstdio>

#include "tests/support/verdict.h"

std::string ResidueText(mpz_srcptr r, uint32_t b, uint32_t m) {
  // digit t of r in base b is floor(r / b^t) mod b; the top eight digits are r / b^(m-8).
  Mpz top, scale;
  // m must be at least 8, or the unsigned exponent wraps.
  mpz_ui_pow_ui(scale.v, b, m - 8);
  mpz_fdiv_q(top.v, r, scale.v);
  char text[17];
  for (int k = 0; k < 8; ++k) {
    // The division leaves the quotient in top and returns the digit, lowest of the eight first.
    // Only its low byte is shown: 300 is 0x12c and prints as 2c.
    const unsigned long digit = mpz_fdiv_q_ui(top.v, top.v, b);
    std::snprintf(text + 2 * k, 3, "%02x", static_cast<unsigned>(digit & 0xff));
  }
  return text;
}

bool GmpPrp(uint32_t b, uint32_t m, std::string* residue) {
  Mpz n, e, r, two;
  mpz_ui_pow_ui(e.v, b, m);
  mpz_add_ui(n.v, e.v, 1);
  mpz_set_ui(two.v, 2);
  // The exponent b^m is n - 1, so this is the Fermat test to base 2.
  mpz_powm(r.v, two.v, e.v, n.v);
  const bool prp = mpz_cmp_ui(r.v, 1) == 0;
  if (residue != nullptr) *residue = ResidueText(r.v, b, m);
  return prp;
}

std::string GmpVerdictText(uint32_t b, uint32_t m) {
  std::string residue;
  if (GmpPrp(b, m, &residue)) return CandidateText(b, m) + " is a probable prime.";
  const double k = std::log2(static_cast<double>(m));
  // b = 1000000 with m = 4194304 gives about 39.9 + 22 + 4.5 = 66.3, hence the "probable" wording;
  // b = m = 1024 gives about 33.3 and the plain one.
  const double lambda = 2 * std::log2(static_cast<double>(b)) + k + std::log2(k);
  return CandidateText(b, m) +
         (lambda < 53 ? " is composite. (RES=" : " is a probable composite. (RES=") + residue +
         ")";
}

void DigitsToMpz(mpz_t out, const std::vector<int64_t>& digits, uint32_t b) {
  Mpz n;
  mpz_ui_pow_ui(n.v, b, static_cast<unsigned long>(digits.size()));
  mpz_add_ui(n.v, n.v, 1);
  mpz_set_ui(out, 0);
  for (size_t i = digits.size(); i-- > 0;) {
    mpz_mul_ui(out, out, b);
    if (digits[i] >= 0) {
      mpz_add_ui(out, out, static_cast<unsigned long>(digits[i]));
    } else {
      mpz_sub_ui(out, out, static_cast<unsigned long>(-digits[i]));
    }
  }
  mpz_mod(out, out, n.v);
}

// Needs pow[k] = b^(2^k), and a len above 64 must be a power of two, or the halving drops digits.
// For len 128 the upper half is multiplied by pow[6] = b^64. The result is not reduced and may be
// negative.
void DigitsToMpz(mpz_t out, const std::vector<int64_t>& digits, size_t lo, size_t len,
                 const Mpz* pow) {
  if (len <= 64) {
    mpz_set_ui(out, 0);
    for (size_t t = len; t-- > 0;) {
      mpz_mul(out, out, pow[0].v);
      const int64_t d = digits[lo + t];
      if (d >= 0) {
        mpz_add_ui(out, out, static_cast<unsigned long>(d));
      } else {
        mpz_sub_ui(out, out, static_cast<unsigned long>(-d));
      }
    }
    return;
  }
  Mpz high;
  DigitsToMpz(out, digits, lo, len / 2, pow);
  DigitsToMpz(high.v, digits, lo + len / 2, len / 2, pow);
  uint32_t k = 0;
  while ((size_t{1} << k) < len / 2) ++k;
  mpz_addmul(out, high.v, pow[k].v);
}

GmpTest::GmpTest(uint32_t b, uint32_t m) : b_(b), m_(m) {
  mpz_ui_pow_ui(E_.v, b, m);
  mpz_add_ui(N_.v, E_.v, 1);
}

std::string GmpTest::VerdictOf(mpz_srcptr r) const {
  if (mpz_cmp_ui(r, 1) == 0) return "prime";
  Mpz minusOne;
  mpz_sub_ui(minusOne.v, N_.v, 1);
  // Here r is b^m, whose eight digits below the leading one are all 0, so ResidueText would show
  // only zeros.
  if (mpz_cmp(r, minusOne.v) == 0) return "RES=-000000000000001";
  return "RES=" + ResidueText(r, b_, m_);
}

// Does the s remaining steps in one go: x^(2^s) times 2^(E mod 2^s). With s = 2 and low bits 10,
// squaring and doubling, then squaring, gives 4x^4, the same as x^4 * 2^2.
std::string GmpTest::VerdictFromState(mpz_srcptr x, uint32_t s) const {
  Mpz r, exponent, low, two, doubling;
  mpz_setbit(exponent.v, s);
  mpz_powm(r.v, x, exponent.v, N_.v);
  mpz_tdiv_r_2exp(low.v, E_.v, s);
  mpz_set_ui(two.v, 2);
  mpz_powm(doubling.v, two.v, low.v, N_.v);
  mpz_mul(r.v, r.v, doubling.v);
  mpz_mod(r.v, r.v, N_.v);
  return VerdictOf(r.v);
}

// Starts from the nearest cached state above s, or from the seed 2, so asking for steps in
// descending order keeps each power short. The lock is held through the computation, and the
// result is copied out before it is released.
void GmpTest::StateAt(uint32_t s, mpz_t out) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = states_.find(s);
  if (it == states_.end()) {
    uint32_t from = InitialStep() + 1;
    Mpz start;
    mpz_set_ui(start.v, 2);
    mpz_srcptr x = start.v;
    auto above = states_.upper_bound(s);
    if (above != states_.end()) {
      from = above->first;
      x = above->second.v;
    }
    // x^(2^(from-s)) * 2^((E >> s) mod 2^(from-s))
    Mpz value, exponent, bits, two, doubling;
    mpz_setbit(exponent.v, from - s);
    mpz_powm(value.v, x, exponent.v, N_.v);
    mpz_tdiv_q_2exp(bits.v, E_.v, s);
    mpz_tdiv_r_2exp(bits.v, bits.v, from - s);
    mpz_set_ui(two.v, 2);
    mpz_powm(doubling.v, two.v, bits.v, N_.v);
    mpz_mul(value.v, value.v, doubling.v);
    it = states_.try_emplace(s).first;
    mpz_mod(it->second.v, value.v, N_.v);
  }
  mpz_set(out, it->second.v);
}
