// Certificates of the built-in list's probable primes from m = 2048 to 16384, made and
// judged in GMP: each accepted proves its number prime. The witnesses follow from the
// factors of b alone (the largest prime powers first until F^2 > N).
#include "tests/support/gmp_certificate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Case {
  uint32_t b, m;
  std::vector<uint32_t> factors;    // the primes of b
  std::vector<uint32_t> witnesses;  // the primes of F
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.b << "^" << c.m << "+1"; }

const Case kCases[] = {
    {3066672, 2048, {2, 3, 7, 9127}, {9127}},
    {2485064, 4096, {2, 53, 5861}, {5861}},
    {2030234, 8192, {2, 67, 109, 139}, {109, 139}},
    {1651902, 16384, {2, 3, 7, 37, 1063}, {37, 1063}},
};

class BuiltInCertificate : public ::testing::TestWithParam<Case> {};

TEST_P(BuiltInCertificate, MadeAndAccepted) {
  const Case& c = GetParam();
  const std::string text = GmpMakeCertificate(c.b, c.m);
  const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(j.is_object()) << text;
  std::vector<uint32_t> factors, witnesses;
  for (const auto& f : j["factors"]) factors.push_back(f["prime"].get<uint32_t>());
  for (const auto& w : j["witnesses"]) witnesses.push_back(w["prime"].get<uint32_t>());
  EXPECT_EQ(factors, c.factors) << text;
  EXPECT_EQ(witnesses, c.witnesses) << text;
  const GmpCertificateCheck check = GmpCheckCertificate(text);
  EXPECT_TRUE(check.accepted()) << check.reason;
}

INSTANTIATE_TEST_SUITE_P(List, BuiltInCertificate, ::testing::ValuesIn(kCases));

}  // namespace
