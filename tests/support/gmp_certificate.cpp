/*
 * Judges and makes N-1 certificates with GMP arithmetic. The judge reads the text into a
 * Certificate, checks with small integers that the witnessed part of b is large enough, and only
 * then builds N and runs the modular powers. The maker factors b, picks prime powers until the
 * same size test passes, then searches for bases. Both get their powers from TryBase. The reading
 * helpers that return a string give "" for success and otherwise the reason for refusal.
 */
#include "tests/support/gmp_certificate.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <iterator>
#include <set>
#include <utility>
#include <vector>

#include "tests/support/gmp.h"

namespace {

using Json = nlohmann::json;

// With b below 2^31, any divisor P of b has P^2 below 2^62, so the size test fits in 64 bits.
constexpr uint64_t kMaxB = (uint64_t{1} << 31) - 1;
constexpr uint64_t kMinM = 32;
constexpr uint64_t kMaxM = 4194304;
constexpr uint64_t kMinBase = 2;
constexpr uint64_t kMaxBase = 65536;

struct PrimePower {
  uint32_t prime = 0;
  uint32_t exponent = 0;
};

struct Witness {
  uint32_t prime = 0;
  uint32_t base = 0;
};

// Deterministic for l < 2^31: trial division to sqrt(l), and GMP must agree.
bool IsPrime(uint32_t l) {
  if (l < 2) return false;
  for (uint64_t d = 2; d * d <= l; ++d) {
    if (l % d == 0) return false;
  }
  Mpz v;
  mpz_set_ui(v.v, l);
  return mpz_probab_prime_p(v.v, 30) != 0;
}

// A d that divides is always prime, as its smaller factors are already gone, and what is left
// above 1 at the end is one last prime. For 360: 2^3 leaves 45, 3^2 leaves 5, and 4*4 > 5 ends the
// loop, so 5 is added with exponent 1. The primes come out increasing.
std::vector<PrimePower> Factor(uint32_t b) {
  std::vector<PrimePower> out;
  for (uint64_t d = 2; d * d <= b; ++d) {
    uint32_t v = 0;
    while (b % d == 0) {
      b /= static_cast<uint32_t>(d);
      ++v;
    }
    if (v != 0) out.push_back({static_cast<uint32_t>(d), v});
  }
  if (b > 1) out.push_back({b, 1});
  return out;
}

// No overflow for a prime power that divides b: the result is then at most b.
uint64_t PowerOf(const PrimePower& p) {
  uint64_t q = 1;
  for (uint32_t k = 0; k < p.exponent; ++k) q *= p.prime;
  return q;
}

// F = P^m with P = prod l^(v_l) over the witnessed primes, P | b. F^2 > N = b^m+1
// exactly when P^2 > b: P^2 >= b+1 gives P^(2m) >= (b+1)^m > b^m+1 (m >= 2), and
// P^2 <= b gives P^(2m) <= b^m < N. So no m-th powers are needed.
bool SquareExceedsB(uint64_t p, uint32_t b) { return p * p > b; }

std::string NumberText(uint64_t b, uint64_t m) {
  return std::to_string(b) + "^" + std::to_string(m) + "+1";
}

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::string Quoted(const std::string& key) { return "\"" + key + "\""; }

// Exactly the keys given, each once (duplicates are caught while parsing).
std::string CheckKeys(const Json& object, std::initializer_list<const char*> keys,
                      const std::string& where) {
  if (!object.is_object()) return where + " is not a JSON object";
  // Callers index the object with [] right after this check, and nlohmann's [] on a const object
  // requires the key to exist.
  for (const char* key : keys) {
    if (!object.contains(key)) return where + ": missing key " + Quoted(key);
  }
  for (const auto& item : object.items()) {
    if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return item.key() == k; }) ==
        keys.end()) {
      return where + ": unexpected key " + Quoted(item.key());
    }
  }
  return "";
}

// A JSON integer without sign, fraction or exponent, in lo ... hi.
bool GetInteger(const Json& v, uint64_t lo, uint64_t hi, uint64_t* out) {
  // The parser stores only a plain non-negative integer as unsigned: -1 becomes signed, 32.0 and
  // 1e2 become floating point, as does an integer too large for 64 bits. All of those are refused
  // here.
  if (!v.is_number_unsigned()) return false;
  const uint64_t x = v.get<uint64_t>();
  if (x < lo || x > hi) return false;
  *out = x;
  return true;
}

