#include "prp/prime_proof.h"

#include <dirent.h>
#include <gmp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "prp/big_integer.h"
#include "prp/chain_power_file.h"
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

enum class Power { Computed, Stopped, CheckFailed, RoundOff, OutOfMemory, AnotherBuild, DeviceFailed };

// One proof's chains: their files, the plan they share, the proof's time.
struct Chains {
  Plan& plan;
  int32_t b;
  uint32_t m;
  const EngineChoice& choice;
  Console& console;
  const std::atomic<int32_t>* stop;
  FaultState* faults;
  int64_t start;  // the proof's start, moved back by the time its files hold
  PrimeProof& proof;
};

std::string ChainStem(int32_t b, uint32_t m, uint64_t l, uint32_t a, bool again) {
  return std::to_string(b) + "_" + std::to_string(m) + kChainStateMark + std::to_string(l) +
         "-" + std::to_string(a) + (again ? "-again" : "");
}

// y <- a^((N-1)/l) mod N, fully reduced: the result a finished chain kept, or the chain
// run (from its checkpoint when there is one) and its result kept. again: a second,
// independent chain of the same power, under names of its own.
Power RunChain(Chains& c, uint64_t l, uint32_t a, bool again, mpz_t y) {
  std::unique_ptr<ResidueCodec> codec;
  if (ResidueCodec::Create(c.b, c.m, &codec) != ResidueCodec::Creation::Made) {
    return Power::OutOfMemory;
  }
  const std::string stem = ChainStem(c.b, c.m, l, a, again);
  const std::string powerName = stem + ".power";
  ChainPower kept;
  switch (LoadChainPower(powerName.c_str(), c.b, c.m, a, l, codec->bytes(), &kept)) {
    case ChainPowerLoad::Loaded:
      mpz_import(y, kept.residue.size(), -1, 1, 0, 0, kept.residue.data());
      c.start = std::min(c.start, NowSeconds() - kept.elapsedSeconds);
      ++c.proof.keptChains;
      c.console.Out("Taking up the result of the chain of base " + std::to_string(a) + " (" +
                    powerName + ").\n");
      return Power::Computed;
    case ChainPowerLoad::Unusable:
      c.console.Err("The chain's result " + powerName +
                    " is not whole or not this chain's: the chain runs again.\n");
      break;
    case ChainPowerLoad::Missing: break;
  }
  Big E;
  mpz_ui_pow_ui(E.v, static_cast<unsigned long>(c.b), c.m);
  mpz_divexact_ui(E.v, E.v, static_cast<unsigned long>(l));
  const size_t bits = mpz_sizeinbase(E.v, 2);
  std::vector<uint32_t> limbs(bits / 32 + 2, 0u);
  mpz_export(limbs.data(), nullptr, -1, sizeof(uint32_t), 0, 0, E.v);
  ChainFiles files{stem + ".ckpt", stem + ".check", &c.choice, &c.start};
  ChainSteps chain;
  chain.limbs = limbs.data();
  chain.limbCount = static_cast<uint32_t>(limbs.size());
  chain.top = static_cast<uint32_t>(bits) - 2;
  chain.base = a;
  chain.faults = c.faults;
  chain.files = &files;
  Number x;
  std::unique_ptr<int32_t[]> digits(new (std::nothrow) int32_t[c.m]);
  if (c.plan.New(1.0, &x) != Allocation::Made || digits == nullptr) return Power::OutOfMemory;
  uint32_t resumedFrom = 0;
  const ChainEnd end =
      RunCheckedChain(c.plan, c.b, chain, x, digits.get(), c.console, c.stop, &resumedFrom);
  if (resumedFrom != 0) ++c.proof.resumedChains;
  // A failed device's chain ends in whatever the lost state looked like: no result.
  if (!c.plan.deviceFailure().empty()) {
    c.proof.deviceFailure = c.plan.deviceFailure();
    return Power::DeviceFailed;
  }
  switch (end) {
    case ChainEnd::Done: break;
    case ChainEnd::Stopped: return Power::Stopped;
    case ChainEnd::CheckFailed: return Power::CheckFailed;
    case ChainEnd::RoundOff: return Power::RoundOff;
    case ChainEnd::OutOfMemory: return Power::OutOfMemory;
    case ChainEnd::AnotherBuild: return Power::AnotherBuild;
  }
  const bool minusOne = !ReduceDigits(digits.get(), c.m, c.b);
  ChainPower power{c.b, c.m, a, l, std::max<int64_t>(NowSeconds() - c.start, 0),
                   std::vector<uint8_t>(codec->bytes())};
  codec->FromDigits(digits.get(), minusOne, power.residue.data());
  mpz_import(y, power.residue.size(), -1, 1, 0, 0, power.residue.data());
  // The result first, then the chain's state goes: a crash between the two leaves both,
  // and the result is taken. A result that cannot be written costs the chain again
  // after a stop, nothing more.
  if (!SaveChainPower(powerName.c_str(), power).written()) {
    c.console.Err("Cannot write " + powerName + ": a stopped proof would run this chain again.\n");
  }
  (void)std::remove(files.checkpoint.c_str());
  (void)std::remove(files.check.c_str());
  return Power::Computed;
}

