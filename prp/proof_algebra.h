// The algebra of a proof over the test's chain x_(t+1) = x_t^2 * 2^(e_t), e_t the bits
// of E = b^m padded at the top with zeros to T' bits (x_0 = 1, x_(T') = 2^E mod N). A
// claim (X, Y, L, C) says Y = X^(2^L) * 2^C; the prover's middle mu of a claim and the
// challenge r halve it into (X^r mu, mu^r Y, L/2, r C1 + C2), C1 and C2 the values of
// its halves. The proof holds the result B = x_(T') and mu_1 ... mu_p.
#pragma once

#include <gmp.h>

#include <array>
#include <cstdint>
#include <vector>

#include "prp/sha3.h"

// The power a test's proof is built with for T steps: clamp(round(log2(T/84) / 2), 5, 10).
uint32_t DefaultProofPower(uint64_t steps);
// The padded length the program proves with: the smallest multiple of 2^p * Q at or
// above T, Q = ProofBlock(ceil(T / 2^p)): every point is then a block boundary of the
// check of the verifier's last stretch. Below T + 2^p * 2048.
uint64_t ProofPadded(uint64_t steps, uint32_t power);
// Whether T' = padded may pad T = steps for power p: a multiple of 2^p with
// T <= T' < T + 2^p * 4096.
bool PaddingAllows(uint64_t steps, uint64_t padded, uint32_t power);
// The block of the check over L steps: the largest power of two dividing L with
// 16 <= Q <= 2048 and Q^2 <= L; 0 when there is none.
uint32_t ProofBlock(uint64_t L);

// h_0 = SHA3-256("PVXPRP\x01" | u64le(b) | u64le(m) | u64le(2) | u32le(p) | u64le(T') | B).
Sha3Digest FirstChallengeHash(int64_t b, uint64_t m, uint32_t power, uint64_t padded,
                              const uint8_t* B, uint32_t resBytes);
// h_d = SHA3-256(h_(d-1) | mu_d).
Sha3Digest NextChallengeHash(const Sha3Digest& previous, const uint8_t* mu, uint32_t resBytes);
// r_d: the first 8 bytes of h_d, little-endian.
uint64_t Challenge(const Sha3Digest& h);

// C after the p rounds with challenges r[0] = r_1 ... r[p-1] = r_p: the segment values
// S_j = bits [jL, (j+1)L) of the padded E (top bit first), L = T'/2^p, folded pairwise
// from d = p down to 1 into r_d S_(2i) + S_(2i+1). E: b^m.
void FoldedExponent(mpz_t C, mpz_srcptr E, uint64_t padded, uint32_t power,
                    const std::vector<uint64_t>& r);

// H = product over the primes l of b of l^min(m v_l(b), k_l), k_l the least k with
// l^k >= 2^64: every root of unity of small order that a forger could multiply into B
// dies in B^H.
void HardeningExponent(mpz_t H, int64_t b, uint64_t m);
// The primes of b with their exponents, smallest first.
struct PrimePower {
  uint64_t prime;
  uint32_t exponent;
};
std::vector<PrimePower> FactorBase(uint64_t b);
