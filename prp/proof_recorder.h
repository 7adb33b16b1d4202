// The proof's side of a test run: an observer that keeps the residues at the points of
// the padded chain as the steps reach them and drops those a rollback or a resume puts
// beyond the state the chain holds; at the end it builds the proof from them, writes it,
// verifies it on the engine and removes them only then.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/plan.h"
#include "platform/console.h"
#include "prp/fault_injection.h"
#include "prp/proof_points.h"
#include "prp/run_observer.h"

struct ProofSetup {
  uint32_t power = 0;           // wanted: 1 ... 12; 0: no proof
  uint64_t budgetBytes = 0;     // the most the points may take on disk
};

class ProofRecorder final : public RunObserver {
 public:
  // steps: T, the bit length of E; state: the state the chain holds (the seed's for a
  // fresh test). A resumed test takes up its stored points, at the largest power whose
  // points before state are all there. Its notices go to console: the power it takes
  // when it cannot take the one asked for, and a point it could not keep (the test
  // goes on without a proof).
  ProofRecorder(int32_t b, Plan& plan, const Number& number, uint64_t steps, uint32_t state,
                bool resumed, const ProofSetup& setup, Console& console);
  bool on() const { return power_ != 0; }
  uint32_t power() const { return power_; }

  uint32_t NextPause(uint32_t from) const override;
  PauseOutcome AtPause(uint32_t done, uint32_t* next) override;
  void RolledBack(uint32_t next) override;

  enum class Outcome {
    Written,      // *file and *sha3 name it; the points are gone
    NoProof,      // the verdict goes without one (*notice says why)
    Stopped,      // a stop came while it was verified; the points stay
    CheckFailed,  // built twice, it did not verify: the hardware is at fault
  };
  // B: the reduced digits of the result (or -1); res64: the verdict's residue field.
  // Builds, writes and verifies the proof on plan; once more from the points when it
  // fails.
  Outcome Finish(const int32_t* digits, bool minusOne, const std::string& res64,
                 const std::atomic<int32_t>* stop, FaultState* faults, Console& console,
                 std::string* file, std::string* sha3, std::string* notice);

 private:
  bool PointNeeded(uint32_t state) const;
  int32_t b_;
  Plan& plan_;
  const Number& number_;
  uint64_t steps_;
  uint32_t power_ = 0;
  uint64_t padded_ = 0;
  uint64_t spacing_ = 0;  // T'/2^p
  PointStore points_;
  Console& console_;
};
