#include "tests/support/gmp_proof.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>
#include <utility>

#include "tests/support/gmp.h"

static_assert(sizeof(unsigned long) >= 8, "the challenges go through GMP's _ui calls");

namespace {

constexpr uint32_t kMinExponent = 32;
constexpr uint32_t kMaxExponent = 4194304;
constexpr uint32_t kMaxPower = 12;
constexpr uint64_t kMaxPaddingPerPoint = 4096;  // T' < T + 2^p * 4096
constexpr size_t kHeaderLines = 11;
constexpr size_t kChecksumBytes = 32;
constexpr char kMinusOne[] = "-000000000000001";

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The candidate's figures, shared by the prover, the verifier and the forgers.
struct Number {
  uint32_t b = 0;
  uint32_t m = 0;
  uint32_t p = 0;
  uint64_t steps = 0;   // T = bitlen(E)
  uint64_t padded = 0;  // T'
  uint64_t span = 0;    // L = T' / 2^p, the steps of the last claim
  size_t resbytes = 0;
  Mpz N;
  Mpz E;

  uint64_t Points() const { return uint64_t{1} << p; }
};

void SetNumber(Number* n, uint32_t b, uint32_t m) {
  n->b = b;
  n->m = m;
  mpz_ui_pow_ui(n->E.v, b, m);
  mpz_add_ui(n->N.v, n->E.v, 1);
  n->steps = mpz_sizeinbase(n->E.v, 2);
  n->resbytes = (mpz_sizeinbase(n->N.v, 2) + 7) / 8;
}

// Bit t of E padded to T' bits, t = 0 the top.
bool PaddedBit(const Number& n, uint64_t t) {
  const uint64_t i = n.padded - 1 - t;
  return i < n.steps && mpz_tstbit(n.E.v, i) != 0;
}

// The test's step: x = x^2 * 2^bit mod N.
void Step(mpz_t x, bool bit, mpz_srcptr N) {
  mpz_mul(x, x, x);
  mpz_mod(x, x, N);
  if (bit) {
    mpz_mul_2exp(x, x, 1);
    if (mpz_cmp(x, N) >= 0) mpz_sub(x, x, N);
  }
}

void AppendLe(std::string* s, uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) s->push_back(static_cast<char>((v >> (8 * k)) & 0xff));
}

// "PVXPRP\x01" || u64le(b) || u64le(m) || u64le(2) || u32le(p) || u64le(T') || B.
std::string FirstHashInput(const Number& n, const std::string& b_bytes) {
  std::string s("PVXPRP\x01", 7);
  AppendLe(&s, n.b, 8);
  AppendLe(&s, n.m, 8);
  AppendLe(&s, 2, 8);
  AppendLe(&s, n.p, 4);
  AppendLe(&s, n.padded, 8);
  return s + b_bytes;
}

// The first 8 bytes of h as a little-endian number, not forced odd.
uint64_t ChallengeOf(const std::string& h) {
  uint64_t r = 0;
  for (int k = 7; k >= 0; --k) r = (r << 8) | static_cast<unsigned char>(h[k]);
  return r;
}

std::string Res64Of(mpz_srcptr x, const Number& n) {
  if (mpz_cmp_ui(x, 1) == 0) return "prime";
  Mpz minusOne;
  mpz_sub_ui(minusOne.v, n.N.v, 1);
  if (mpz_cmp(x, minusOne.v) == 0) return kMinusOne;
  return ResidueText(x, n.b, n.m);
}

bool ProverArgsOk(uint32_t b, uint32_t m, uint32_t p) {
  return b >= 2 && b % 2 == 0 && m >= kMinExponent && p >= 1 && p <= kMaxPower;
}

// N's figures and T' for an honest or forged proof; false when padded is not allowed.
bool SetProverNumber(Number* n, uint32_t b, uint32_t m, uint32_t p, uint64_t padded) {
  if (!ProverArgsOk(b, m, p)) return false;
  SetNumber(n, b, m);
  n->p = p;
  const uint64_t unit = n->Points();
  n->padded = padded != 0 ? padded : (n->steps + unit - 1) / unit * unit;
  if (n->padded % unit != 0 || n->padded < n->steps) return false;
  n->span = n->padded / unit;
  return true;
}

