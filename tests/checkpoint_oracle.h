// GMP's account of a test in progress, for the harnesses that damage, kill and race
// checkpoints: the value a checkpoint of b^m+1 must hold at each step, the verdict a
// resume from any stored value gives, and the verdict lines the program prints.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <cstdio>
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

// The test of b^m+1 in GMP: N = b^m+1, E = b^m. Step s squares and doubles by bit s
// of E, from bitlength(E) - 2 down to 1, then a last squaring does bit 0; so the
// value once step s is done is 2^(E >> s), and a value X stored at step s ends as
// X^(2^s) * 2^(E mod 2^s). Verdicts are "prime" or "RES=" and the residue text.
class GmpTest {
 public:
  GmpTest(uint32_t b, uint32_t m) : b_(b), m_(m) {
    mpz_ui_pow_ui(E_.v, b, m);
    mpz_add_ui(N_.v, E_.v, 1);
  }

  uint32_t InitialStep() const { return static_cast<uint32_t>(mpz_sizeinbase(E_.v, 2) - 2); }
  mpz_srcptr Modulus() const { return N_.v; }

  // "prime" for 1, "RES=-000000000000001" for N - 1 (no digits in 0 ... b-1), else
  // "RES=" and the low bytes of base-b digits m-8 ... m-1 of r in hex.
  std::string VerdictOf(mpz_srcptr r) const {
    if (mpz_cmp_ui(r, 1) == 0) return "prime";
    Mpz minusOne;
    mpz_sub_ui(minusOne.v, N_.v, 1);
    if (mpz_cmp(r, minusOne.v) == 0) return "RES=-000000000000001";
    Mpz top;
    Mpz scale;
    mpz_ui_pow_ui(scale.v, b_, m_ - 8);
    mpz_fdiv_q(top.v, r, scale.v);
    char text[17];
    for (int k = 0; k < 8; ++k) {
      const unsigned long digit = mpz_fdiv_q_ui(top.v, top.v, b_);
      std::snprintf(text + 2 * k, 3, "%02x", static_cast<unsigned>(digit & 0xff));
    }
    return std::string("RES=") + text;
  }

  // The verdict of a test resumed from x (any residue modulo N) stored at step s >= 1.
  std::string VerdictFromState(mpz_srcptr x, uint32_t s) const {
    Mpz r;
    Mpz exponent;
    mpz_setbit(exponent.v, s);
    mpz_powm(r.v, x, exponent.v, N_.v);
    Mpz low;
    mpz_tdiv_r_2exp(low.v, E_.v, s);
    Mpz two;
    mpz_set_ui(two.v, 2);
    Mpz doubling;
    mpz_powm(doubling.v, two.v, low.v, N_.v);
    mpz_mul(r.v, r.v, doubling.v);
    mpz_mod(r.v, r.v, N_.v);
    return VerdictOf(r.v);
  }

  // 2^(E >> s) mod N, the value once step s is done (s <= InitialStep() + 1, where it
  // is the seed 2). Built from the nearest value already known above s.
  void StateAt(uint32_t s, mpz_t out) {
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
      Mpz value;
      Mpz exponent;
      mpz_setbit(exponent.v, from - s);
      mpz_powm(value.v, x, exponent.v, N_.v);
      Mpz bits;
      mpz_tdiv_q_2exp(bits.v, E_.v, s);
      mpz_tdiv_r_2exp(bits.v, bits.v, from - s);
      Mpz two;
      mpz_set_ui(two.v, 2);
      Mpz doubling;
      mpz_powm(doubling.v, two.v, bits.v, N_.v);
      mpz_mul(value.v, value.v, doubling.v);
      it = states_.try_emplace(s).first;
      mpz_mod(it->second.v, value.v, N_.v);
    }
    mpz_set(out, it->second.v);
  }

 private:
  uint32_t b_;
  uint32_t m_;
  Mpz E_;
  Mpz N_;
  std::mutex mutex_;
  std::map<uint32_t, Mpz> states_;
};

// The verdicts for expr in the program's output, in the GmpTest form: "prime" or
// "RES=" and whatever the line shows up to its closing parenthesis.
inline std::vector<std::string> PrintedVerdicts(const std::string& out, const std::string& expr) {
  std::vector<std::string> verdicts;
  const std::string head = "\r" + expr + " is ";
  for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    const size_t rest = at + head.size();
    if (out.compare(rest, 17, "a probable prime.") == 0) {
      verdicts.push_back("prime");
      continue;
    }
    for (const std::string label : {"composite. (RES=", "a probable composite. (RES="}) {
      if (out.compare(rest, label.size(), label) != 0) continue;
      const size_t from = rest + label.size();
      const size_t close = out.find(')', from);
      verdicts.push_back(
          "RES=" + out.substr(from, close == std::string::npos ? std::string::npos : close - from));
    }
  }
  return verdicts;
}
