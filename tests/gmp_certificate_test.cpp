// The tests' own maker and judge of N-1 certificates: made certificates of probable
// primes are accepted (and so, by Pocklington's theorem, those numbers are prime), and
// every flaw in form, factorisation, F or a base is refused for the right reason.
// The expected witnesses and bases were found apart, from the theorem, by another
// program's arithmetic.
#include "tests/support/gmp_certificate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/gmp.h"

namespace {

using Json = nlohmann::ordered_json;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Plain decimal text without spaces or leading zeros, as in "728^64+1"; the judge refuses a
// certificate whose "number" differs from it by a single character.
std::string Name(uint32_t b, uint32_t m) { return std::to_string(b) + "^" + std::to_string(m) + "+1"; }

// A certificate in the issue's form, from its parts.
Json Certificate(uint32_t b, uint32_t m, const Pairs& factors, const Pairs& witnesses) {
  // Json is the ordered kind, so these insertions fix the sequence of the keys, and the comparison
  // in MadeCertificate then checks the maker's key order along with its values.
  Json j;
  j["number"] = Name(b, m);
  j["b"] = b;
  j["m"] = m;
  j["method"] = "N-1";
  // An explicit array, so that an empty list of pairs gives [] and not null; the same holds for
  // the witnesses below.
  j["factors"] = Json::array();
  // Two pairs that each start with a string become one JSON object: (2, 3) gives {"prime": 2,
  // "exponent": 3}.
  for (const auto& [l, v] : factors) j["factors"].push_back({{"prime", l}, {"exponent", v}});
  j["witnesses"] = Json::array();
  for (const auto& [l, a] : witnesses) j["witnesses"].push_back({{"prime", l}, {"base", a}});
  return j;
}

// GMP's Miller-Rabin, not its base-2 test: Fermat numbers pass base 2.
bool GmpComposite(uint32_t b, uint32_t m) {
  Mpz n;
  mpz_ui_pow_ui(n.v, b, m);
  mpz_add_ui(n.v, n.v, 1);
  // Zero comes back for a proven composite alone, so true is certain, while false means no more
  // than that 25 rounds found no sign of a factor.
  return mpz_probab_prime_p(n.v, 25) == 0;
}

// The reason is sought as a part of the judge's message, which may carry more detail around it.
// The checks are EXPECTs, so a loop over cases goes on after a mismatch.
void ExpectRefused(const GmpCertificateCheck& check, const std::string& reason) {
  EXPECT_FALSE(check.accepted());
  EXPECT_NE(check.reason.find(reason), std::string::npos)
      << "reason \"" << check.reason << "\" lacks \"" << reason << "\"";
}

// Compared byte for byte, spacing and final newline included, which the parsed comparison in
// MadeCertificate cannot see. For b = 30 the prime 5 is not enough, since 5^2 = 25 < 30; with 3
// added, 15^2 = 225 > 30. The witnesses are chosen from the largest down but written in rising
// order.
TEST(GmpCertificateMake, TextInTheIssuesOrder) {
  EXPECT_EQ(GmpMakeCertificate(30, 32),
            "{\"number\": \"30^32+1\", \"b\": 30, \"m\": 32, \"method\": \"N-1\", \"factors\": "
            "[{\"prime\": 2, \"exponent\": 1}, {\"prime\": 3, \"exponent\": 1}, {\"prime\": 5, "
            "\"exponent\": 1}], \"witnesses\": [{\"prime\": 3, \"base\": 2}, {\"prime\": 5, "
            "\"base\": 2}]}\n");
}

// Probable primes b^m+1; factors the whole of b, witnesses the largest prime powers
// first until F^2 > N, each with its smallest base.
struct MadeCase {
  uint32_t b, m;
  // Rising primes l with their full exponents v, whose product is b: 54 = 2 * 3^3 gives {2, 1},
  // {3, 3}.
  Pairs factors;    // (l, v)
  // Also in rising order of l, whatever the order in which they were chosen.
  Pairs witnesses;  // (l, a)
};

// GoogleTest finds this by the argument's type and shows a failed case as "54^32+1" instead of as
// raw bytes.
void PrintTo(const MadeCase& c, std::ostream* os) { *os << Name(c.b, c.m); }

// F is the m-th power of the chosen prime powers' product P, so F^2 > N comes down to P^2 > b.
// Prime powers are ranked, not primes: 112 = 16 * 7 takes 2, as 16^2 = 256 > 112. For 117040 the
// choice runs 19, 16, 11: (19 * 16)^2 = 92416 is still too small, so 11 joins, and the row lists
// 2, 11, 19.
const MadeCase kMadeCases[] = {
    // Two distinct primes; b a multiple of 4, 8, 16, 32, 128; F a power of 2 or not.
    {54, 32, {{2, 1}, {3, 3}}, {{3, 3}}},
    {332, 32, {{2, 2}, {83, 1}}, {{83, 2}}},
    {376, 32, {{2, 3}, {47, 1}}, {{47, 2}}},
    {112, 32, {{2, 4}, {7, 1}}, {{2, 3}}},
    {96, 32, {{2, 5}, {3, 1}}, {{2, 5}}},
    {4258, 128, {{2, 1}, {2129, 1}}, {{2129, 2}}},
    {16256, 256, {{2, 7}, {127, 1}}, {{2, 3}}},
    {46, 512, {{2, 1}, {23, 1}}, {{23, 2}}},
    {824, 1024, {{2, 3}, {103, 1}}, {{103, 2}}},
    // Three distinct primes.
    {30, 32, {{2, 1}, {3, 1}, {5, 1}}, {{3, 2}, {5, 2}}},
    {102, 64, {{2, 1}, {3, 1}, {17, 1}}, {{17, 2}}},
    {728, 64, {{2, 3}, {7, 1}, {13, 1}}, {{2, 3}, {13, 2}}},
    {960, 128, {{2, 6}, {3, 1}, {5, 1}}, {{2, 11}}},
    {1036, 512, {{2, 2}, {7, 1}, {37, 1}}, {{37, 2}}},
    {38880, 512, {{2, 5}, {3, 5}, {5, 1}}, {{3, 2}}},
    // Four to six, up to three witnesses.
    {1540, 32, {{2, 2}, {5, 1}, {7, 1}, {11, 1}}, {{7, 3}, {11, 2}}},
    {117040, 32, {{2, 4}, {5, 1}, {7, 1}, {11, 1}, {19, 1}}, {{2, 3}, {11, 2}, {19, 2}}},
    {480480, 32, {{2, 5}, {3, 1}, {5, 1}, {7, 1}, {11, 1}, {13, 1}}, {{2, 19}, {11, 2}, {13, 2}}},
    {25740, 64, {{2, 2}, {3, 2}, {5, 1}, {11, 1}, {13, 1}}, {{3, 2}, {11, 2}, {13, 2}}},
    // The program's built-in list up to m = 1024.
    {100014, 32, {{2, 1}, {3, 1}, {79, 1}, {211, 1}}, {{79, 2}, {211, 2}}},
    {100234, 64, {{2, 1}, {23, 1}, {2179, 1}}, {{2179, 2}}},
    {100032, 128, {{2, 6}, {3, 1}, {521, 1}}, {{521, 2}}},
    {5684328, 256, {{2, 3}, {3, 2}, {13, 1}, {6073, 1}}, {{6073, 2}}},
    {4619000, 512, {{2, 3}, {5, 3}, {31, 1}, {149, 1}}, {{5, 3}, {149, 2}}},
    {3752220, 1024, {{2, 2}, {3, 1}, {5, 1}, {23, 1}, {2719, 1}}, {{2719, 2}}},
};

class MadeCertificate : public ::testing::TestWithParam<MadeCase> {};

// GMP's probable prime with an accepted certificate is a prime.
TEST_P(MadeCertificate, AcceptedForAProbablePrime) {
  const MadeCase& c = GetParam();
  if (c.m >= 1024 && SmallOnly()) GTEST_SKIP() << "large case";
  std::string residue;
  // Settled before a certificate is asked for, so that a wrong row in the table shows as such,
  // with its residue, and not as a failure of the maker.
  ASSERT_TRUE(GmpPrp(c.b, c.m, &residue)) << residue;
  const std::string text = GmpMakeCertificate(c.b, c.m);
  // With exceptions turned off, bad text parses to a discarded value, which the is_object check
  // below turns into a readable failure.
  const Json j = Json::parse(text, nullptr, false);
  ASSERT_TRUE(j.is_object()) << text;
  // The witnesses and bases must be exactly the table's: a certificate that is valid but uses a
  // larger base or a needless witness fails here, though the judge would accept it.
  EXPECT_EQ(j, Certificate(c.b, c.m, c.factors, c.witnesses)) << text;
  const GmpCertificateCheck check = GmpCheckCertificate(text);
  EXPECT_TRUE(check.accepted()) << check.reason;
}

// No name generator is given, so cases are named by their row number; a row put in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Primes, MadeCertificate, ::testing::ValuesIn(kMadeCases));

// None for a composite (b = 2^k: the Fermat numbers past F_4 among them) or outside
// the format.
TEST(GmpCertificateMake, NoneForCompositesOrOutsideTheFormat) {
  // 2^32+1 and 16^32+1 = 2^128+1 are Fermat numbers and pass a base-2 test, so a maker that relied
  // on that test alone would take them for probable primes.
  const std::pair<uint32_t, uint32_t> composites[] = {
      {2, 32}, {16, 32}, {1024, 64}, {6, 32}, {10234, 64}, {10032, 128}, {584328, 256}, {18, 1024}};
  for (const auto& [b, m] : composites) {
    SCOPED_TRACE(Name(b, m));
    if (m >= 1024 && SmallOnly()) continue;
    // Confirms the row by Miller-Rabin first, so that a missing certificate is known to be the
    // right answer.
    ASSERT_TRUE(GmpComposite(b, m));
    EXPECT_EQ(GmpMakeCertificate(b, m), "");
  }
  // One rule broken per row: b zero, odd, odd at the top of the range, then even but one past it
  // at 2^31; m below 32, not a power of two, and twice the largest, 4194304.
  const std::pair<uint32_t, uint32_t> outside[] = {
      {0, 32}, {31, 32}, {2147483647, 32}, {2147483648u, 32}, {30, 16}, {30, 48}, {30, 8388608}};
  for (const auto& [b, m] : outside) {
    SCOPED_TRACE(Name(b, m));
    EXPECT_EQ(GmpMakeCertificate(b, m), "");
  }
}

// 728 = 2^3 * 7 * 13; 104^2 > 728 with 2 and 13 witnessed; 3 is the smallest base for
// l = 2 and 2 for l = 13 (2 is a square modulo N, 3 is not).
Json Honest728() { return Certificate(728, 64, {{2, 3}, {7, 1}, {13, 1}}, {{2, 3}, {13, 2}}); }

struct EditCase {
  const char* what;
  // Changes the honest certificate in place; it may touch several keys where one change alone
  // would trip another rule first.
  std::function<void(Json&)> edit;
  const char* reason;  // "" for accepted
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.what; }

// An edit may break several rules, and the reason then pins which is reported first: b = 730
// spoils the product too, yet the number's text is named. The huge prime power, 2147483647^31, has
// 961 bits, so the product must not be formed in a machine word that wraps. Base 65536 = 2^16
// works for l = 13, as 16 is prime to 13, but fails for l = 2, as 16 is even.
const EditCase kEditCases[] = {
    // Still sound.
    {"as made", [](Json&) {}, ""},
    {"witnesses in another order",
     [](Json& j) { j["witnesses"] = Json::array({j["witnesses"][1], j["witnesses"][0]}); }, ""},
    {"a third witness", [](Json& j) { j["witnesses"].push_back({{"prime", 7}, {"base", 2}}); }, ""},
    {"base 2^16, a power of a base that works",
     [](Json& j) { j["witnesses"][1]["base"] = 65536; }, ""},
    {"keys in another order",
     [](Json& j) {
       Json k;
       // Ordered JSON keeps a key's place when its value is set again, so a new order needs a new
       // object, filled in that order.
       for (const char* key : {"witnesses", "factors", "method", "m", "b", "number"}) k[key] = j[key];
       j = k;
     },
     ""},
    // The top object's keys.
    {"missing key", [](Json& j) { j.erase("method"); }, "missing key \"method\""},
    {"misspelled key",
     [](Json& j) {
       // Leaves both an unknown key and a missing one; the expected reason shows that the missing
       // key is reported first.
       j["witness"] = j["witnesses"];
       j.erase("witnesses");
     },
     "missing key \"witnesses\""},
    {"extra key", [](Json& j) { j["comment"] = "x"; }, "unexpected key \"comment\""},
    {"not an object", [](Json& j) { j = Json::array({j}); }, "not a JSON object"},
    // b, m and the number's text.
    {"b odd",
     [](Json& j) {
       // The number's text follows b, so that it still matches and the odd b is what gets refused.
       j["b"] = 729;
       j["number"] = "729^64+1";
     },
     "b is not an even"},
    {"b as text", [](Json& j) { j["b"] = "728"; }, "b is not an even"},
    {"b as a float", [](Json& j) { j["b"] = 728.0; }, "b is not an even"},
    {"b negative", [](Json& j) { j["b"] = -728; }, "b is not an even"},
    {"b 2^31", [](Json& j) { j["b"] = 2147483648u; }, "b is not an even"},
    {"m not a power of two", [](Json& j) { j["m"] = 96; }, "m is not a power of two"},
    {"m below 32", [](Json& j) { j["m"] = 16; }, "m is not a power of two"},
    {"m above 4194304", [](Json& j) { j["m"] = 8388608; }, "m is not a power of two"},
    {"number of another m", [](Json& j) { j["number"] = "728^32+1"; }, "number is not the text"},
    {"number of another b", [](Json& j) { j["b"] = 730; }, "number is not the text"},
    {"number with a space", [](Json& j) { j["number"] = "728^64+1 "; }, "number is not the text"},
    {"number with a leading zero", [](Json& j) { j["number"] = "0728^64+1"; }, "number is not the text"},
    {"number minus one", [](Json& j) { j["number"] = "728^64-1"; }, "number is not the text"},
    {"number as an integer", [](Json& j) { j["number"] = 728; }, "number is not the text"},
    {"method N+1", [](Json& j) { j["method"] = "N+1"; }, "method is not"},
    {"method lower case", [](Json& j) { j["method"] = "n-1"; }, "method is not"},
    // The factorisation.
    {"a prime missing", [](Json& j) { j["factors"].erase(1); }, "product is not b"},
    {"an exponent wrong", [](Json& j) { j["factors"][0]["exponent"] = 2; }, "product is not b"},
    {"an exponent 0", [](Json& j) { j["factors"][0]["exponent"] = 0; }, "exponent of 2"},
    {"a composite prime 91 = 7 * 13",
     [](Json& j) {
       // 2^3 * 91 is still 728 and the entries still rise, so the composite 91 is the flaw left to
       // find.
       j["factors"] = Json::array({j["factors"][0], {{"prime", 91}, {"exponent", 1}}});
       // The witness moves to 91 as well: it is then among the factors, and 91^2 = 8281 > 728
       // keeps F large enough.
       j["witnesses"] = Json::array({{{"prime", 91}, {"base", 2}}});
     },
     "91 is not prime"},
    {"a prime 1", [](Json& j) { j["factors"][0]["prime"] = 1; }, "prime is not an integer"},
    {"an extra prime", [](Json& j) { j["factors"].push_back({{"prime", 17}, {"exponent", 1}}); },
     "product is not b"},
    {"a huge prime power",
     [](Json& j) { j["factors"].push_back({{"prime", 2147483647}, {"exponent", 31}}); },
     "product is not b"},
    {"primes out of order",
     [](Json& j) { j["factors"] = Json::array({j["factors"][1], j["factors"][0], j["factors"][2]}); },
     "not strictly increasing"},
    {"a prime twice",
     [](Json& j) {
       // Splits 2^3 into 2^1 * 2^2: the product stays 728, and just the repeated prime breaks the
       // rule of strictly rising entries.
       j["factors"][0]["exponent"] = 1;
       j["factors"].insert(j["factors"].begin() + 1, Json{{"prime", 2}, {"exponent", 2}});
     },
     "not strictly increasing"},
    {"no factors", [](Json& j) { j["factors"] = Json::array(); }, "factors is not a non-empty array"},
    {"factor entry with an extra key", [](Json& j) { j["factors"][1]["note"] = 1; },
     "unexpected key \"note\""},
    {"factor entry misspelled",
     [](Json& j) { j["factors"][1] = {{"prime", 7}, {"exp", 1}}; }, "missing key \"exponent\""},
    // The witnesses.
    {"a witness missing: F too small", [](Json& j) { j["witnesses"].erase(0); }, "F^2 <= N"},
    {"the other witness missing: F too small", [](Json& j) { j["witnesses"].erase(1); }, "F^2 <= N"},
    {"no witnesses", [](Json& j) { j["witnesses"] = Json::array(); }, "F^2 <= N"},
    {"a witness prime not among the factors",
     [](Json& j) { j["witnesses"].push_back({{"prime", 3}, {"base", 2}}); }, "3 is not among the factors"},
    {"a witness prime twice",
     [](Json& j) { j["witnesses"].push_back({{"prime", 13}, {"base", 5}}); }, "13 given twice"},
    {"base 1", [](Json& j) { j["witnesses"][0]["base"] = 1; }, "base for 2 is not"},
    {"base 65537", [](Json& j) { j["witnesses"][0]["base"] = 65537; }, "base for 2 is not"},
    {"base as a float", [](Json& j) { j["witnesses"][0]["base"] = 3.0; }, "base for 2 is not"},
    {"witness entry without base", [](Json& j) { j["witnesses"][0].erase("base"); },
     "missing key \"base\""},
    // Sound in form, yet no proof: a^((N-1)/2) = 1 for a square modulo N.
    {"base 2 for l = 2: a square", [](Json& j) { j["witnesses"][0]["base"] = 2; },
     "witness 2 base 2: gcd"},
    {"base 4 for l = 2", [](Json& j) { j["witnesses"][0]["base"] = 4; }, "witness 2 base 4: gcd"},
    {"base 65536 for l = 2", [](Json& j) { j["witnesses"][0]["base"] = 65536; },
     "witness 2 base 65536: gcd"},
    {"base 2^13 for l = 13",
     [](Json& j) { j["witnesses"][1]["base"] = 8192; }, "witness 13 base 8192: gcd"},
};

class EditedCertificate : public ::testing::TestWithParam<EditCase> {};

TEST_P(EditedCertificate, JudgedByItsFirstFlaw) {
  const EditCase& c = GetParam();
  // A fresh copy per case, so no edit reaches the next one.
  Json j = Honest728();
  c.edit(j);
  const GmpCertificateCheck check = GmpCheckCertificate(j.dump());
  if (std::string(c.reason).empty()) {
    EXPECT_TRUE(check.accepted()) << check.reason;
  } else {
    ExpectRefused(check, c.reason);
  }
}

INSTANTIATE_TEST_SUITE_P(Edits, EditedCertificate, ::testing::ValuesIn(kEditCases));

// Texts that are no JSON object of unique keys, around the honest one.
TEST(GmpCertificateCheck, RefusesMalformedText) {
  const std::string honest = Honest728().dump();
  ASSERT_TRUE(GmpCheckCertificate(honest).accepted());
  // Compact and indented text are both accepted, so the refusals below come from the damage done
  // and not from the layout.
  ASSERT_TRUE(GmpCheckCertificate(Honest728().dump(2) + "\n").accepted());
  // The repeated keys carry the same value as the first time, so a parser that quietly keeps one
  // of them would see a sound certificate; the judge has to notice the repetition itself. The
  // nested case is written out by hand because a Json object cannot hold a key twice.
  const std::pair<std::string, const char*> cases[] = {
      {"", "not valid JSON"},
      {"{", "not valid JSON"},
      {honest.substr(0, honest.size() - 1), "not valid JSON"},
      {honest + "}", "not valid JSON"},
      {honest + honest, "not valid JSON"},
      {honest.substr(0, honest.size() - 1) + ",}", "not valid JSON"},
      {"// a note\n" + honest, "not valid JSON"},
      {honest.substr(0, honest.size() - 1) + ",\"b\":728}", "duplicate key \"b\""},
      {"{\"number\":\"728^64+1\",\"b\":728,\"m\":64,\"method\":\"N-1\",\"factors\":[{\"prime\":2,"
       "\"exponent\":3,\"exponent\":3},{\"prime\":7,\"exponent\":1},{\"prime\":13,\"exponent\":1}],"
       "\"witnesses\":[{\"prime\":2,\"base\":3},{\"prime\":13,\"base\":2}]}",
       "duplicate key \"exponent\""},
      {"null", "not a JSON object"},
      {"[]", "not a JSON object"},
      {"\"728^64+1\"", "not a JSON object"},
  };
  for (const auto& [text, reason] : cases) {
    SCOPED_TRACE(text);
    ExpectRefused(GmpCheckCertificate(text), reason);
  }
}

// Certificates sound in form for numbers GMP finds composite: the first a^(N-1) != 1
// refuses them, and for 2^32+1, a base-2 probable prime, the gcd refuses base 2.
TEST(GmpCertificateCheck, RefusesCompositesWithMadeUpCertificates) {
  struct Case {
    uint32_t b, m;
    Pairs factors, witnesses;
    const char* reason;
  };
  const char* const composite = "N is composite";
  // In each row the factors multiply to b and the witnesses give F^2 > N, so the refusal has to
  // come from the powers. For N = 2^32+1, 2^32 = -1 modulo N, hence 2^64 = 1. As 64 divides both
  // N-1 = 2^32 and (N-1)/2 = 2^31, base 2 passes a^(N-1) = 1, but a^((N-1)/2) - 1 is 0 and the gcd
  // is N.
  const Case cases[] = {
      {2, 32, {{2, 1}}, {{2, 3}}, composite},  // 641 * 6700417
      {2, 32, {{2, 1}}, {{2, 2}}, "witness 2 base 2: gcd"},
      {16, 32, {{2, 4}}, {{2, 5}}, composite},
      {6, 32, {{2, 1}, {3, 1}}, {{3, 2}}, composite},
      {18, 1024, {{2, 1}, {3, 2}}, {{3, 2}}, composite},
      {10234, 64, {{2, 1}, {7, 1}, {17, 1}, {43, 1}}, {{17, 2}, {43, 5}}, composite},
      {584328, 256, {{2, 3}, {3, 1}, {97, 1}, {251, 1}}, {{97, 3}, {251, 2}}, composite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Name(c.b, c.m));
    if (c.m >= 1024 && SmallOnly()) continue;
    ASSERT_TRUE(GmpComposite(c.b, c.m));
    ExpectRefused(GmpCheckCertificate(Certificate(c.b, c.m, c.factors, c.witnesses).dump()),
                  c.reason);
  }
}

// For a witness prime l of a prime N: every base below the smallest fails the gcd, a
// power of the smallest prime to l passes, its l-th power fails.
TEST(GmpCertificateCheck, BasesAroundTheSmallest) {
  struct Case {
    uint32_t b, m;
    Pairs factors, witnesses;  // witnesses.front() is the one varied
    // Small enough that the power stays within the largest base allowed, 65536: 11^3 = 1331 for b
    // = 960.
    uint32_t power;            // smallest^power, power prime to l
  };
  const Case cases[] = {
      {96, 32, {{2, 5}, {3, 1}}, {{2, 5}}, 3},
      {960, 128, {{2, 6}, {3, 1}, {5, 1}}, {{2, 11}}, 3},
      {54, 32, {{2, 1}, {3, 3}}, {{3, 3}}, 2},
      {1540, 32, {{2, 2}, {5, 1}, {7, 1}, {11, 1}}, {{7, 3}, {11, 2}}, 2},
  };
  for (const Case& c : cases) {
    const auto [l, smallest] = c.witnesses.front();
    SCOPED_TRACE(Name(c.b, c.m) + " l=" + std::to_string(l));
    // Replaces the base of the first witness and leaves the others at bases that work, so the
    // verdict depends on a alone.
    const auto judge = [&](uint32_t a) {
      Pairs witnesses = c.witnesses;
      witnesses.front().second = a;
      return GmpCheckCertificate(Certificate(c.b, c.m, c.factors, witnesses).dump());
    };
    // Starts at 2 because base 1 is refused for its range, before any gcd. With smallest = 5 this
    // tries 2, 3 and 4.
    for (uint32_t a = 2; a < smallest; ++a) {
      SCOPED_TRACE(a);
      ExpectRefused(judge(a), "gcd(a^((N-1)/l) - 1, N) != 1");
    }
    const GmpCertificateCheck check = judge(smallest);
    EXPECT_TRUE(check.accepted()) << check.reason;
    uint32_t power = 1, lth = 1;
    for (uint32_t k = 0; k < c.power; ++k) power *= smallest;
    // The l-th power must stay within 65536 too, or the range check would refuse it instead of the
    // gcd; the largest here is 3^7 = 2187.
    for (uint32_t k = 0; k < l; ++k) lth *= smallest;
    // a^((N-1)/l) has order l modulo the prime N, and raising it to a power prime to l cannot make
    // it 1. For b = 96, l = 2, this is 5^3 = 125.
    EXPECT_TRUE(judge(power).accepted()) << power;
    // (a^l)^((N-1)/l) is a^(N-1) = 1, so the gcd is N itself. For b = 96 the base is 5^2 = 25, a
    // square.
    ExpectRefused(judge(lth), "gcd(a^((N-1)/l) - 1, N) != 1");
  }
}

TEST(GmpCertificateCheck, ReadsFiles) {
  const std::string dir = MakeScratchDir("certificate");
  const std::string path = dir + "/30_32.cert.json";
  WriteFile(path, GmpMakeCertificate(30, 32));
  const GmpCertificateCheck check = GmpCheckCertificateFile(path);
  EXPECT_TRUE(check.accepted()) << check.reason;
  ExpectRefused(GmpCheckCertificateFile(dir + "/none.cert.json"), "cannot read");
  // On Linux a directory can be opened for reading and fails at the read, so this asks that a
  // failed read be reported as such and not as bad JSON.
  ExpectRefused(GmpCheckCertificateFile(dir), "cannot read");
}

}  // namespace
