// The verifier of a proof file (prp/proof_file.h): the header against the number, B and
// the middles through the p rounds, and the last stretch of L = T'/2^p steps on the
// engine under the product check. The verdict is read from B, hardened: B = 1 is a
// probable prime, B^H = 1 with B != 1 suspicious (a root of unity of small order), any
// other B composite.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/plan.h"
#include "platform/console.h"
#include "prp/proof_file.h"

enum class ProofVerdict {
  ProbablePrime,
  Composite,    // residue: the verdict line's residue of B
  Suspicious,   // B^H = 1 but B != 1: test the number again
  Invalid,      // reason: what the proof fails
  OutOfMemory,  // no verdict
  Stopped,      // the stop flag was set: no verdict
  Unsure,       // the engine's own check or round-off failed: no verdict (reason)
};

struct ProofJudgement {
  ProofVerdict verdict = ProofVerdict::Invalid;
  std::string residue;
  std::string reason;
};

// stop: read between steps; nullptr: never set.
// The error check of the last stretch says a rollback on console.
ProofJudgement VerifyProof(const ProofFile& proof, const PlanConfig& config, Console& console,
                           const std::atomic<int32_t>* stop = nullptr);
// The same on a plan of the proof's m (its figures are reset).
ProofJudgement VerifyProof(const ProofFile& proof, Plan& plan, Console& console,
                           const std::atomic<int32_t>* stop = nullptr);