// x_(j L) for j = 0 ... 2^p, by the chain itself.
void ChainPoints(const Number& n, std::vector<Mpz>* points) {
  Mpz x;
  mpz_set_ui(x.v, 1);
  mpz_set_ui((*points)[0].v, 1);
  for (uint64_t t = 0; t < n.padded; ++t) {
    Step(x.v, PaddedBit(n, t), n.N.v);
    if ((t + 1) % n.span == 0) mpz_set((*points)[(t + 1) / n.span].v, x.v);
  }
}

// mu_d's tree over the points x_(i T'/2^d), i odd in [base, base + 2^(d-e+1)): the
// product of each raised to the r_f (e <= f < d) of the levels at which it lies in
// the first half of its segment. r[f] is round f's challenge.
void MiddleTree(mpz_t out, const Number& n, const std::vector<Mpz>& points, uint32_t d,
                uint32_t e, uint64_t base, const std::vector<uint64_t>& r) {
  if (e == d) {
    mpz_set(out, points[(base + 1) << (n.p - d)].v);
    return;
  }
  Mpz second;
  MiddleTree(out, n, points, d, e + 1, base, r);
  mpz_powm_ui(out, out, r[e], n.N.v);
  MiddleTree(second.v, n, points, d, e + 1, base + (uint64_t{1} << (d - e)), r);
  mpz_mul(out, out, second.v);
  mpz_mod(out, out, n.N.v);
}

// The prover's rounds from the points, with B as given: residues gets B, mu_1 ... mu_p
// as bytes, r[1 ... p] the challenges. adjust(d, mu) may change the honest mu_d before
// it is hashed (the forgers).
void Prove(const Number& n, const std::vector<Mpz>& points, mpz_srcptr b_value,
           const std::function<void(uint32_t, mpz_ptr)>& adjust,
           std::vector<std::string>* residues, std::vector<uint64_t>* r) {
  residues->assign(1, ResidueBytes(b_value, n.resbytes));
  r->assign(n.p + 1, 0);
  std::string h = Sha3_256(FirstHashInput(n, (*residues)[0]));
  Mpz mu;
  for (uint32_t d = 1; d <= n.p; ++d) {
    MiddleTree(mu.v, n, points, d, 1, 0, *r);
    if (adjust) adjust(d, mu.v);
    residues->push_back(ResidueBytes(mu.v, n.resbytes));
    h = Sha3_256(h + residues->back());
    (*r)[d] = ChallengeOf(h);
  }
}

std::string Assemble(const Number& n, const std::vector<std::string>& residues,
                     const std::string& res64) {
  GmpProofParts parts;
  parts.lines = {"PERVANEX PRP PROOF",
                 "VERSION=1",
                 "HASH=SHA3-256/64",
                 "POWER=" + std::to_string(n.p),
                 "NUMBER=" + std::to_string(n.b) + "^" + std::to_string(n.m) + "+1",
                 "BASE=2",
                 "STEPS=" + std::to_string(n.steps),
                 "PADDED=" + std::to_string(n.padded),
                 "RESBYTES=" + std::to_string(n.resbytes),
                 "RES64=" + res64,
                 "END"};
  parts.residues = residues;
  return GmpJoinProof(parts);
}

GmpProofCheck Invalid(std::string why) {
  GmpProofCheck c;
  c.reason = std::move(why);
  return c;
}

// A decimal number without sign or leading zero, at most max.
bool ParseDecimal(std::string_view s, uint64_t max, uint64_t* out) {
  if (s.empty() || s.size() > 20 || (s[0] == '0' && s.size() > 1)) return false;
  unsigned __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > max) return false;
  *out = static_cast<uint64_t>(v);
  return true;
}

// The text after key on line, which must start with key; false otherwise.
bool ValueAfter(const std::string& line, std::string_view key, std::string_view* value) {
  if (line.compare(0, key.size(), key) != 0) return false;
  *value = std::string_view(line).substr(key.size());
  return true;
}

// The primes of b (b >= 2) with their multiplicities.
std::vector<std::pair<uint32_t, uint32_t>> PrimesOf(uint32_t b) {
  std::vector<std::pair<uint32_t, uint32_t>> primes;
  for (uint32_t l = 2; static_cast<uint64_t>(l) * l <= b; ++l) {
    uint32_t v = 0;
    while (b % l == 0) {
      b /= l;
      ++v;
    }
    if (v > 0) primes.emplace_back(l, v);
  }
  if (b > 1) primes.emplace_back(b, 1);
  return primes;
}

}  // namespace