PrimeProofOutcome Ended(Power p) {
  switch (p) {
    case Power::Stopped: return PrimeProofOutcome::Stopped;
    case Power::CheckFailed: return PrimeProofOutcome::CheckFailed;
    case Power::RoundOff: return PrimeProofOutcome::RoundOff;
    case Power::AnotherBuild: return PrimeProofOutcome::AnotherBuild;
    case Power::DeviceFailed: return PrimeProofOutcome::DeviceFailed;
    default: return PrimeProofOutcome::OutOfMemory;
  }
}

// The proof's outcome, with its time.
PrimeProof& Ending(Chains& c, PrimeProofOutcome outcome) {
  c.proof.outcome = outcome;
  c.proof.elapsedSeconds = std::max<int64_t>(NowSeconds() - c.start, 0);
  return c.proof;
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
  std::unique_ptr<Plan> plan = Plan::Create(m, PlanConfigOf(choice), &proof.deviceFailure);
  if (plan == nullptr) {
    if (choice.device != nullptr) proof.outcome = PrimeProofOutcome::DeviceFailed;
    return proof;
  }
  Chains c{*plan, b, m, choice, console, stop, faults, NowSeconds(), proof};
  Big N, y, z, g;
  mpz_ui_pow_ui(N.v, static_cast<unsigned long>(b), m);
  mpz_add_ui(N.v, N.v, 1);
  for (const PrimePower& f : PrimesOfF(b, m)) {
    bool witnessed = false;
    for (uint32_t a = 2; a <= 65536 && !witnessed; ++a) {
      if (!IsSmallPrime(a)) continue;
      // N = 1 mod 8 (b even, m >= 4) makes 2 a square: 2^((N-1)/2) = 1 for a prime N.
      if (f.prime == 2 && a == 2) continue;
      const Power p = RunChain(c, f.prime, a, false, y.v);
      if (p != Power::Computed) return Ending(c, Ended(p));
      // a^(N-1) = y^l.
      mpz_powm_ui(z.v, y.v, static_cast<unsigned long>(f.prime), N.v);
      if (mpz_cmp_ui(z.v, 1) != 0) {
        // N composite, but only once a second chain gives the same power.
        const Power again = RunChain(c, f.prime, a, true, g.v);
        if (again != Power::Computed) return Ending(c, Ended(again));
        if (mpz_cmp(g.v, y.v) != 0) {
          // Neither result is trusted: both run again in the next proof.
          (void)std::remove((ChainStem(b, m, f.prime, a, false) + ".power").c_str());
          (void)std::remove((ChainStem(b, m, f.prime, a, true) + ".power").c_str());
          return Ending(c, PrimeProofOutcome::CheckFailed);
        }
        proof.compositeBase = a;
        return Ending(c, PrimeProofOutcome::Composite);
      }
      mpz_sub_ui(z.v, y.v, 1);
      mpz_gcd(g.v, z.v, N.v);
      if (mpz_cmp_ui(g.v, 1) == 0) {
        proof.witnesses.push_back({f.prime, a});
        witnessed = true;
      }
    }
    if (!witnessed) return Ending(c, PrimeProofOutcome::NoWitness);
  }
  return Ending(c, PrimeProofOutcome::Prime);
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

void RemoveChainFiles(int32_t b, uint32_t m) {
  const std::string prefix = std::to_string(b) + "_" + std::to_string(m) + kChainStateMark;
  DIR* folder = opendir(".");
  if (folder == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0 && IsChainStateName(name)) {
      names.push_back(name);
    }
  }
  closedir(folder);
  for (const std::string& name : names) (void)std::remove(name.c_str());
}