// The text as one JSON value; refuses a key repeated within one object, which the
// library would otherwise resolve silently.
bool ParseStrict(const std::string& text, Json* out, std::string* reason) {
  // A stack with one key set for each object still open, the innermost last, so the same key may
  // appear in two different objects but not twice in one.
  std::vector<std::set<std::string>> open;
  std::string duplicate;
  const Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && parsed.is_string() &&
            !open.back().insert(parsed.get<std::string>()).second && duplicate.empty()) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // Keeps every value; a repeated key is only noted, and reported once the whole text has
    // parsed.
    return true;
  };
  *out = Json::parse(text, watch, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error or trailing text yields a discarded value.
  if (out->is_discarded()) {
    *reason = "not valid JSON";
    return false;
  }
  if (!duplicate.empty()) {
    *reason = "duplicate key " + Quoted(duplicate);
    return false;
  }
  return true;
}

// Once read without a reason: factors multiply to b with primes strictly increasing, and each
// witness prime is among the factors and appears once.
struct Certificate {
  uint32_t b = 0;
  uint32_t m = 0;
  std::vector<PrimePower> factors;
  std::vector<Witness> witnesses;
};

// Needs c->b already set, since the product is compared with it.
std::string ReadFactors(const Json& list, Certificate* c) {
  if (!list.is_array() || list.empty()) return "factors is not a non-empty array";
  uint64_t product = 1;
  for (const Json& entry : list) {
    const std::string keys = CheckKeys(entry, {"prime", "exponent"}, "a factor");
    if (!keys.empty()) return keys;
    uint64_t l = 0, v = 0;
    if (!GetInteger(entry["prime"], 2, kMaxB, &l)) {
      return "factors: prime is not an integer in 2 ... 2^31-1";
    }
    if (!IsPrime(static_cast<uint32_t>(l))) return "factors: " + std::to_string(l) + " is not prime";
    if (!GetInteger(entry["exponent"], 1, 31, &v)) {
      return "factors: exponent of " + std::to_string(l) + " is not an integer in 1 ... 31";
    }
    if (!c->factors.empty() && l <= c->factors.back().prime) {
      return "factors: primes not strictly increasing at " + std::to_string(l);
    }
    c->factors.push_back({static_cast<uint32_t>(l), static_cast<uint32_t>(v)});
    // Stops before overflow: l^v past b already makes the product wrong.
    for (uint64_t k = 0; k < v && product <= c->b; ++k) product *= l;
  }
  // A product that has passed b stays above it, because later factors no longer multiply. For b =
  // 12, the factors 2^2 and 3 give 12, while 2^5 stops at 16 and fails here.
  if (product != c->b) return "factors: product is not b = " + std::to_string(c->b);
  return "";
}

// Must follow ReadFactors, whose primes it looks up. An empty list passes here and is refused
// later by the size test, where P = 1.
std::string ReadWitnesses(const Json& list, Certificate* c) {
  if (!list.is_array()) return "witnesses is not an array";
  std::set<uint32_t> seen;
  for (const Json& entry : list) {
    const std::string keys = CheckKeys(entry, {"prime", "base"}, "a witness");
    if (!keys.empty()) return keys;
    uint64_t l = 0, a = 0;
    // The range admits 0 and 1, but the lookup below refuses them, as the factors hold primes
    // only.
    if (!GetInteger(entry["prime"], 0, kMaxB, &l)) {
      return "witnesses: prime is not an integer in 0 ... 2^31-1";
    }
    const bool known = std::any_of(c->factors.begin(), c->factors.end(),
                                   [&](const PrimePower& p) { return p.prime == l; });
    if (!known) return "witnesses: " + std::to_string(l) + " is not among the factors";
    if (!seen.insert(static_cast<uint32_t>(l)).second) {
      return "witnesses: " + std::to_string(l) + " given twice";
    }
    if (!GetInteger(entry["base"], kMinBase, kMaxBase, &a)) {
      return "witnesses: base for " + std::to_string(l) + " is not an integer in 2 ... 65536";
    }
    c->witnesses.push_back({static_cast<uint32_t>(l), static_cast<uint32_t>(a)});
  }
  return "";
}

