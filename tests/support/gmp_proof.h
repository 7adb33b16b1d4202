// A GMP-only prover and verifier of the version-1 proof file, written from the
// format's algebra alone and independent of the program's code, so that it can judge
// the program's proofs. Also the forgeries the program's verifier must refuse.
//
// N = b^m+1, E = b^m, T = bitlen(E), E padded at the front to T' bits (a multiple of
// 2^p); chain x_0 = 1, x_(t+1) = x_t^2 * 2^(e_t) over those bits, top bit first, so
// B = x_(T') = 2^E mod N.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <string>
#include <vector>

// What a proof establishes, or why it establishes nothing.
struct GmpProofCheck {
  enum class Verdict { kInvalid, kProbablePrime, kSuspicious, kComposite };
  Verdict verdict = Verdict::kInvalid;
  std::string reason;   // kInvalid: the first check that failed
  std::string residue;  // kComposite: the RES64 text of B
};

// "invalid", "probable prime", "suspicious" or "composite".
const char* GmpVerdictName(GmpProofCheck::Verdict v);

// Checks every byte and the algebra of a version-1 proof; the verdict comes from B
// only once the proof holds: B = 1 probable prime, B^H = 1 suspicious (see
// GmpHardeningExponent), otherwise composite. Also refused: b a power of 2 (such a
// b^m+1 passes the base-2 test whatever it is) and a residue sharing a factor with N
// (from it on, every claim holds modulo that factor).
GmpProofCheck GmpVerifyProof(const std::string& bytes);
GmpProofCheck GmpVerifyProofFile(const std::string& path);

// An honest proof of b^m+1 with power p: the file's bytes, or "" when the arguments
// allow none (b odd or below 2, m below 32, p outside 1 ... 12, padded no multiple of
// 2^p or below T). padded 0: the smallest multiple of 2^p at least T. Any padded the
// arguments allow is written, also one the verifier refuses as too long.
std::string GmpMakeProof(uint32_t b, uint32_t m, uint32_t p, uint64_t padded = 0);

// H = prod over the primes l of b of l^min(m * v_l(b), k_l), k_l the smallest k with
// l^k >= 2^64: every root of unity modulo N whose order divides H is killed by B^H.
void GmpHardeningExponent(mpz_t out, uint32_t b, uint32_t m);

// The RES64 line's text for a residue x of b^m+1: "prime" for 1, "-000000000000001"
// for N-1, otherwise ResidueText(x, b, m).
std::string GmpRes64Of(mpz_srcptr x, uint32_t b, uint32_t m);

// SHA3-256 through OpenSSL: 32 bytes.
std::string Sha3_256(const std::string& bytes);

// x (0 <= x < 2^(8 * resbytes)) as resbytes little-endian bytes, and back.
std::string ResidueBytes(mpz_srcptr x, size_t resbytes);
void ResidueFromBytes(mpz_t out, const std::string& bytes);

// A proof cut into its text lines and residues, for tampering: change a line or a
// residue, then join again with a fresh checksum, so that the checks behind the
// checksum must refuse the change.
struct GmpProofParts {
  std::vector<std::string> lines;     // without their "\n": "PERVANEX PRP PROOF" ... "END"
  std::vector<std::string> residues;  // B, mu_1 ... mu_p as stored
  std::string checksum;               // the last 32 bytes as found

  // The text after "KEY=" on the first line starting so; "" when there is none.
  std::string Field(const std::string& key) const;
  // Replaces the text after "KEY=" on the first line starting so; false when none.
  bool SetField(const std::string& key, const std::string& value);
};

// Cuts a file of 11 lines ending in "END" and, after them, (POWER+1) * RESBYTES bytes
// and a checksum; false when the file has no such shape. Reads only POWER and RESBYTES.
bool GmpSplitProof(const std::string& bytes, GmpProofParts* parts);
// The lines with "\n" each, the residues, then SHA3-256 of all of it.
std::string GmpJoinProof(const GmpProofParts& parts);

// The root-of-unity forgery: with zeta of exact order `order` (order | b^m; zeta =
// g^((N-1)/order) for a small g, which a prime N gives), B' = B * zeta^c and
// mu_d = honest mu_d * zeta^(s_d), the honest middles taken with the forged file's own
// challenges. The claim stays true up to zeta^(c_d) on Y and zeta^(a_d) on X, with
// a_d = a_(d-1) r_d + s_d and c_d = c_(d-1) + s_d r_d (mod order), a_0 = 0, c_0 = c;
// the last check holds when c_p = a_p 2^L, so the forger grinds over (c, s_1 ... s_p)
// until the challenges make it so. bytes is "" when no such zeta is found or no choice
// among the first max_tries passed; tries counts the choices tried.
struct GmpForgery {
  std::string bytes;
  uint64_t tries = 0;
};
GmpForgery GmpForgeRootOfUnityProof(uint32_t b, uint32_t m, uint32_t p, uint32_t order,
                                    uint64_t max_tries = 100000);

// The non-unit forgery: q | N with gcd(q, N/q) = 1 (q = N allowed); every mu_d is 0
// modulo q and honest modulo N/q, and B' = 1 modulo q, B modulo N/q (so B' = 1, a
// "probable prime", for q = N). Every check but "each residue is a unit" passes: from
// the first round X and Y are 0 modulo q. "" when q is no such divisor.
std::string GmpForgeNonUnitProof(uint32_t b, uint32_t m, uint32_t p, mpz_srcptr q);