const char* GmpVerdictName(GmpProofCheck::Verdict v) {
  switch (v) {
    case GmpProofCheck::Verdict::kInvalid:
      return "invalid";
    case GmpProofCheck::Verdict::kProbablePrime:
      return "probable prime";
    case GmpProofCheck::Verdict::kSuspicious:
      return "suspicious";
    case GmpProofCheck::Verdict::kComposite:
      return "composite";
  }
  return "?";
}

std::string GmpRes64Of(mpz_srcptr x, uint32_t b, uint32_t m) {
  Number n;
  SetNumber(&n, b, m);
  return Res64Of(x, n);
}

std::string Sha3_256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Without a working SHA3 no proof can be made or judged.
  if (EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha3_256(), nullptr) != 1 ||
      len != kChecksumBytes) {
    std::fprintf(stderr, "OpenSSL's SHA3-256 failed\n");
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string ResidueBytes(mpz_srcptr x, size_t resbytes) {
  std::string out(resbytes, '\0');
  size_t count = 0;
  if (mpz_sgn(x) < 0 || mpz_sizeinbase(x, 2) > 8 * resbytes) {
    std::fprintf(stderr, "ResidueBytes: the value does not fit %zu bytes\n", resbytes);
    std::abort();
  }
  if (mpz_sgn(x) != 0) mpz_export(out.data(), &count, -1, 1, 0, 0, x);
  return out;
}

void ResidueFromBytes(mpz_t out, const std::string& bytes) {
  mpz_import(out, bytes.size(), -1, 1, 0, 0, bytes.data());
}

void GmpHardeningExponent(mpz_t out, uint32_t b, uint32_t m) {
  mpz_set_ui(out, 1);
  Mpz factor;
  for (const auto& [l, v] : PrimesOf(b)) {
    uint64_t k = 0;
    for (unsigned __int128 power = 1; power < (static_cast<unsigned __int128>(1) << 64); ++k)
      power *= l;
    const uint64_t e = std::min<uint64_t>(static_cast<uint64_t>(m) * v, k);
    mpz_ui_pow_ui(factor.v, l, e);
    mpz_mul(out, out, factor.v);
  }
}

std::string GmpProofParts::Field(const std::string& key) const {
  std::string_view value;
  for (const std::string& line : lines)
    if (ValueAfter(line, key + "=", &value)) return std::string(value);
  return "";
}

bool GmpProofParts::SetField(const std::string& key, const std::string& value) {
  for (std::string& line : lines) {
    if (line.compare(0, key.size() + 1, key + "=") == 0) {
      line = key + "=" + value;
      return true;
    }
  }
  return false;
}

bool GmpSplitProof(const std::string& bytes, GmpProofParts* parts) {
  *parts = GmpProofParts();
  size_t pos = 0;
  for (size_t k = 0; k < kHeaderLines; ++k) {
    const size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) return false;
    parts->lines.push_back(bytes.substr(pos, end - pos));
    pos = end + 1;
  }
  uint64_t p = 0;
  uint64_t resbytes = 0;
  if (parts->lines.back() != "END" || !ParseDecimal(parts->Field("POWER"), 64, &p) ||
      !ParseDecimal(parts->Field("RESBYTES"), bytes.size(), &resbytes) ||
      bytes.size() - pos != (p + 1) * resbytes + kChecksumBytes)
    return false;
  for (uint64_t k = 0; k <= p; ++k, pos += resbytes)
    parts->residues.push_back(bytes.substr(pos, resbytes));
  parts->checksum = bytes.substr(pos);
  return true;
}

std::string GmpJoinProof(const GmpProofParts& parts) {
  std::string out;
  for (const std::string& line : parts.lines) out += line + "\n";
  for (const std::string& residue : parts.residues) out += residue;
  return out + Sha3_256(out);
}

