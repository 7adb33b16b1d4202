/*
 * Turns a test's step count into a padded length, hashes B and the middles into 64-bit challenges,
 * and folds the segments of E with those challenges into one exponent. Each digest feeds the next,
 * so the hashes must be taken in round order. The functions share no state, and the caller
 * initialises the mpz_t results.
 */
#include "prp/proof_algebra.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

void PutLe(uint8_t* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint32_t DefaultProofPower(uint64_t steps) {
  const double p = std::round(0.5 * std::log2(static_cast<double>(steps) / 84.0));
  return static_cast<uint32_t>(std::clamp(p, 5.0, 10.0));
}

bool PaddingAllows(uint64_t steps, uint64_t padded, uint32_t power) {
  const uint64_t segments = uint64_t{1} << power;
  return padded % segments == 0 && padded >= steps && padded < steps + segments * 4096;
}

uint32_t ProofBlock(uint64_t L) {
  uint32_t Q = 0;
  for (uint32_t q = 16; q <= 2048; q *= 2) {
    if (L % q == 0 && uint64_t{q} * q <= L) Q = q;
  }
  return Q;
}

uint64_t ProofPadded(uint64_t steps, uint32_t power) {
  const uint64_t segments = uint64_t{1} << power;
  const uint64_t L0 = (steps + segments - 1) / segments;
  // For steps = 100000 and power 5, L0 is 3125, Q stops at 32 since 64^2 > 3125, and the unit 1024
  // gives 98 * 1024 = 100352.
  uint64_t Q = 16;
  while (Q < 2048 && (2 * Q) * (2 * Q) <= L0) Q *= 2;
  const uint64_t unit = segments * Q;
  return (steps + unit - 1) / unit * unit;
}

Sha3Digest FirstChallengeHash(int64_t b, uint64_t m, uint32_t power, uint64_t padded,
                              const uint8_t* B, uint32_t resBytes) {
  // Fixed widths at fixed offsets, 43 bytes in all; the closing NUL of the literal is not copied,
  // as b starts at offset 7.
  uint8_t head[7 + 8 + 8 + 8 + 4 + 8];
  std::memcpy(head, "PVXPRP\x01", 7);
  PutLe(head + 7, static_cast<uint64_t>(b), 8);
  PutLe(head + 15, m, 8);
  PutLe(head + 23, 2, 8);
  PutLe(head + 31, power, 4);
  PutLe(head + 35, padded, 8);
  Sha3 hash;
  hash.Update(head, sizeof head);
  hash.Update(B, resBytes);
  Sha3Digest h{};
  (void)hash.Final(&h);
  return h;
}

Sha3Digest NextChallengeHash(const Sha3Digest& previous, const uint8_t* mu, uint32_t resBytes) {
  Sha3 hash;
  hash.Update(previous.data(), previous.size());
  hash.Update(mu, resBytes);
  Sha3Digest h{};
  (void)hash.Final(&h);
  return h;
}

uint64_t Challenge(const Sha3Digest& h) {
  uint64_t r = 0;
  for (int i = 7; i >= 0; --i) r = (r << 8) | h[static_cast<size_t>(i)];
  return r;
}

void FoldedExponent(mpz_t C, mpz_srcptr E, uint64_t padded, uint32_t power,
                    const std::vector<uint64_t>& r) {
  const size_t segments = size_t{1} << power;
  const uint64_t L = padded >> power;
  std::vector<__mpz_struct> S(segments);
  for (size_t j = 0; j < segments; ++j) {
    mpz_init(&S[j]);
    // Bits [jL, (j+1)L) from the top of T' bits: E's bits T' - (j+1)L ... T' - jL - 1.
    mpz_tdiv_q_2exp(&S[j], E, padded - (j + 1) * L);
    mpz_fdiv_r_2exp(&S[j], &S[j], L);
  }
  mpz_t rd;
  mpz_init(rd);
  for (uint32_t d = power; d >= 1; --d) {
    mpz_import(rd, 1, -1, sizeof(uint64_t), 0, 0, &r[d - 1]);
    const size_t pairs = size_t{1} << (d - 1);
    // S is folded in place: slot i never lies above 2i, so no value still to be read is
    // overwritten. With power 2 the result is r1 r2 S0 + r1 S1 + r2 S2 + S3.
    for (size_t i = 0; i < pairs; ++i) {
      mpz_mul(&S[i], &S[2 * i], rd);
      mpz_add(&S[i], &S[i], &S[2 * i + 1]);
    }
  }
  mpz_set(C, &S[0]);
  mpz_clear(rd);
  for (__mpz_struct& s : S) mpz_clear(&s);
}

// Trial division takes each prime out fully, so a composite l no longer divides, and what is left
// above 1 is prime: 360 gives 2^3, 3^2, then the rest 5.
std::vector<PrimePower> FactorBase(uint64_t b) {
  std::vector<PrimePower> primes;
  for (uint64_t l = 2; l * l <= b; ++l) {
    if (b % l != 0) continue;
    uint32_t v = 0;
    while (b % l == 0) {
      b /= l;
      ++v;
    }
    primes.push_back({l, v});
  }
  if (b > 1) primes.push_back({b, 1});
  return primes;
}

void HardeningExponent(mpz_t H, int64_t b, uint64_t m) {
  mpz_set_ui(H, 1);
  mpz_t power;
  mpz_init(power);
  for (const PrimePower& f : FactorBase(static_cast<uint64_t>(b))) {
    // k_l: the least k with l^k >= 2^64, the first power of 65 bits.
    uint64_t k = 0;
    mpz_set_ui(power, 1);
    while (mpz_sizeinbase(power, 2) <= 64) {
      mpz_mul_ui(power, power, f.prime);
      ++k;
    }
    // For b = 12 and m = 16, prime 2 gets min(32, 64) and prime 3 min(16, 41), so H = 2^32 * 3^16.
    const uint64_t e = std::min<uint64_t>(m * f.exponent, k);
    mpz_ui_pow_ui(power, f.prime, e);
    mpz_mul(H, H, power);
  }
  mpz_clear(power);
}
