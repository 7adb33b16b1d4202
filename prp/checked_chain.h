// A chain of steps from a seed under the product check, as a test runs its own: the
// verifier's last stretch and the exponentiations of a primality proof. With files of
// its own, it keeps a checkpoint and the check's file as a test does and resumes from
// them; without, a stop ends it, and it starts again from its seed.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/plan.h"
#include "platform/console.h"
#include "prp/fault_injection.h"
#include "prp/prp.h"

// Where a chain seeded with its base keeps its state: its checkpoint and its check's file, in
// the formats of the test's, saved at the periodic points once choice's interval has
// passed, at a stop, and before the last squaring.
struct ChainFiles {
  std::string checkpoint;
  std::string check;
  const EngineChoice* choice = nullptr;
  // The start of the work the chain is part of, its elapsed time stored in the
  // checkpoint; a resume moves it back by the time the checkpoint holds.
  int64_t* startTime = nullptr;
};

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
  // nullptr: no files (a seed that is no base must have none).
  const ChainFiles* files = nullptr;
};

enum class ChainEnd {
  Done,
  Stopped,       // with files: the state saved (or the seed's, which needs none)
  CheckFailed,   // the check gave up; its files kept
  RoundOff,
  OutOfMemory,
  AnotherBuild,  // the checkpoint is another build's (the reader said so): nothing run
};

// x: the seed when !seedIsBase (any number of the plan otherwise); on Done it
// holds state 0 and digits its m balanced digits. Rollbacks and resumes are said on
// console; *resumedFrom, when given, is the step a checkpoint resumed at (0: none).
ChainEnd RunCheckedChain(Plan& plan, int32_t b, const ChainSteps& chain, Number& x,
                         int32_t* digits, Console& console, const std::atomic<int32_t>* stop,
                         uint32_t* resumedFrom = nullptr);