GmpProofCheck GmpVerifyProof(const std::string& bytes) {
  if (bytes.size() < kChecksumBytes) return Invalid("shorter than its checksum");
  const std::string body = bytes.substr(0, bytes.size() - kChecksumBytes);
  if (Sha3_256(body) != bytes.substr(body.size()))
    return Invalid("the checksum does not match");

  // The text: 11 lines, each ending in "\n", in this order and spelling.
  std::vector<std::string> lines;
  size_t pos = 0;
  for (size_t k = 0; k < kHeaderLines; ++k) {
    const size_t end = body.find('\n', pos);
    if (end == std::string::npos) return Invalid("the text ends before its 11 lines");
    lines.push_back(body.substr(pos, end - pos));
    pos = end + 1;
  }
  if (lines[0] != "PERVANEX PRP PROOF") return Invalid("line 1 is not PERVANEX PRP PROOF");
  if (lines[1] != "VERSION=1") return Invalid("line 2 is not VERSION=1");
  if (lines[2] != "HASH=SHA3-256/64") return Invalid("line 3 is not HASH=SHA3-256/64");
  std::string_view text;
  uint64_t p = 0;
  if (!ValueAfter(lines[3], "POWER=", &text) || !ParseDecimal(text, kMaxPower, &p) || p < 1)
    return Invalid("line 4 is not POWER=<1 ... 12>");
  uint64_t b = 0;
  uint64_t m = 0;
  if (!ValueAfter(lines[4], "NUMBER=", &text)) return Invalid("line 5 is not NUMBER=");
  const size_t caret = text.find('^');
  if (caret == std::string_view::npos || text.size() < caret + 3 ||
      text.substr(text.size() - 2) != "+1" ||
      !ParseDecimal(text.substr(0, caret), 0x7fffffff, &b) ||
      !ParseDecimal(text.substr(caret + 1, text.size() - caret - 3), kMaxExponent, &m))
    return Invalid("line 5 is not NUMBER=<b>^<m>+1 with b < 2^31 and m <= 4194304");
  if (b < 2 || b % 2 != 0) return Invalid("b is not even and at least 2");
  // Such a b^m+1 passes the base-2 test whatever it is: a proof of it says nothing.
  if (IsPowerOfTwo(b)) return Invalid("b is a power of 2");
  if (m < kMinExponent || !IsPowerOfTwo(m))
    return Invalid("m is not a power of 2 from 32 to 4194304");
  if (lines[5] != "BASE=2") return Invalid("line 6 is not BASE=2");
  uint64_t steps = 0;
  uint64_t padded = 0;
  uint64_t resbytes = 0;
  if (!ValueAfter(lines[6], "STEPS=", &text) || !ParseDecimal(text, UINT64_MAX, &steps))
    return Invalid("line 7 is not STEPS=<T>");
  if (!ValueAfter(lines[7], "PADDED=", &text) || !ParseDecimal(text, UINT64_MAX, &padded))
    return Invalid("line 8 is not PADDED=<T'>");
  if (!ValueAfter(lines[8], "RESBYTES=", &text) || !ParseDecimal(text, UINT64_MAX, &resbytes))
    return Invalid("line 9 is not RESBYTES=<bytes>");
  std::string_view res64;
  if (!ValueAfter(lines[9], "RES64=", &res64)) return Invalid("line 10 is not RES64=");
  if (lines[10] != "END") return Invalid("line 11 is not END");

  Number n;
  SetNumber(&n, static_cast<uint32_t>(b), static_cast<uint32_t>(m));
  n.p = static_cast<uint32_t>(p);
  if (steps != n.steps) return Invalid("STEPS is not bitlen(b^m) = " + std::to_string(n.steps));
  if (padded % n.Points() != 0 || padded < n.steps ||
      padded - n.steps >= n.Points() * kMaxPaddingPerPoint)
    return Invalid("PADDED is no multiple of 2^p in [T, T + 2^p * 4096)");
  n.padded = padded;
  n.span = padded / n.Points();
  if (resbytes != n.resbytes)
    return Invalid("RESBYTES is not ceil(bitlen(N) / 8) = " + std::to_string(n.resbytes));
  if (body.size() - pos != (p + 1) * resbytes)
    return Invalid("the file has " + std::to_string(bytes.size()) + " bytes, not " +
                   std::to_string(pos + (p + 1) * resbytes + kChecksumBytes));

  // B, mu_1 ... mu_p: fully reduced units (a residue sharing a factor q with N makes
  // every later claim true modulo q).
  std::vector<std::string> raw;
  std::vector<Mpz> values(p + 1);
  Mpz gcd;
  for (uint64_t k = 0; k <= p; ++k) {
    raw.push_back(body.substr(pos + k * resbytes, resbytes));
    ResidueFromBytes(values[k].v, raw.back());
    const std::string name = k == 0 ? "B" : "mu_" + std::to_string(k);
    if (mpz_cmp(values[k].v, n.N.v) >= 0) return Invalid(name + " is not below N");
    mpz_gcd(gcd.v, values[k].v, n.N.v);
    if (mpz_cmp_ui(gcd.v, 1) != 0) return Invalid(name + " is not a unit modulo N");
  }
  const std::string want64 = Res64Of(values[0].v, n);
  if (res64 != want64) return Invalid("RES64 is not " + want64 + ", the residue of B");

  // The rounds: (X, Y) from (1, B) with the hash-derived challenges.
  std::vector<uint64_t> r(p + 1, 0);
  Mpz x, y, t;
  mpz_set_ui(x.v, 1);
  mpz_set(y.v, values[0].v);
  std::string h = Sha3_256(FirstHashInput(n, raw[0]));
  for (uint32_t d = 1; d <= p; ++d) {
    h = Sha3_256(h + raw[d]);
    r[d] = ChallengeOf(h);
    mpz_powm_ui(x.v, x.v, r[d], n.N.v);  // X' = X^r mu
    mpz_mul(x.v, x.v, values[d].v);
    mpz_mod(x.v, x.v, n.N.v);
    mpz_powm_ui(t.v, values[d].v, r[d], n.N.v);  // Y' = mu^r Y
    mpz_mul(y.v, y.v, t.v);
    mpz_mod(y.v, y.v, n.N.v);
  }

  // C: the segment values S_j = bits [jL, (j+1)L) of the padded E, top bit first,
  // folded pairwise by r_p ... r_1, the earlier segment of each pair times r.
  std::vector<Mpz> s(n.Points());
  for (uint64_t j = 0; j < n.Points(); ++j) {
    mpz_tdiv_q_2exp(s[j].v, n.E.v, n.padded - (j + 1) * n.span);
    mpz_tdiv_r_2exp(s[j].v, s[j].v, n.span);
  }
  for (uint32_t d = n.p; d >= 1; --d) {
    for (uint64_t i = 0; i < (uint64_t{1} << (d - 1)); ++i) {
      mpz_mul_ui(t.v, s[2 * i].v, r[d]);
      mpz_add(s[i].v, t.v, s[2 * i + 1].v);
    }
  }
  // Z = (X 2^(C_hi))^(2^L) 2^(C_lo): 2^(C_hi) by steps from 1, times X, then the
  // steps of exactly L bits of C_lo.
  Mpz hi, lo, z;
  mpz_tdiv_q_2exp(hi.v, s[0].v, n.span);
  mpz_tdiv_r_2exp(lo.v, s[0].v, n.span);
  mpz_set_ui(z.v, 1);
  for (size_t k = mpz_sgn(hi.v) == 0 ? 0 : mpz_sizeinbase(hi.v, 2); k-- > 0;)
    Step(z.v, mpz_tstbit(hi.v, k) != 0, n.N.v);
  mpz_mul(z.v, z.v, x.v);
  mpz_mod(z.v, z.v, n.N.v);
  for (uint64_t k = n.span; k-- > 0;) Step(z.v, mpz_tstbit(lo.v, k) != 0, n.N.v);
  if (mpz_cmp(z.v, y.v) != 0) return Invalid("the algebra fails: Z != Y after the rounds");

  GmpProofCheck c;
  if (mpz_cmp_ui(values[0].v, 1) == 0) {
    c.verdict = GmpProofCheck::Verdict::kProbablePrime;
    return c;
  }
  Mpz hardening;
  GmpHardeningExponent(hardening.v, n.b, n.m);
  mpz_powm(t.v, values[0].v, hardening.v, n.N.v);
  if (mpz_cmp_ui(t.v, 1) == 0) {
    c.verdict = GmpProofCheck::Verdict::kSuspicious;
    return c;
  }
  c.verdict = GmpProofCheck::Verdict::kComposite;
  c.residue = want64;
  return c;
}

