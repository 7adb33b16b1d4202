// The tests' own prover and verifier of the proof file against GMP: honest proofs give
// GMP's verdict and residue, every tampering is refused, and the forgeries a verifier
// must see through come out suspicious (roots of unity) or invalid (non-units).
#include "tests/support/gmp_proof.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/gmp.h"

namespace {

using Verdict = GmpProofCheck::Verdict;

// Bytes are taken as unsigned char because a plain char may be signed, and a byte of 0x80 or more
// would then give a negative index into digits.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Writes the lowest byte first, so Le(160, 8) is a0 followed by seven zero bytes. bytes may be at
// most 8, since shifting a 64-bit value by 64 or more is undefined.
std::string Le(uint64_t v, int bytes) {
  std::string s;
  for (int k = 0; k < bytes; ++k) s.push_back(static_cast<char>((v >> (8 * k)) & 0xff));
  return s;
}

// The step count is the bit length of E = b^m, which is N - 1. It is 158 for 30^32 and 83 for
// 6^32, the T that the other helpers pad.
uint64_t StepsOf(uint32_t b, uint32_t m) {
  Mpz e;
  mpz_ui_pow_ui(e.v, b, m);
  return mpz_sizeinbase(e.v, 2);
}

// Rounds steps up to a multiple of 2^p so that the chain can be halved p times into whole parts.
// With p = 2, 83 becomes (83 + 3) / 4 * 4 = 84 and 158 becomes 160; a value that is already a
// multiple stays as it is.
uint64_t SmallestPadded(uint64_t steps, uint32_t p) {
  const uint64_t unit = uint64_t{1} << p;
  return (steps + unit - 1) / unit * unit;
}

void SetModulus(mpz_t n, uint32_t b, uint32_t m) {
  mpz_ui_pow_ui(n, b, m);
  mpz_add_ui(n, n, 1);
}

// What GMP says of b^m+1 and what the proof says must agree.
void ExpectGmpVerdict(const GmpProofCheck& check, uint32_t b, uint32_t m) {
  std::string residue;
  const bool prime = GmpPrp(b, m, &residue);
  // A fatal failure here leaves only this helper and the calling test goes on. The reason is
  // printed because an invalid check has no verdict worth comparing.
  ASSERT_NE(check.verdict, Verdict::kInvalid) << check.reason;
  // A suspicious verdict passes the assertion above but fails in both branches, so an honest proof
  // that trips the hardening is still reported as an error.
  if (prime) {
    EXPECT_EQ(check.verdict, Verdict::kProbablePrime);
  } else {
    EXPECT_EQ(check.verdict, Verdict::kComposite) << GmpVerdictName(check.verdict);
    EXPECT_EQ(check.residue, residue);
  }
}

// The tests below recompute checksums and challenges with Sha3_256 itself, so a wrong digest
// shared with the prover would go unnoticed there. These two fixed digests tie the function to the
// standard.
TEST(GmpProofSha3, KnownDigests) {
  EXPECT_EQ(Hex(Sha3_256("")),
            "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  EXPECT_EQ(Hex(Sha3_256("abc")),
            "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532");
}

// The bytes of a proof, taken apart with the format's definitions alone: the text, B,
// mu_1 = x_(T'/2), mu_2 = x_(T'/4)^(r_1) x_(3T'/4) with r_1 from h_1, the checksum.
TEST(GmpProofFormat, BytesFollowTheDefinitions) {
  struct Case {
    uint32_t b, m;
    const char* text;
  };
  // The text of the prime case is complete, while that of the composite stops after "RES64="
  // because its value is taken from GMP further down. RESBYTES follows from the bits of N: (158 +
  // 7) / 8 = 20 and (83 + 7) / 8 = 11.
  const Case cases[] = {
      {30, 32,
       "PERVANEX PRP PROOF\nVERSION=1\nHASH=SHA3-256/64\nPOWER=2\nNUMBER=30^32+1\n"
       "BASE=2\nSTEPS=158\nPADDED=160\nRESBYTES=20\nRES64=prime\nEND\n"},
      {6, 32,
       "PERVANEX PRP PROOF\nVERSION=1\nHASH=SHA3-256/64\nPOWER=2\nNUMBER=6^32+1\n"
       "BASE=2\nSTEPS=83\nPADDED=84\nRESBYTES=11\nRES64="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.b) + "^" + std::to_string(c.m) + "+1");
    const std::string proof = GmpMakeProof(c.b, c.m, 2);
    const std::string text = c.text;
    // This has to be fatal, since the slices below are cut at offsets that only make sense once
    // the text has the expected shape.
    ASSERT_EQ(proof.compare(0, text.size(), text), 0) << proof.substr(0, text.size());
    Mpz n, e, two, x;
    SetModulus(n.v, c.b, c.m);
    mpz_ui_pow_ui(e.v, c.b, c.m);
    mpz_set_ui(two.v, 2);
    const uint64_t padded = SmallestPadded(StepsOf(c.b, c.m), 2);
    const size_t resbytes = (mpz_sizeinbase(n.v, 2) + 7) / 8;
    const size_t header = proof.find("END\n") + 4;
    // Power 2 means three residues, B, mu_1 and mu_2, and then a 32-byte checksum. For 30^32+1
    // that is 3 * 20 + 32 = 92 bytes after the header.
    ASSERT_EQ(proof.size(), header + 3 * resbytes + 32);
    // x_t = 2^(the top t bits of the padded E).
    const auto point = [&](uint64_t t, mpz_t out) {
      Mpz top;
      // E counts as a number of padded bits with zeros in front, so dropping the low padded - t
      // bits leaves its top t. With padded = 160 and t = 80, the 158 bits of E shrink to 78. At t
      // = padded nothing is dropped and the point is 2^(N-1), which is B.
      mpz_tdiv_q_2exp(top.v, e.v, padded - t);
      mpz_powm(out, two.v, top.v, n.v);
    };
    point(padded, x.v);
    std::string residue;
    if (!GmpPrp(c.b, c.m, &residue)) {
      // The 21 characters are the 16 of the residue and the 5 of "\nEND\n". Only a composite needs
      // this, because the expected text of the prime already runs to its END line.
      EXPECT_EQ(proof.substr(text.size(), 21), residue + "\nEND\n");
    }
    const std::string b_bytes = proof.substr(header, resbytes);
    EXPECT_EQ(b_bytes, ResidueBytes(x.v, resbytes));
    point(padded / 2, x.v);
    const std::string mu1 = proof.substr(header + resbytes, resbytes);
    EXPECT_EQ(mu1, ResidueBytes(x.v, resbytes));
    // The first challenge hash covers the 7-byte tag, the parameters in fixed widths and B, so
    // changing any of them changes every later challenge. The fixed part is 7 + 8 + 8 + 8 + 4 + 8
    // = 43 bytes, followed by B.
    const std::string h0 = Sha3_256(std::string("PVXPRP\x01", 7) + Le(c.b, 8) + Le(c.m, 8) +
                                    Le(2, 8) + Le(2, 4) + Le(padded, 8) + b_bytes);
    uint64_t r1 = 0;
    const std::string h1 = Sha3_256(h0 + mu1);
    // Reads the first 8 bytes of h_1 as a little-endian number. Going from byte 7 down to 0 leaves
    // byte 0 lowest, so 01 02 and six zeros give 0x0201. The cast stops bytes of 0x80 and above
    // from being sign-extended into the higher bits.
    for (int k = 7; k >= 0; --k) r1 = (r1 << 8) | static_cast<unsigned char>(h1[k]);
    Mpz quarter, three_quarters, r;
    // The midpoints of the two halves of the chain. They are whole because padded is a multiple of
    // 4: 160 gives 40 and 120. r_1 then folds the two points into the single residue mu_2.
    point(padded / 4, quarter.v);
    point(3 * padded / 4, three_quarters.v);
    mpz_set_ui(r.v, r1);
    mpz_powm(x.v, quarter.v, r.v, n.v);
    mpz_mul(x.v, x.v, three_quarters.v);
    mpz_mod(x.v, x.v, n.v);
    EXPECT_EQ(proof.substr(header + 2 * resbytes, resbytes), ResidueBytes(x.v, resbytes));
    // The checksum covers the text and all residues, which is everything but the last 32 bytes.
    EXPECT_EQ(proof.substr(proof.size() - 32), Sha3_256(proof.substr(0, proof.size() - 32)));
  }
}