std::string ReadCertificate(const std::string& text, Certificate* c) {
  Json j;
  std::string reason;
  if (!ParseStrict(text, &j, &reason)) return reason;
  reason = CheckKeys(j, {"number", "b", "m", "method", "factors", "witnesses"}, "the certificate");
  if (!reason.empty()) return reason;
  uint64_t b = 0, m = 0;
  if (!GetInteger(j["b"], 2, kMaxB, &b) || b % 2 != 0) {
    return "b is not an even integer in 2 ... 2^31-1";
  }
  if (!GetInteger(j["m"], kMinM, kMaxM, &m) || !IsPowerOfTwo(m)) {
    return "m is not a power of two in 32 ... 4194304";
  }
  c->b = static_cast<uint32_t>(b);
  c->m = static_cast<uint32_t>(m);
  // The text is rebuilt from b and m, so both must be in range first; the comparison is exact, so
  // a leading zero or a space is refused.
  if (!j["number"].is_string() || j["number"].get<std::string>() != NumberText(b, m)) {
    return "number is not the text " + Quoted(NumberText(b, m)) + " of b and m";
  }
  if (!j["method"].is_string() || j["method"].get<std::string>() != "N-1") {
    return "method is not \"N-1\"";
  }
  reason = ReadFactors(j["factors"], c);
  if (!reason.empty()) return reason;
  return ReadWitnesses(j["witnesses"], c);
}

// For b near 2^31 and m = 4194304 each number takes about 16 MB, and the powers modulo N cost far
// more, so this is built after the cheap checks.
struct Modulus {
  Mpz N;
  Mpz E;  // N - 1 = b^m
  Modulus(uint32_t b, uint32_t m) {
    mpz_ui_pow_ui(E.v, b, m);
    mpz_add_ui(N.v, E.v, 1);
  }
};

// What base a says of each prime l in primes (distinct primes of b): x_l = a^(E/l) and
// a^E = x_l^l, from one large exponentiation z = a^(E/prod) and small ones after it.
struct BaseResult {
  bool fermat = false;  // a^E = 1
  Mpz gcd;              // gcd(x_l - 1, N)
};
std::vector<BaseResult> TryBase(const Modulus& n, uint32_t a, const std::vector<uint32_t>& primes) {
  Mpz q, z, x, base;
  uint64_t prod = 1;
  for (uint32_t l : primes) prod *= l;  // distinct primes of b: prod <= b
  // The division is exact because prod divides b and so E; mpz_divexact_ui gives a meaningless
  // result otherwise. That is why the primes must be distinct divisors of b.
  mpz_divexact_ui(q.v, n.E.v, prod);
  mpz_set_ui(base.v, a);
  mpz_powm(z.v, base.v, q.v, n.N.v);
  // BaseResult holds an Mpz and cannot be copied, so the vector gets its full size at once and
  // never grows.
  std::vector<BaseResult> out(primes.size());
  for (size_t i = 0; i < primes.size(); ++i) {
    // For primes 2 and 3, prod is 6 and z = a^(E/6): x_2 = z^3 = a^(E/2) and x_3 = z^2 = a^(E/3).
    // Raising x_l to l gives a^E again, so fermat comes out the same for every prime of one call.
    mpz_powm_ui(x.v, z.v, prod / primes[i], n.N.v);
    Mpz y;
    mpz_powm_ui(y.v, x.v, primes[i], n.N.v);
    out[i].fermat = mpz_cmp_ui(y.v, 1) == 0;
    mpz_sub_ui(x.v, x.v, 1);  // x in 1 ... N-1 for a unit, so x-1 >= 0
    // When x_l = 1 this is gcd(0, N) = N: the base settles nothing about l. A value strictly
    // between 1 and N is a proper factor of N. The gcd has this meaning only where fermat holds,
    // so callers test that first.
    mpz_gcd(out[i].gcd.v, x.v, n.N.v);
  }
  return out;
}

// The verdict keeps its default, kRefused.
GmpCertificateCheck Refused(std::string reason) {
  GmpCertificateCheck c;
  c.reason = std::move(reason);
  return c;
}

}  // namespace

GmpCertificateCheck GmpCheckCertificate(const std::string& json) {
  Certificate c;
  const std::string reason = ReadCertificate(json, &c);
  if (!reason.empty()) return Refused(reason);
  uint64_t p = 1;
  for (const Witness& w : c.witnesses) {
    // The search always finds an entry, because ReadWitnesses admits only primes among the
    // factors.
    const auto f = std::find_if(c.factors.begin(), c.factors.end(),
                                [&](const PrimePower& q) { return q.prime == w.prime; });
    p *= PowerOf(*f);  // distinct prime powers of b: p <= b
  }
  if (!SquareExceedsB(p, c.b)) {
    return Refused("F^2 <= N: the witnessed part of b is " + std::to_string(p) +
                   ", its square not above b");
  }
  const Modulus n(c.b, c.m);
  // Witnesses sharing a base share the one large exponentiation.
  std::vector<uint32_t> bases;
  for (const Witness& w : c.witnesses) bases.push_back(w.base);
  std::sort(bases.begin(), bases.end());
  bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
  for (uint32_t a : bases) {
    std::vector<uint32_t> primes;
    for (const Witness& w : c.witnesses) {
      if (w.base == a) primes.push_back(w.prime);
    }
    const std::vector<BaseResult> results = TryBase(n, a, primes);
    for (size_t i = 0; i < primes.size(); ++i) {
      const std::string who = "witness " + std::to_string(primes[i]) + " base " + std::to_string(a);
      if (!results[i].fermat) return Refused(who + ": a^(N-1) != 1 (mod N), N is composite");
      // Unlike the failure above, this alone does not show N composite: with a gcd of N, another
      // base might still serve for this prime.
      if (mpz_cmp_ui(results[i].gcd.v, 1) != 0) {
        return Refused(who + ": gcd(a^((N-1)/l) - 1, N) != 1");
      }
    }
  }
  GmpCertificateCheck ok;
  ok.verdict = GmpCertificateCheck::Verdict::kAccepted;
  return ok;
}

