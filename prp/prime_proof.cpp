#include "prp/prime_proof.h"

#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "prp/big_integer.h"
#include "prp/checked_chain.h"
#include "prp/numbers.h"
#include "prp/residue_codec.h"

namespace {

// The bases tried for a prime of F: the primes up to 2^16.
bool IsSmallPrime(uint32_t a) {
  for (uint32_t d = 2; d * d <= a; ++d) {
    if (a % d == 0) return false;
  }
  return a >= 2;
}

enum class Power { Computed, Stopped, CheckFailed, RoundOff, OutOfMemory };

// y <- a^((N-1)/l) mod N, fully reduced.
Power ChainPower(Plan& plan, int32_t b, uint32_t m, uint64_t l, uint32_t a, Console& console,
                 const std::atomic<int32_t>* stop, FaultState* faults, mpz_t y) {
  Big E;
  mpz_ui_pow_ui(E.v, static_cast<unsigned long>(b), m);
  mpz_divexact_ui(E.v, E.v, static_cast<unsigned long>(l));
  const size_t bits = mpz_sizeinbase(E.v, 2);
  std::vector<uint32_t> limbs(bits / 32 + 2, 0u);
  mpz_export(limbs.data(), nullptr, -1, sizeof(uint32_t), 0, 0, E.v);
  ChainSteps chain;
  chain.limbs = limbs.data();
  chain.limbCount = static_cast<uint32_t>(limbs.size());
  chain.top = static_cast<uint32_t>(bits) - 2;
  chain.base = a;
  chain.faults = faults;
  WorkArray x = plan.NewArray(1.0);
  std::unique_ptr<int32_t[]> digits(new (std::nothrow) int32_t[m]);
  if (x == nullptr || digits == nullptr) return Power::OutOfMemory;
  switch (RunCheckedChain(plan, b, chain, x.get(), digits.get(), console, stop)) {
    case ChainEnd::Done: break;
    case ChainEnd::Stopped: return Power::Stopped;
    case ChainEnd::CheckFailed: return Power::CheckFailed;
    case ChainEnd::RoundOff: return Power::RoundOff;
    case ChainEnd::OutOfMemory: return Power::OutOfMemory;
  }
  std::unique_ptr<ResidueCodec> codec;
  if (ResidueCodec::Create(b, m, &codec) != ResidueCodec::Creation::Made) return Power::OutOfMemory;
  const bool minusOne = !ReduceDigits(digits.get(), m, b);
  std::vector<uint8_t> bytes(codec->bytes());
  codec->FromDigits(digits.get(), minusOne, bytes.data());
  mpz_import(y, bytes.size(), -1, 1, 0, 0, bytes.data());
  return Power::Computed;
}

PrimeProofOutcome Ended(Power p) {
  switch (p) {
    case Power::Stopped: return PrimeProofOutcome::Stopped;
    case Power::CheckFailed: return PrimeProofOutcome::CheckFailed;
    case Power::RoundOff: return PrimeProofOutcome::RoundOff;
    default: return PrimeProofOutcome::OutOfMemory;
  }
}

}  // namespace

std::vector<PrimePower> PrimesOfF(int64_t b, uint64_t m) {
  std::vector<PrimePower> primes = FactorBase(static_cast<uint64_t>(b));
  // The largest powers l^(m v) first: v log l decides.
  std::stable_sort(primes.begin(), primes.end(), [](const PrimePower& x, const PrimePower& y) {
    return x.exponent * std::log2(static_cast<double>(x.prime)) >
           y.exponent * std::log2(static_cast<double>(y.prime));
  });
  Big N, F, power;
  mpz_ui_pow_ui(N.v, static_cast<unsigned long>(b), m);
  mpz_add_ui(N.v, N.v, 1);
  mpz_set_ui(F.v, 1);
  std::vector<PrimePower> chosen;
  for (const PrimePower& p : primes) {
    mpz_ui_pow_ui(power.v, p.prime, m * p.exponent);
    mpz_mul(F.v, F.v, power.v);
    chosen.push_back(p);
    mpz_mul(power.v, F.v, F.v);
    if (mpz_cmp(power.v, N.v) > 0) break;
  }
  return chosen;
}