// Honest proofs: sizes 32 ... 2048, powers 1 ... 12, paddings beyond the smallest up
// to the largest allowed.
constexpr uint64_t kLargestPadding = UINT64_MAX;
// Extra counts whole units of 2^p, so padded stays a multiple of the unit. {30, 32, 3, 1} has 158
// steps, a smallest padding of 160 and thus padded = 168.
struct HonestCase {
  uint32_t b, m, p;
  uint64_t extra;  // padded = the smallest + extra * 2^p, or the largest allowed
};

std::vector<HonestCase> HonestCases() {
  std::vector<HonestCase> cases;
  // Sweeping p on a small number also covers padding that dwarfs the chain: at p = 12 the 158
  // steps are padded to 4096, so most of the chain works on leading zero bits of E.
  for (uint32_t p = 1; p <= 12; ++p) cases.push_back({30, 32, p, 0});  // prime, T = 158
  for (uint32_t p = 1; p <= 8; ++p) cases.push_back({6, 32, p, 0});
  // 2147483646 is the largest even b below 2^31, and 2^31 itself is refused in the tampering
  // table. The rest mixes larger numbers with paddings between the smallest and the largest.
  const HonestCase more[] = {
      {30, 32, 1, kLargestPadding},
      {30, 32, 3, 1},
      {6, 32, 2, kLargestPadding},
      {2147483646, 32, 3, 0},
      {2147483646, 32, 6, 2},
      {100014, 32, 5, 0},
      {102, 64, 4, 0},
      {10234, 64, 5, 3},
      {10234, 64, 1, 17},
      {120, 128, 6, 0},
      {10032, 128, 2, 1},
      {10032, 128, 10, 0},
      {278, 256, 7, 0},
      {584328, 256, 10, 0},
      {584328, 256, 2, kLargestPadding},
      {46, 512, 8, 0},
      {419000, 512, 3, 4000},
      {4619002, 512, 6, 1},
      {824, 1024, 9, 0},
      {18, 1024, 10, 0},
      {1000, 1024, 4, 5},
      {150, 2048, 8, 0},
      {18, 2048, 5, 2},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  return cases;
}

// GoogleTest finds PrintTo through the namespace of its argument, so it has to stay beside the
// type. Without it a failing case would be shown as raw bytes.
void PrintTo(const HonestCase& c, std::ostream* os) {
  *os << c.b << "^" << c.m << "+1 p=" << c.p << " extra=" << c.extra;
}

class HonestProof : public ::testing::TestWithParam<HonestCase> {};

TEST_P(HonestProof, VerifiesWithGmpVerdict) {
  const HonestCase& c = GetParam();
  if (c.m >= 1024 && SmallOnly()) GTEST_SKIP() << "large case";
  const uint64_t steps = StepsOf(c.b, c.m);
  const uint64_t unit = uint64_t{1} << c.p;
  const uint64_t smallest = SmallestPadded(steps, c.p);
  // The marker stands for the largest multiple of 2^p that is still below steps + 4096 * 2^p. For
  // 158 steps and p = 1 that is (158 + 8192 - 1) / 2 * 2 = 8348, under the bound of 8350. The
  // assertion below checks that every row keeps to this bound.
  const uint64_t padded = c.extra == kLargestPadding ? (steps + unit * 4096 - 1) / unit * unit
                                                     : smallest + c.extra * unit;
  ASSERT_LT(padded, steps + unit * 4096);
  // With extra = 0 the prover gets 0 and has to choose the padding itself. The PADDED check below
  // then shows that it chose the smallest one, and not merely that it copied its argument.
  const std::string proof = GmpMakeProof(c.b, c.m, c.p, c.extra == 0 ? 0 : padded);
  GmpProofParts parts;
  ASSERT_TRUE(GmpSplitProof(proof, &parts));
  EXPECT_EQ(parts.Field("PADDED"), std::to_string(padded));
  // B comes first and one mu follows for each halving, hence p + 1 residues.
  EXPECT_EQ(parts.residues.size(), c.p + 1);
  ExpectGmpVerdict(GmpVerifyProof(proof), c.b, c.m);
}

INSTANTIATE_TEST_SUITE_P(Sizes, HonestProof, ::testing::ValuesIn(HonestCases()),
                         [](const ::testing::TestParamInfo<HonestCase>& info) {
                           const HonestCase& c = info.param;
                           // Test names may hold only letters, digits and underscores and must be
                           // unique. The x part separates rows that differ only in padding, such
                           // as 30_32_p1_x0 and 30_32_p1_xmax.
                           return std::to_string(c.b) + "_" + std::to_string(c.m) + "_p" +
                                  std::to_string(c.p) + "_x" +
                                  (c.extra == kLargestPadding ? std::string("max")
                                                              : std::to_string(c.extra));
                         });

// Honest chains the file does not allow: refused before the algebra, which holds.
TEST(GmpProofLimits, OutsideTheFormatIsRefusedThoughTheChainHolds) {
  // 4^32+1 = 2^64+1 is composite, yet 2 has order 128 modulo it: B = 1.
  Mpz f6;
  SetModulus(f6.v, 4, 32);
  ASSERT_EQ(mpz_probab_prime_p(f6.v, 30), 0);
  // The base 2 test passes this composite: 2^64 is -1 modulo N, so 2^128 is 1, and 128 divides N -
  // 1 = 2^64. If the verifier let such a b through, the proof would hold and the verdict would be
  // probable prime.
  ASSERT_TRUE(GmpPrp(4, 32, nullptr));
  // The largest allowed padding for 30^32, computed as in the honest cases. One more unit gives
  // 8350 for p = 1, which is exactly steps + 4096 * 2^p, so that row also shows that the bound
  // itself is excluded.
  const auto largest = [](uint32_t p) {
    const uint64_t unit = uint64_t{1} << p;
    return (StepsOf(30, 32) + unit * 4096 - 1) / unit * unit;
  };
  struct Case {
    uint32_t b, m, p;
    uint64_t padded;
    const char* reason;
  };
  const Case cases[] = {
      {30, 32, 1, largest(1) + 2, "PADDED"},
      {30, 32, 2, largest(2) + 4, "PADDED"},
      {4, 32, 2, 0, "power of 2"},
      {1024, 32, 2, 0, "power of 2"},
      {30, 48, 2, 0, "m is not a power of 2"},
      {2147483650u, 32, 2, 0, "line 5"},
  };
  for (const Case& c : cases) {
    const std::string proof = GmpMakeProof(c.b, c.m, c.p, c.padded);
    // The prover accepts these arguments although the verifier does not. Without this check an
    // empty proof would also come out invalid and the refusal would prove little.
    ASSERT_FALSE(proof.empty());
    const GmpProofCheck check = GmpVerifyProof(proof);
    EXPECT_EQ(check.verdict, Verdict::kInvalid) << c.b << "^" << c.m << "+1";
    EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
  }
}

// B + N fits the bytes and is B modulo N; with p = 1 mu_1 does not depend on the
// challenge, so the algebra alone would accept it.
TEST(GmpProofLimits, UnreducedResidueIsRefused) {
  for (uint32_t p : {1u, 3u}) {
    GmpProofParts parts;
    ASSERT_TRUE(GmpSplitProof(GmpMakeProof(6, 32, p), &parts));
    Mpz n, x;
    SetModulus(n.v, 6, 32);
    ResidueFromBytes(x.v, parts.residues[0]);
    mpz_add(x.v, x.v, n.v);
    // There is room for the sum because N has 83 bits and the residue 88, while B + N needs at
    // most 84.
    ASSERT_LE(mpz_sizeinbase(x.v, 2), 8 * parts.residues[0].size());
    parts.residues[0] = ResidueBytes(x.v, parts.residues[0].size());
    const GmpProofCheck check = GmpVerifyProof(GmpJoinProof(parts));
    EXPECT_EQ(check.verdict, Verdict::kInvalid);
    // RES64 still describes the reduced B. Checking the reason as well as the verdict makes sure
    // the range rule is what refuses the proof, and not some later mismatch.
    EXPECT_NE(check.reason.find("B is not below N"), std::string::npos) << check.reason;
  }
}

TEST(GmpProofProver, RefusesArgumentsWithoutAProof) {
  // An empty string is the prover's sign of refusal. Each row breaks a single rule: 162 is above
  // 158 but no multiple of 4, while 156 is a multiple of 4 but too short for the chain.
  const std::tuple<uint32_t, uint32_t, uint32_t, uint64_t> cases[] = {
      {31, 32, 2, 0},    // b odd
      {0, 32, 2, 0},     // b below 2
      {30, 16, 2, 0},    // m below 32
      {30, 32, 0, 0},    // p below 1
      {30, 32, 13, 0},   // p above 12
      {30, 32, 2, 162},  // padded no multiple of 4
      {30, 32, 2, 156},  // padded below T = 158
  };
  for (const auto& [b, m, p, padded] : cases) {
    EXPECT_EQ(GmpMakeProof(b, m, p, padded), "") << b << "^" << m << "+1 p=" << p;
  }
}

TEST(GmpProofFile, VerifiesFromAPathAndRefusesAMissingFile) {
  const std::string dir = MakeScratchDir("gmp-proof");
  WriteFile(dir + "/6_32.proof", GmpMakeProof(6, 32, 3));
  ExpectGmpVerdict(GmpVerifyProofFile(dir + "/6_32.proof"), 6, 32);
  const GmpProofCheck missing = GmpVerifyProofFile(dir + "/none.proof");
  // A file that cannot be read is reported as an invalid check with a reason, so callers need no
  // separate error path.
  EXPECT_EQ(missing.verdict, Verdict::kInvalid);
  EXPECT_NE(missing.reason.find("cannot open"), std::string::npos) << missing.reason;
}

// H's exponents: min(m * v_l(b), the smallest k with l^k >= 2^64).
TEST(GmpProofHardening, ExponentPerPrimeOfB) {
  // The primes on either side of 2^(64/3) = 2642245.95...: l^3 >= 2^64 from the first.
  Mpz above, below, cube, two64;
  mpz_set_ui(above.v, 2642245);
  // mpz_nextprime returns a prime strictly greater than its argument, so the search starts at the
  // last integer below the cube root of 2^64 and its result is the first prime above that root.
  mpz_nextprime(above.v, above.v);
  uint32_t low = 2642245;
  // Walks down from the same start, which is itself a candidate. low and below change together, so
  // when the loop ends low holds the prime as a plain integer for the table.
  for (mpz_set_ui(below.v, low); mpz_probab_prime_p(below.v, 30) == 0;)
    mpz_set_ui(below.v, --low);
  mpz_setbit(two64.v, 64);
  mpz_pow_ui(cube.v, above.v, 3);
  // The table relies on these two primes lying on either side of the root, which is what gives
  // them different exponents, 3 and 4.
  ASSERT_GE(mpz_cmp(cube.v, two64.v), 0);
  mpz_pow_ui(cube.v, below.v, 3);
  ASSERT_LT(mpz_cmp(cube.v, two64.v), 0);
  const uint32_t high = static_cast<uint32_t>(mpz_get_ui(above.v));

  struct Case {
    uint32_t b, m;
    std::vector<std::pair<uint32_t, uint32_t>> factors;  // l, exponent in H
  };
  // The rows cover both sides of the minimum. For 30^32, 5 is capped at 28 because 5^27 < 2^64 <=
  // 5^28, while 2 and 3 keep m = 32. In 2 * 3^18 the prime 3 occurs 18 * 32 = 576 times and is
  // capped at 41. The last row has m = 2, so even the large prime keeps exponent 2.
  const Case cases[] = {
      {30, 32, {{2, 32}, {3, 32}, {5, 28}}},
      {6, 32, {{2, 32}, {3, 32}}},
      {6, 64, {{2, 64}, {3, 41}}},
      {6, 128, {{2, 64}, {3, 41}}},
      {2 * 7 * 11, 32, {{2, 32}, {7, 23}, {11, 19}}},
      {774840978, 32, {{2, 32}, {3, 41}}},  // 2 * 3^18
      {2 * 65537, 32, {{2, 32}, {65537, 4}}},
      {2 * high, 32, {{2, 32}, {high, 3}}},
      {2 * low, 32, {{2, 32}, {low, 4}}},
      {2 * low, 2, {{2, 2}, {low, 2}}},
  };
  for (const Case& c : cases) {
    Mpz want, factor, got;
    mpz_set_ui(want.v, 1);
    for (const auto& [l, k] : c.factors) {
      mpz_ui_pow_ui(factor.v, l, k);
      mpz_mul(want.v, want.v, factor.v);
    }
    GmpHardeningExponent(got.v, c.b, c.m);
    EXPECT_EQ(mpz_cmp(got.v, want.v), 0) << c.b << "^" << c.m;
  }
}

// An honest proof cut up, with its number's figures.
struct Base {
  uint32_t b, m, p;
};
// One composite, one prime and one long number, so that changes depending on the verdict are tried
// both ways. Every p is at least 3: the table below touches mu_2, swaps mu_1 with the last mu, and
// lowers the power by one.
const Base kBases[] = {{6, 32, 3}, {30, 32, 4}, {10032, 128, 5}};

void PrintTo(const Base& base, std::ostream* os) {
  *os << base.b << "^" << base.m << "+1 p=" << base.p;
}

struct Honest {
  explicit Honest(const Base& base)
      : base(base),
        bytes(GmpMakeProof(base.b, base.m, base.p)),
        steps(StepsOf(base.b, base.m)) {
    SetModulus(n.v, base.b, base.m);
    // ASSERT macros return from the function and cannot be used in a constructor, so the result is
    // stored. A test has to check split before it uses parts.
    split = GmpSplitProof(bytes, &parts);
  }
  Base base;
  std::string bytes;
  uint64_t steps;
  Mpz n;
  GmpProofParts parts;
  bool split = false;
};

// Bits count from the lowest bit of the first byte, so bit 11 is mask 8 in byte 1. The caller must
// keep bit below 8 * size.
void FlipBit(std::string* s, size_t bit) { (*s)[bit / 8] ^= static_cast<char>(1 << (bit % 8)); }

// Writes v at the residue's present width, so the file length still agrees with RESBYTES. The
// caller checks beforehand that v fits.
void SetResidue(GmpProofParts* parts, size_t k, mpz_srcptr v) {
  parts->residues[k] = ResidueBytes(v, parts->residues[k].size());
}

// Recomputes RES64 from the B now in parts, so that a changed B is not refused merely for
// disagreeing with the text. It must run after the last change to residues[0].
void MatchRes64(GmpProofParts* parts, uint32_t b, uint32_t m) {
  Mpz x;
  ResidueFromBytes(x.v, parts->residues[0]);
  parts->SetField("RES64", GmpRes64Of(x.v, b, m));
}

// The header of b^m+1 with power p, all consistent, the residues widened to fit.
void Reheader(GmpProofParts* parts, uint32_t b, uint32_t m, uint32_t p) {
  Mpz n;
  SetModulus(n.v, b, m);
  const size_t resbytes = (mpz_sizeinbase(n.v, 2) + 7) / 8;
  parts->SetField("POWER", std::to_string(p));
  parts->SetField("NUMBER", std::to_string(b) + "^" + std::to_string(m) + "+1");
  parts->SetField("STEPS", std::to_string(StepsOf(b, m)));
  parts->SetField("PADDED", std::to_string(SmallestPadded(StepsOf(b, m), p)));
  parts->SetField("RESBYTES", std::to_string(resbytes));
  // Appends zero bytes up to the width of the new number. From 6^32+1 to 10^32+1 the width grows
  // from 11 to 14 bytes. A smaller number would cut the residues instead, so callers only move to
  // larger ones.
  for (std::string& r : parts->residues) r.resize(resbytes, '\0');
  MatchRes64(parts, b, m);
}

// One change of an honest proof; false when it does not apply to this one.
struct Tamper {
  const char* name;
  std::function<bool(Honest&, std::string*)> change;
  const char* reason;  // found in the verifier's reason
};

// A change of the parts, joined again with a fresh checksum.
std::function<bool(Honest&, std::string*)> Rejoined(
    std::function<bool(Honest&, GmpProofParts&)> change) {
  // The closure outlives this call, so it holds change by value. It works on a copy of the parts,
  // which leaves the honest proof intact for the comparison in the test.
  return [change](Honest& h, std::string* out) {
    GmpProofParts parts = h.parts;
    // When the change does not apply, out stays untouched and the test is skipped instead of
    // passing on an unchanged proof.
    if (!change(h, parts)) return false;
    *out = GmpJoinProof(parts);
    return true;
  };
}

std::function<bool(Honest&, std::string*)> Line(size_t index, std::string text) {
  return Rejoined([index, text](Honest&, GmpProofParts& parts) {
    parts.lines[index] = text;
    return true;
  });
}

// The value is computed from the honest proof at hand, so one table entry serves all bases. The
// result of SetField becomes the result of the change.
std::function<bool(Honest&, std::string*)> Field(std::string key,
                                                 std::function<std::string(Honest&)> value) {
  return Rejoined(
      [key, value](Honest& h, GmpProofParts& parts) { return parts.SetField(key, value(h)); });
}

std::string Number(uint64_t b, uint64_t m, const char* tail = "+1") {
  return std::to_string(b) + "^" + std::to_string(m) + tail;
}

// The reason pins down which check refuses. Bytes changed without a new sum must stop at the
// checksum, and the entries that carry a fresh one must get past it to the check they name.
const Tamper kTampers[] = {
    // The checksum and the length.
    {"checksum_bit",
     [](Honest& h, std::string* out) {
       *out = h.bytes;
       // The last bit of the file, which lies inside the stored checksum. The content is untouched
       // and only the sum is wrong.
       FlipBit(out, 8 * out->size() - 1);
       return true;
     },
     "checksum"},
    {"b_bit_not_resummed",
     [](Honest& h, std::string* out) {
       *out = h.bytes;
       // The first residue starts right after the END line, so this is bit 1 of B's first byte.
       FlipBit(out, 8 * (h.bytes.find("END\n") + 4) + 1);
       return true;
     },
     "checksum"},
    {"cut_by_one",
     [](Honest& h, std::string* out) {
       *out = h.bytes.substr(0, h.bytes.size() - 1);
       return true;
     },
     "checksum"},
    {"cut_to_text",
     [](Honest& h, std::string* out) {
       *out = h.bytes.substr(0, h.bytes.find("END\n") + 4);
       return true;
     },
     "checksum"},
    {"grown_after_checksum",
     [](Honest& h, std::string* out) {
       *out = h.bytes + '\0';
       return true;
     },
     "checksum"},
    {"empty",
     [](Honest&, std::string* out) {
       out->clear();
       return true;
     },
     "shorter than its checksum"},
    {"cut_resummed",
     [](Honest& h, std::string* out) {
       *out = h.bytes.substr(0, h.bytes.size() - 33);
       *out += Sha3_256(*out);
       return true;
     },
     "bytes, not"},
    {"grown_by_a_residue_resummed",
     [](Honest& h, std::string* out) {
       *out = h.bytes.substr(0, h.bytes.size() - 32) + h.parts.residues.back();
       *out += Sha3_256(*out);
       return true;
     },
     "bytes, not"},
    // The residues: any change the checksum no longer guards.
    {"b_bit1", Rejoined([](Honest& h, GmpProofParts& parts) {
       FlipBit(&parts.residues[0], 1);
       MatchRes64(&parts, h.base.b, h.base.m);
       return true;
     }),
     "algebra"},
    {"b_middle_bit", Rejoined([](Honest& h, GmpProofParts& parts) {
       FlipBit(&parts.residues[0], 4 * parts.residues[0].size() + 3);
       MatchRes64(&parts, h.base.b, h.base.m);
       return true;
     }),
     "algebra"},
    {"b_doubled", Rejoined([](Honest& h, GmpProofParts& parts) {
       Mpz x;
       ResidueFromBytes(x.v, parts.residues[0]);
       mpz_mul_2exp(x.v, x.v, 1);
       // The reduction keeps the doubled value below N. Otherwise the range check could refuse it
       // and the algebra would never be reached.
       mpz_mod(x.v, x.v, h.n.v);
       SetResidue(&parts, 0, x.v);
       MatchRes64(&parts, h.base.b, h.base.m);
       return true;
     }),
     "algebra"},
    {"b_claims_the_other_verdict", Rejoined([](Honest& h, GmpProofParts& parts) {
       // A composite claimed prime (B = 1), a prime claimed composite (B = 3).
       Mpz x;
       ResidueFromBytes(x.v, parts.residues[0]);
       mpz_set_ui(x.v, mpz_cmp_ui(x.v, 1) == 0 ? 3 : 1);
       SetResidue(&parts, 0, x.v);
       MatchRes64(&parts, h.base.b, h.base.m);
       return true;
     }),
     "algebra"},
    {"b_minus_one", Rejoined([](Honest& h, GmpProofParts& parts) {
       Mpz x;
       mpz_sub_ui(x.v, h.n.v, 1);
       SetResidue(&parts, 0, x.v);
       // N - 1 is the residue -1, and RES64 has to carry its signed form here for the proof to get
       // as far as the algebra.
       parts.SetField("RES64", "-000000000000001");
       return true;
     }),
     "algebra"},
    {"mu_swapped_1_2", Rejoined([](Honest&, GmpProofParts& parts) {
       // Both residues remain valid units in range, so nothing but their place in the chain is
       // wrong.
       std::swap(parts.residues[1], parts.residues[2]);
       return true;
     }),
     "algebra"},
    {"mu_swapped_1_p", Rejoined([](Honest&, GmpProofParts& parts) {
       std::swap(parts.residues[1], parts.residues.back());
       return true;
     }),
     "algebra"},
    {"b_plus_n", Rejoined([](Honest& h, GmpProofParts& parts) {
       Mpz x;
       ResidueFromBytes(x.v, parts.residues[0]);
       mpz_add(x.v, x.v, h.n.v);
       // B + N can only be tested where the spare bits of the last byte can hold the carry.
       if (mpz_sizeinbase(x.v, 2) > 8 * parts.residues[0].size()) return false;
       SetResidue(&parts, 0, x.v);
       return true;
     }),
     "B is not below N"},
    {"mu_plus_n", Rejoined([](Honest& h, GmpProofParts& parts) {
       Mpz x;
       ResidueFromBytes(x.v, parts.residues[2]);
       mpz_add(x.v, x.v, h.n.v);
       if (mpz_sizeinbase(x.v, 2) > 8 * parts.residues[2].size()) return false;
       SetResidue(&parts, 2, x.v);
       return true;
     }),
     "mu_2 is not below N"},
    {"b_zero", Rejoined([](Honest&, GmpProofParts& parts) {
       // Zero is below N but shares all of N as a common factor. RES64 is left as it was, so the
       // unit check has to speak before any comparison with the text.
       parts.residues[0].assign(parts.residues[0].size(), '\0');
       return true;
     }),
     "B is not a unit"},
    {"mu_zero", Rejoined([](Honest&, GmpProofParts& parts) {
       parts.residues[1].assign(parts.residues[1].size(), '\0');
       return true;
     }),
     "mu_1 is not a unit"},
    // The text, line by line.
    {"magic_with_space", Line(0, "PERVANEX PRP PROOF "), "line 1"},
    {"magic_lower_case", Line(0, "pervanex prp proof"), "line 1"},
    {"crlf", Rejoined([](Honest&, GmpProofParts& parts) {
       for (std::string& line : parts.lines) line += "\r";
       return true;
     }),
     "line 1"},
    {"version_2", Line(1, "VERSION=2"), "line 2"},
    {"version_01", Line(1, "VERSION=01"), "line 2"},
    {"hash_other", Line(2, "HASH=SHA3-256/32"), "line 3"},
    {"power_lower", Rejoined([](Honest& h, GmpProofParts& parts) {
       parts.SetField("POWER", std::to_string(h.base.p - 1));
       // Dropping one mu keeps the file length right for the lower power, and a multiple of 2^p is
       // also one of 2^(p-1). The header is therefore consistent and only the algebra can object.
       parts.residues.pop_back();
       return true;
     }),
     "algebra"},
    {"power_higher", Rejoined([](Honest& h, GmpProofParts& parts) {
       parts.SetField("POWER", std::to_string(h.base.p + 1));
       // The old padding need not suit the higher power: 83 steps give 88 for p = 3, which is no
       // multiple of 16, so PADDED becomes 96. The repeated last mu only makes up the count.
       parts.SetField("PADDED", std::to_string(SmallestPadded(h.steps, h.base.p + 1)));
       parts.residues.push_back(parts.residues.back());
       return true;
     }),
     "algebra"},
    {"power_0", Rejoined([](Honest&, GmpProofParts& parts) {
       parts.SetField("POWER", "0");
       parts.residues.resize(1);
       return true;
     }),
     "line 4"},
    {"power_13", Rejoined([](Honest& h, GmpProofParts& parts) {
       parts.SetField("POWER", "13");
       parts.SetField("PADDED", std::to_string(SmallestPadded(h.steps, 13)));
       // 14 residues are B and 13 mus, so the length agrees with the claimed power and the limit
       // of 12 is the rule that refuses it.
       parts.residues.resize(14, parts.residues.back());
       return true;
     }),
     "line 4"},
    {"power_leading_zero",
     Field("POWER", [](Honest& h) { return "0" + std::to_string(h.base.p); }), "line 4"},
    {"power_plus_sign",
     Field("POWER", [](Honest& h) { return "+" + std::to_string(h.base.p); }), "line 4"},
    {"lines_swapped", Rejoined([](Honest&, GmpProofParts& parts) {
       std::swap(parts.lines[3], parts.lines[4]);
       return true;
     }),
     "line 4"},
    {"number_b_plus_4", Rejoined([](Honest& h, GmpProofParts& parts) {
       // Adding 4 gives 10, 34 and 10036, which are even and no powers of 2. Adding 2 would turn 6
       // into 8 and 30 into 32, and both would be refused before the algebra.
       Reheader(&parts, h.base.b + 4, h.base.m, h.base.p);
       return true;
     }),
     "algebra"},
    {"number_m_doubled", Rejoined([](Honest& h, GmpProofParts& parts) {
       Reheader(&parts, h.base.b, 2 * h.base.m, h.base.p);
       return true;
     }),
     "algebra"},
    {"number_b_odd", Field("NUMBER", [](Honest& h) { return Number(h.base.b + 1, h.base.m); }),
     "not even"},
    {"number_b_8", Field("NUMBER", [](Honest& h) { return Number(8, h.base.m); }),
     "power of 2"},
    {"number_m_48", Field("NUMBER", [](Honest& h) { return Number(h.base.b, 48); }),
     "m is not a power of 2"},
    {"number_m_16", Field("NUMBER", [](Honest& h) { return Number(h.base.b, 16); }),
     "m is not a power of 2"},
    {"number_b_2_31", Field("NUMBER", [](Honest& h) { return Number(2147483648u, h.base.m); }),
     "line 5"},
    {"number_plus_3",
     Field("NUMBER", [](Honest& h) { return Number(h.base.b, h.base.m, "+3"); }), "line 5"},
    {"number_leading_zero",
     Field("NUMBER", [](Honest& h) { return "0" + Number(h.base.b, h.base.m); }), "line 5"},
    {"number_space",
     Field("NUMBER", [](Honest& h) { return Number(h.base.b, h.base.m, "+1 "); }), "line 5"},
    {"base_3", Line(5, "BASE=3"), "line 6"},
    {"steps_plus_1", Field("STEPS", [](Honest& h) { return std::to_string(h.steps + 1); }),
     "STEPS"},
    {"steps_leading_zero",
     Field("STEPS", [](Honest& h) { return "0" + std::to_string(h.steps); }), "line 7"},
    {"padded_next",
     Field("PADDED",
           [](Honest& h) {
             // One unit more is still an allowed padding, for example 96 after 88 with p = 3. The
             // midpoints and challenges of a chain of that length are different, so the residues
             // no longer fit.
             return std::to_string(SmallestPadded(h.steps, h.base.p) +
                                   (uint64_t{1} << h.base.p));
           }),
     "algebra"},
    {"padded_plus_1",
     Field("PADDED",
           [](Honest& h) { return std::to_string(SmallestPadded(h.steps, h.base.p) + 1); }),
     "PADDED"},
    {"padded_below_steps",
     Field("PADDED",
           [](Honest& h) {
             // One unit below the smallest multiple is always short of the steps: 88 - 8 = 80
             // against 83.
             return std::to_string(SmallestPadded(h.steps, h.base.p) -
                                   (uint64_t{1} << h.base.p));
           }),
     "PADDED"},
    {"padded_too_long",
     Field("PADDED",
           [](Honest& h) {
             // The smallest padding is at least steps, so 4096 units more always reach the
             // excluded bound: 88 + 32768 = 32856 against 83 + 32768 = 32851.
             return std::to_string(SmallestPadded(h.steps, h.base.p) +
                                   (uint64_t{4096} << h.base.p));
           }),
     "PADDED"},
    {"resbytes_plus_1", Rejoined([](Honest&, GmpProofParts& parts) {
       parts.SetField("RESBYTES", std::to_string(parts.residues[0].size() + 1));
       // Widening every residue keeps the file length in step with the claimed RESBYTES, so the
       // only thing left to refuse is a width that does not belong to N.
       for (std::string& r : parts.residues) r.push_back('\0');
       return true;
     }),
     "RESBYTES"},
    {"res64_changed",
     Field("RES64",
           [](Honest& h) {
             std::string text = h.parts.Field("RES64");
             if (text == "prime") return std::string("0000000000000001");
             text[0] = text[0] == '0' ? '1' : '0';
             return text;
           }),
     "RES64"},
    {"res64_claims_the_other_verdict", Rejoined([](Honest&, GmpProofParts& parts) {
       return parts.SetField("RES64",
                             parts.Field("RES64") == "prime" ? "0000000000000000" : "prime");
     }),
     "RES64"},
    {"end_with_space", Line(10, "END "), "line 11"},
    {"line_inserted", Rejoined([](Honest&, GmpProofParts& parts) {
       // The new line goes in front of END and takes its place as the eleventh.
       parts.lines.insert(parts.lines.end() - 1, "COMMENT=x");
       return true;
     }),
     "line 11"},
};

void PrintTo(const Tamper& tamper, std::ostream* os) { *os << tamper.name; }

class TamperedProof : public ::testing::TestWithParam<std::tuple<Base, Tamper>> {};

TEST_P(TamperedProof, IsRefused) {
  Honest h(std::get<0>(GetParam()));
  ASSERT_TRUE(h.split);
  // If the honest proof were already invalid, the refusal of its changed copy would show nothing.
  ASSERT_NE(GmpVerifyProof(h.bytes).verdict, Verdict::kInvalid);
  const Tamper& tamper = std::get<1>(GetParam());
  std::string changed;
  if (!tamper.change(h, &changed)) GTEST_SKIP() << "no such change of this proof";
  ASSERT_NE(changed, h.bytes);
  const GmpProofCheck check = GmpVerifyProof(changed);
  EXPECT_EQ(check.verdict, Verdict::kInvalid) << GmpVerdictName(check.verdict);
  // A refusal for another reason counts as a failure, since the check the entry is meant to
  // exercise would then not have been reached.
  EXPECT_NE(check.reason.find(tamper.reason), std::string::npos)
      << "refused as \"" << check.reason << "\", not for \"" << tamper.reason << "\"";
}

INSTANTIATE_TEST_SUITE_P(Changes, TamperedProof,
                         ::testing::Combine(::testing::ValuesIn(kBases),
                                            ::testing::ValuesIn(kTampers)),
                         [](const ::testing::TestParamInfo<std::tuple<Base, Tamper>>& info) {
                           const Base& base = std::get<0>(info.param);
                           return std::to_string(base.b) + "_" + std::to_string(base.m) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Every bit of every residue flipped, with RES64 kept true to B: refused, and by the
// algebra wherever the flip leaves a reduced unit.
class FlippedResidue : public ::testing::TestWithParam<Base> {};

TEST_P(FlippedResidue, EveryBitOfEveryResidueIsRefused) {
  Honest h(GetParam());
  ASSERT_TRUE(h.split);
  // Long residues: every 13th bit, which still meets every place in a byte.
  const size_t stride = h.parts.residues[0].size() <= 32 ? 1 : 13;
  size_t tried = 0;
  for (size_t k = 0; k < h.parts.residues.size(); ++k) {
    for (size_t bit = 0; bit < 8 * h.parts.residues[k].size(); bit += stride) {
      GmpProofParts parts = h.parts;
      FlipBit(&parts.residues[k], bit);
      Mpz x, gcd;
      ResidueFromBytes(x.v, parts.residues[k]);
      mpz_gcd(gcd.v, x.v, h.n.v);
      // A flip may push the value to N or above, or give it a factor in common with N. Such proofs
      // are refused earlier and for another reason, so only the remaining flips are held to the
      // algebra.
      const bool reduced_unit = mpz_cmp(x.v, h.n.v) < 0 && mpz_cmp_ui(gcd.v, 1) == 0;
      if (k == 0) MatchRes64(&parts, h.base.b, h.base.m);
      const GmpProofCheck check = GmpVerifyProof(GmpJoinProof(parts));
      ASSERT_EQ(check.verdict, Verdict::kInvalid) << "residue " << k << " bit " << bit;
      if (reduced_unit) {
        ++tried;
        ASSERT_NE(check.reason.find("algebra"), std::string::npos)
            << "residue " << k << " bit " << bit << ": " << check.reason;
      }
    }
  }
  // Guards against a loop that hardly ever reaches the algebra: more flips must have got there
  // than a single residue provides. For 6^32+1 that means over 88 of the 352 flips.
  EXPECT_GT(tried, 8 * h.parts.residues[0].size() / stride);
}

INSTANTIATE_TEST_SUITE_P(Bases, FlippedResidue, ::testing::ValuesIn(kBases),
                         [](const ::testing::TestParamInfo<Base>& info) {
                           return std::to_string(info.param.b) + "_" +
                                  std::to_string(info.param.m);
                         });

// Every byte of the text replaced by each of a few bytes, re-checksummed: refused.
TEST(GmpProofText, EveryByteChangedIsRefused) {
  const std::string honest = GmpMakeProof(6, 32, 3);
  const size_t text = honest.find("END\n") + 4;
  for (size_t k = 0; k < text; ++k) {
    // The digits keep a numeric field well formed, so POWER=3 can become POWER=8 and must be
    // refused for not fitting the rest. The other bytes mostly strike at the syntax. Only the
    // verdict is checked, as the reason varies with the byte.
    for (char c : {'\n', '\r', '\0', ' ', '0', '1', '8', '9', '=', '^', '+', 'x'}) {
      if (honest[k] == c) continue;
      // The old checksum is dropped and a new one taken over the changed content, since otherwise
      // every change would stop at the checksum and the text rules would go untested.
      std::string changed = honest.substr(0, honest.size() - 32);
      changed[k] = c;
      changed += Sha3_256(changed);
      const GmpProofCheck check = GmpVerifyProof(changed);
      ASSERT_EQ(check.verdict, Verdict::kInvalid)
          << "byte " << k << " as " << static_cast<int>(c) << ": "
          << GmpVerdictName(check.verdict);
    }
  }
}

// The root-of-unity forgery of the primes 30^32+1 (N-1 = 2^32 3^32 5^32) and 102^64+1:
// B' = zeta^c != 1 with a proof that holds; only the hardening tells it from a composite.
struct ForgeCase {
  uint32_t b, m, order, p;
};

class RootOfUnityForgery : public ::testing::TestWithParam<ForgeCase> {};

TEST_P(RootOfUnityForgery, IsSuspiciousNeverComposite) {
  const ForgeCase& c = GetParam();
  Mpz n;
  SetModulus(n.v, c.b, c.m);
  // Roots of unity of a chosen order are at hand here because N is prime and N - 1 = b^m is fully
  // factored by the primes of b.
  ASSERT_NE(mpz_probab_prime_p(n.v, 30), 0);
  ASSERT_TRUE(GmpPrp(c.b, c.m, nullptr));
  const GmpForgery forgery = GmpForgeRootOfUnityProof(c.b, c.m, c.p, c.order);
  // The forger searches and can run out of tries, which it reports with empty bytes.
  ASSERT_FALSE(forgery.bytes.empty()) << "no forgery in " << forgery.tries << " tries";
  GmpProofParts parts;
  ASSERT_TRUE(GmpSplitProof(forgery.bytes, &parts));
  Mpz b, power;
  ResidueFromBytes(b.v, parts.residues[0]);
  EXPECT_NE(mpz_cmp_ui(b.v, 1), 0);
  // A power of 1 shows that the order of B' divides c.order. Together with B' != 1 above, this
  // makes it a nontrivial root of unity.
  mpz_powm_ui(power.v, b.v, c.order, n.v);
  EXPECT_EQ(mpz_cmp_ui(power.v, 1), 0) << "B' is no root of unity of order " << c.order;
  // Every order in the list divides the hardening exponent of its b. For 30^32 that is 2^32 * 3^32
  // * 5^28, which 15 and 16 both divide, so B' raised to it is 1. That is the trace that sets B'
  // apart from an ordinary composite residue.
  const GmpProofCheck check = GmpVerifyProof(forgery.bytes);
  EXPECT_EQ(check.verdict, Verdict::kSuspicious)
      << GmpVerdictName(check.verdict) << " " << check.reason << check.residue;
}

INSTANTIATE_TEST_SUITE_P(Orders, RootOfUnityForgery,
                         ::testing::Values(ForgeCase{30, 32, 2, 1}, ForgeCase{30, 32, 2, 4},
                                           ForgeCase{30, 32, 3, 1}, ForgeCase{30, 32, 3, 3},
                                           ForgeCase{30, 32, 4, 2}, ForgeCase{30, 32, 5, 1},
                                           ForgeCase{30, 32, 5, 5}, ForgeCase{30, 32, 15, 2},
                                           ForgeCase{30, 32, 16, 3}, ForgeCase{30, 32, 3, 8},
                                           ForgeCase{102, 64, 3, 2}, ForgeCase{102, 64, 17, 2}),
                         [](const ::testing::TestParamInfo<ForgeCase>& info) {
                           return std::to_string(info.param.b) + "_" +
                                  std::to_string(info.param.m) + "_order" +
                                  std::to_string(info.param.order) + "_p" +
                                  std::to_string(info.param.p);
                         });

// Modulo a prime N, a root of order d > 1 exists only if d divides N - 1. Order 3 does divide
// 6^32, so the first call fails because N is composite and the second because of the order.
TEST(RootOfUnityForger, NoneWithoutSuchARoot) {
  ASSERT_FALSE(GmpPrp(6, 32, nullptr));
  EXPECT_EQ(GmpForgeRootOfUnityProof(6, 32, 2, 3).bytes, "");   // N composite
  EXPECT_EQ(GmpForgeRootOfUnityProof(30, 32, 2, 7).bytes, "");  // 7 does not divide 30^32
}

// The non-unit forgery: mu's 0 modulo a divisor q of N hold any B modulo q. 10^32+1
// = 19841 * 976193 * 6187457 * 834427406578561.
TEST(NonUnitForgery, IsRefused) {
  Mpz n, q, factor;
  SetModulus(n.v, 10, 32);
  mpz_set_ui(factor.v, 19841);
  ASSERT_TRUE(mpz_divisible_p(n.v, factor.v));
  ASSERT_FALSE(GmpPrp(10, 32, nullptr));
  struct Case {
    uint32_t b, p;
    // Borrowed pointers: the numbers they refer to must outlive the table and stay unchanged until
    // the loop is done.
    mpz_srcptr q;
    const char* res64;  // the forged claim, or nullptr for a residue
  };
  Mpz n30;
  SetModulus(n30.v, 30, 32);
  // With q = N every mu is 0 and B is entirely free, so even a composite can claim to be prime.
  // With q = 19841 only the part of B modulo q is free, so the forgery claims a wrong residue
  // instead.
  const Case cases[] = {
      {10, 1, n.v, "prime"},
      {10, 3, n.v, "prime"},
      {10, 3, factor.v, nullptr},
      {30, 2, n30.v, "prime"},
  };
  for (const Case& c : cases) {
    const std::string forged = GmpForgeNonUnitProof(c.b, 32, c.p, c.q);
    ASSERT_FALSE(forged.empty());
    GmpProofParts parts;
    ASSERT_TRUE(GmpSplitProof(forged, &parts));
    std::string residue;
    GmpPrp(c.b, 32, &residue);
    if (c.res64 != nullptr) {
      EXPECT_EQ(parts.Field("RES64"), c.res64);
    } else {
      EXPECT_NE(parts.Field("RES64"), residue) << "the forgery claims the true residue";
    }
    const GmpProofCheck check = GmpVerifyProof(forged);
    EXPECT_EQ(check.verdict, Verdict::kInvalid) << GmpVerdictName(check.verdict);
    // The algebra holds for these proofs, so the refusal has to come from the unit check. mu_1 is
    // 0 modulo q and therefore shares the factor q with N.
    EXPECT_NE(check.reason.find("mu_1 is not a unit"), std::string::npos) << check.reason;
  }
  // No divisor, or one whose cofactor shares a factor with it: no forgery.
  mpz_set_ui(q.v, 3);
  // 10 is 1 modulo 3, so 10^32+1 is 2 modulo 3 and 3 does not divide it.
  EXPECT_EQ(GmpForgeNonUnitProof(10, 32, 2, q.v), "");
  mpz_set_ui(q.v, 1);
  // 1 divides N, but every number is 0 modulo 1, so there is no part of B left to choose.
  EXPECT_EQ(GmpForgeNonUnitProof(10, 32, 2, q.v), "");
}

}  // namespace