GmpCertificateCheck GmpCheckCertificateFile(const std::string& path) {
  std::error_code error;
  // Tested first because opening a directory as a stream can succeed on some systems. The
  // error_code form returns false instead of throwing when the path cannot be examined.
  if (!std::filesystem::is_regular_file(path, error)) {
    return Refused("cannot read " + path + ": no regular file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Refused("cannot read " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Refused("cannot read " + path);
  return GmpCheckCertificate(bytes);
}

std::string GmpMakeCertificate(uint32_t b, uint32_t m) {
  if (b < 2 || b > kMaxB || b % 2 != 0 || m < kMinM || m > kMaxM || !IsPowerOfTwo(m)) return "";
  const std::vector<PrimePower> factors = Factor(b);
  std::vector<PrimePower> largest = factors;
  std::sort(largest.begin(), largest.end(),
            [](const PrimePower& x, const PrimePower& y) { return PowerOf(x) > PowerOf(y); });
  std::vector<uint32_t> pending;
  uint64_t p = 1;
  // Takes the largest prime powers until P^2 > b. For b = 360 the order is 9, 8, 5: 9^2 = 81 is
  // too small, 72^2 = 5184 is enough, so 3 and 2 need witnesses and 5 does not. Taking all of them
  // gives P = b, which always suffices.
  for (const PrimePower& f : largest) {
    if (SquareExceedsB(p, b)) break;
    p *= PowerOf(f);
    pending.push_back(f.prime);
  }
  std::sort(pending.begin(), pending.end());
  const Modulus n(b, m);
  std::vector<Witness> witnesses;
  // Each pass costs one large exponentiation however many primes are pending. A prime leaves the
  // list at the first base that works, so it gets its smallest.
  for (uint64_t a = kMinBase; a <= kMaxBase && !pending.empty(); ++a) {
    const std::vector<BaseResult> results = TryBase(n, static_cast<uint32_t>(a), pending);
    std::vector<uint32_t> still;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (!results[i].fermat) return "";
      if (mpz_cmp_ui(results[i].gcd.v, 1) == 0) {
        witnesses.push_back({pending[i], static_cast<uint32_t>(a)});
      } else if (mpz_cmp(results[i].gcd.v, n.N.v) != 0) {
        return "";  // a proper factor of N
      } else {
        // The gcd is N, so a^(E/l) = 1: this prime waits for the next base.
        still.push_back(pending[i]);
      }
    }
    pending = std::move(still);
  }
  if (!pending.empty()) return "";
  // Witnesses were collected in order of base, so they need sorting by prime.
  std::sort(witnesses.begin(), witnesses.end(),
            [](const Witness& x, const Witness& y) { return x.prime < y.prime; });
  // Built as text to keep the keys in the documented order; a default nlohmann object would sort
  // them by name.
  std::string out = "{\"number\": \"" + NumberText(b, m) + "\", \"b\": " + std::to_string(b) +
                    ", \"m\": " + std::to_string(m) + ", \"method\": \"N-1\", \"factors\": [";
  for (size_t i = 0; i < factors.size(); ++i) {
    // The explicit std::string makes this a string concatenation; two character pointers cannot be
    // added.
    out += (i ? ", " : "") + std::string("{\"prime\": ") + std::to_string(factors[i].prime) +
           ", \"exponent\": " + std::to_string(factors[i].exponent) + "}";
  }
  out += "], \"witnesses\": [";
  for (size_t i = 0; i < witnesses.size(); ++i) {
    out += (i ? ", " : "") + std::string("{\"prime\": ") + std::to_string(witnesses[i].prime) +
           ", \"base\": " + std::to_string(witnesses[i].base) + "}";
  }
  return out + "]}\n";
}