GmpProofCheck GmpVerifyProofFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Invalid("cannot open " + path);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Invalid("cannot read " + path);
  return GmpVerifyProof(bytes);
}

std::string GmpMakeProof(uint32_t b, uint32_t m, uint32_t p, uint64_t padded) {
  Number n;
  if (!SetProverNumber(&n, b, m, p, padded)) return "";
  std::vector<Mpz> points(n.Points() + 1);
  ChainPoints(n, &points);
  std::vector<std::string> residues;
  std::vector<uint64_t> r;
  Prove(n, points, points[n.Points()].v, nullptr, &residues, &r);
  return Assemble(n, residues, Res64Of(points[n.Points()].v, n));
}

GmpForgery GmpForgeRootOfUnityProof(uint32_t b, uint32_t m, uint32_t p, uint32_t order,
                                    uint64_t max_tries) {
  Number n;
  if (!SetProverNumber(&n, b, m, p, 0) || order < 2 || !mpz_divisible_ui_p(n.E.v, order))
    return {};
  // zeta = g^((N-1)/order) with zeta^order = 1 (g^(N-1) = 1) and no zeta^(order/q) = 1
  // for a prime q | order: exact order. A prime N has one for every g of full order.
  Mpz zeta, cofactor, t;
  mpz_divexact_ui(cofactor.v, n.E.v, order);
  bool found = false;
  for (unsigned long g = 2; g < 64 && !found; ++g) {
    mpz_set_ui(t.v, g);
    mpz_powm(zeta.v, t.v, cofactor.v, n.N.v);
    mpz_powm_ui(t.v, zeta.v, order, n.N.v);
    found = mpz_cmp_ui(t.v, 1) == 0;
    for (const auto& prime : PrimesOf(order)) {
      mpz_powm_ui(t.v, zeta.v, order / prime.first, n.N.v);
      if (mpz_cmp_ui(t.v, 1) == 0) found = false;
    }
  }
  if (!found) return {};

  std::vector<Mpz> points(n.Points() + 1);
  ChainPoints(n, &points);
  uint64_t two_l = 1;  // 2^L mod order
  for (uint64_t k = 0; k < n.span; ++k) two_l = two_l * 2 % order;

  GmpForgery forgery;
  Mpz forged_b, power;
  std::vector<uint64_t> s(p + 1);
  std::vector<std::string> residues;
  std::vector<uint64_t> r;
  for (uint64_t attempt = 0; attempt < max_tries; ++attempt) {
    // The attempt's digits: c in 1 ... order-1, then s_1 ... s_p in 0 ... order-1.
    uint64_t rest = attempt / (order - 1);
    const uint64_t c0 = 1 + attempt % (order - 1);
    for (uint32_t d = 1; d <= p; ++d, rest /= order) s[d] = rest % order;
    if (rest != 0) break;  // every choice tried
    forgery.tries = attempt + 1;
    mpz_powm_ui(power.v, zeta.v, c0, n.N.v);
    mpz_mul(forged_b.v, points[n.Points()].v, power.v);
    mpz_mod(forged_b.v, forged_b.v, n.N.v);
    Prove(
        n, points, forged_b.v,
        [&](uint32_t d, mpz_ptr mu) {
          mpz_powm_ui(power.v, zeta.v, s[d], n.N.v);
          mpz_mul(mu, mu, power.v);
          mpz_mod(mu, mu, n.N.v);
        },
        &residues, &r);
    uint64_t a = 0;
    uint64_t c = c0;
    for (uint32_t d = 1; d <= p; ++d) {
      a = (a * (r[d] % order) + s[d]) % order;
      c = (c + s[d] * (r[d] % order)) % order;
    }
    if (c == a * two_l % order) {
      forgery.bytes = Assemble(n, residues, Res64Of(forged_b.v, n));
      return forgery;
    }
  }
  return forgery;
}

