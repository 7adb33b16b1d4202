// A chain of steps from a seed under the product check, as a test runs its own: the
// verifier's last stretch and the exponentiations of a primality proof. No checkpoint:
// a stop ends it, and it starts again from its seed.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/plan.h"
#include "platform/console.h"
#include "prp/fault_injection.h"

struct ChainSteps {
  // Step j reads bit j of the limbs (bits above top zero); bit 0, the last squaring's,
  // must be 0.
  const uint32_t* limbs = nullptr;
  uint32_t limbCount = 0;
  uint32_t top = 0;   // the first step; the seed is the state top + 1
  uint32_t base = 2;  // what a set bit multiplies by
  // The seed: the base itself (the value above the top bit is 1), or the number x
  // holds, whose state top + 1 must then be a multiple of blockLength.
  bool seedIsBase = true;
  uint32_t blockLength = 0;  // 0: the check's own for the steps
  // Faults a test injects (prp/fault_injection.h: the chain's digits, the check's
  // products); nullptr: none.
  FaultState* faults = nullptr;
};

enum class ChainEnd { Done, Stopped, CheckFailed, RoundOff, OutOfMemory };

// x: the seed's array when !seedIsBase (any array of the plan otherwise); on Done it
// holds state 0 and digits its m balanced digits. Rollbacks are said on console.
ChainEnd RunCheckedChain(Plan& plan, int32_t b, const ChainSteps& chain, double* x,
                         int32_t* digits, Console& console, const std::atomic<int32_t>* stop);
