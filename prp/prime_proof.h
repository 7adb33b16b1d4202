// The primality proof of b^m+1 from N - 1 = b^m, fully factored (Pocklington): for F,
// a product of l^(m v_l(b)) over primes l of b with F^2 > N, and for each such l a base
// a with a^(N-1) = 1 and gcd(a^((N-1)/l) - 1, N) = 1, N is prime. a^((N-1)/l) is a chain
// of base a on the engine under the product check; a^(N-1) its l-th power. Each chain
// keeps its checkpoint and check file under names of its own ("<b>_<m>.chain-<l>-<a>"),
// and its result once done, so that a stopped proof goes on where it stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "prp/fault_injection.h"
#include "prp/file_write.h"
#include "prp/proof_algebra.h"
#include "prp/prp.h"

struct Witness {
  uint64_t prime;
  uint32_t base;
};

enum class PrimeProofOutcome {
  Prime,        // witnesses for every prime of F
  Composite,    // a^(N-1) != 1 for compositeBase, found twice
  NoWitness,    // no base up to 65536 for a prime of F: no proof either way
  Stopped,      // the chain's state saved: the same proof goes on from it
  AnotherBuild, // a chain's checkpoint is another build's (said on the console)
  CheckFailed,  // the product check failed three times at one state
  RoundOff,     // an error above the limit
  OutOfMemory,
  DeviceFailed, // the plan's device failed (deviceFailure says how)
};

struct PrimeProof {
  PrimeProofOutcome outcome = PrimeProofOutcome::OutOfMemory;
  std::vector<PrimePower> factors;  // the whole factorisation of b
  std::vector<Witness> witnesses;   // the primes of F, each with its base
  uint32_t compositeBase = 0;
  // The proof's time over all its runs, as its files keep it.
  int64_t elapsedSeconds = 0;
  // Chains resumed from a checkpoint, and chains whose kept result was taken up.
  uint32_t resumedChains = 0;
  uint32_t keptChains = 0;
  std::string deviceFailure;
};

// The primes of b whose powers l^(m v) make F, largest powers first until F^2 > N.
std::vector<PrimePower> PrimesOfF(int64_t b, uint64_t m);

// b^m+1 a candidate the program tests (CheckCandidate); the chains' files in the
// working folder, which the caller holds.
PrimeProof ProvePrime(int32_t b, uint32_t m, const EngineChoice& choice, Console& console,
                      const std::atomic<int32_t>* stop, FaultState* faults = nullptr);

// "<b>_<m>.cert.json"; the certificate's one line of JSON, and its file replaced whole.
std::string CertificateFileName(int32_t b, uint32_t m);
std::string CertificateJson(int32_t b, uint32_t m, const PrimeProof& proof);
FileWrite WriteCertificate(int32_t b, uint32_t m, const PrimeProof& proof);
// Removes the chains' files of b^m+1's proof once it has ended with its verdict.
void RemoveChainFiles(int32_t b, uint32_t m);