std::string GmpForgeNonUnitProof(uint32_t b, uint32_t m, uint32_t p, mpz_srcptr q) {
  Number n;
  if (!SetProverNumber(&n, b, m, p, 0) || mpz_cmp_ui(q, 1) <= 0 || !mpz_divisible_p(n.N.v, q))
    return "";
  Mpz other, inverse, t;
  mpz_divexact(other.v, n.N.v, q);
  if (mpz_invert(inverse.v, other.v, q) == 0) return "";  // gcd(q, N/q) != 1
  // v + other * ((want - v) / other mod q): want modulo q, v modulo N/q.
  const auto lift = [&](mpz_ptr v, unsigned long want) {
    mpz_ui_sub(t.v, want, v);
    mpz_mul(t.v, t.v, inverse.v);
    mpz_mod(t.v, t.v, q);
    mpz_addmul(v, other.v, t.v);
    mpz_mod(v, v, n.N.v);
  };
  std::vector<Mpz> points(n.Points() + 1);
  ChainPoints(n, &points);
  Mpz forged_b;
  mpz_set(forged_b.v, points[n.Points()].v);
  lift(forged_b.v, 1);
  std::vector<std::string> residues;
  std::vector<uint64_t> r;
  Prove(
      n, points, forged_b.v, [&](uint32_t, mpz_ptr mu) { lift(mu, 0); }, &residues, &r);
  return Assemble(n, residues, Res64Of(forged_b.v, n));
}