PrimeProof ProvePrime(int32_t b, uint32_t m, const EngineChoice& choice, Console& console,
                      const std::atomic<int32_t>* stop, FaultState* faults) {
  PrimeProof proof;
  proof.factors = FactorBase(static_cast<uint64_t>(b));
  std::unique_ptr<Plan> plan = Plan::Create(m, PlanConfig{choice.kernelSet, choice.threads, nullptr});
  if (plan == nullptr) return proof;
  Big N, y, z, g;
  mpz_ui_pow_ui(N.v, static_cast<unsigned long>(b), m);
  mpz_add_ui(N.v, N.v, 1);
  for (const PrimePower& f : PrimesOfF(b, m)) {
    bool witnessed = false;
    for (uint32_t a = 2; a <= 65536 && !witnessed; ++a) {
      if (!IsSmallPrime(a)) continue;
      // N = 1 mod 8 (b even, m >= 4) makes 2 a square: 2^((N-1)/2) = 1 for a prime N.
      if (f.prime == 2 && a == 2) continue;
      const Power p = ChainPower(*plan, b, m, f.prime, a, console, stop, faults, y.v);
      if (p != Power::Computed) {
        proof.outcome = Ended(p);
        return proof;
      }
      // a^(N-1) = y^l.
      mpz_powm_ui(z.v, y.v, static_cast<unsigned long>(f.prime), N.v);
      if (mpz_cmp_ui(z.v, 1) != 0) {
        // N composite, but only once a second chain gives the same power.
        const Power again = ChainPower(*plan, b, m, f.prime, a, console, stop, faults, g.v);
        if (again != Power::Computed) {
          proof.outcome = Ended(again);
          return proof;
        }
        if (mpz_cmp(g.v, y.v) != 0) {
          proof.outcome = PrimeProofOutcome::CheckFailed;
          return proof;
        }
        proof.outcome = PrimeProofOutcome::Composite;
        proof.compositeBase = a;
        return proof;
      }
      mpz_sub_ui(z.v, y.v, 1);
      mpz_gcd(g.v, z.v, N.v);
      if (mpz_cmp_ui(g.v, 1) == 0) {
        proof.witnesses.push_back({f.prime, a});
        witnessed = true;
      }
    }
    if (!witnessed) {
      proof.outcome = PrimeProofOutcome::NoWitness;
      return proof;
    }
  }
  proof.outcome = PrimeProofOutcome::Prime;
  return proof;
}

std::string CertificateFileName(int32_t b, uint32_t m) {
  return std::to_string(b) + "_" + std::to_string(m) + ".cert.json";
}

std::string CertificateJson(int32_t b, uint32_t m, const PrimeProof& proof) {
  // The spacing of the format as it is published: ": " after a key, ", " between items.
  std::string text = "{\"number\": \"" + std::to_string(b) + "^" + std::to_string(m) +
                     "+1\", \"b\": " + std::to_string(b) + ", \"m\": " + std::to_string(m) +
                     ", \"method\": \"N-1\", \"factors\": [";
  for (size_t i = 0; i < proof.factors.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::string("{\"prime\": ") +
            std::to_string(proof.factors[i].prime) +
            ", \"exponent\": " + std::to_string(proof.factors[i].exponent) + "}";
  }
  text += "], \"witnesses\": [";
  for (size_t i = 0; i < proof.witnesses.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::string("{\"prime\": ") +
            std::to_string(proof.witnesses[i].prime) +
            ", \"base\": " + std::to_string(proof.witnesses[i].base) + "}";
  }
  return text + "]}\n";
}

FileWrite WriteCertificate(int32_t b, uint32_t m, const PrimeProof& proof) {
  const std::string text = CertificateJson(b, m, proof);
  const StatePiece piece = {text.data(), text.size()};
  return ReplaceStateFile(CertificateFileName(b, m).c_str(), &piece, 1);
}
