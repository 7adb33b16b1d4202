// GMP's side of the tests: owned integers, digits to a GMP integer, GMP's verdict and
// residue of b^m+1, and GMP's state of a test at any step.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A GMP integer that frees itself.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
};

// The 16 hex digits formed from the low bytes of base-b digits m-8 ... m-1 of r.
std::string ResidueText(mpz_srcptr r, uint32_t b, uint32_t m);

// GMP's 2^(b^m) mod b^m+1: true for a probable prime (result 1); otherwise
// residue gets ResidueText of the result.
bool GmpPrp(uint32_t b, uint32_t m, std::string* residue);

// The verdict line's text GMP gives b^m+1, labelled as the program labels it: "composite"
// below lambda = 2 log2(b) + log2(m) + log2(log2(m)) = 53, "a probable composite" from it.
std::string GmpVerdictText(uint32_t b, uint32_t m);

// sum digits[i] * b^i modulo b^m+1 (m = digits.size()), in 0 ... b^m.
void DigitsToMpz(mpz_t out, const std::vector<int64_t>& digits, uint32_t b);

// sum of digits[lo + t] b^t for t < len (len a power of two); pow[k] = b^(2^k).
void DigitsToMpz(mpz_t out, const std::vector<int64_t>& digits, size_t lo, size_t len,
                 const Mpz* pow);

// The test of b^m+1 in GMP: N = b^m+1, E = b^m. Step s squares and doubles by bit s
// of E, from bitlength(E) - 2 down to 1, then a last squaring does bit 0; so the
// value once step s is done is 2^(E >> s), and a value X stored at step s ends as
// X^(2^s) * 2^(E mod 2^s). Verdicts are "prime" or "RES=" and the residue text.
class GmpTest {
 public:
  GmpTest(uint32_t b, uint32_t m);

  uint32_t InitialStep() const { return static_cast<uint32_t>(mpz_sizeinbase(E_.v, 2) - 2); }
  mpz_srcptr Modulus() const { return N_.v; }

  // "prime" for 1, "RES=-000000000000001" for N - 1 (no digits in 0 ... b-1), else
  // "RES=" and ResidueText of r.
  std::string VerdictOf(mpz_srcptr r) const;

  // The verdict of a test resumed from x (any residue modulo N) stored at step s >= 1.
  std::string VerdictFromState(mpz_srcptr x, uint32_t s) const;

  // 2^(E >> s) mod N, the value once step s is done (s <= InitialStep() + 1, where it
  // is the seed 2). Built from the nearest value already known above s.
  void StateAt(uint32_t s, mpz_t out);

 private:
  uint32_t b_;
  uint32_t m_;
  Mpz E_;
  Mpz N_;
  std::mutex mutex_;
  std::map<uint32_t, Mpz> states_;
};
