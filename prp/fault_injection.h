// Faults injected into a test on purpose, to show that the product check finds them:
// one digit of an array moved by 1 (a valid state of another value, which only the
// check can tell), or a product moved off its integers. Tests only; the front end reads
// the plan from PERVANEX_FAULT and hands it down.
//
// Grammar: rules separated by commas, each TARGET@STEP or TARGET%PERIOD, with an
// optional trailing '+' for a fault injected again on every pass (after each rollback);
// without it each step named faults once.
//   x        the work array after step STEP's normalisation
//   d        the running product after its multiply at the block boundary at or after
//            STEP (the first boundary the steps reach once STEP is done)
//   product  the check's recomputed product before its comparison, at the first check
//            at or after STEP
//   round    the running product's multiply at that boundary, before its
//            normalisation: a rounding excursion the product's error figure shows
//   mu       the proof's middle mu_STEP as it is built, which its self-verification
//            must refuse (once: the proof built again verifies)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class FaultTarget { Work, Product, Recomputed, Rounding, Middle };

struct FaultRule {
  FaultTarget target = FaultTarget::Work;
  uint32_t step = 0;    // @STEP; 0 with a period
  uint32_t period = 0;  // %PERIOD; 0 for a single step
  bool persistent = false;
};

struct FaultPlan {
  std::vector<FaultRule> rules;
  bool empty() const { return rules.empty(); }
};

// The plan written in text; Malformed (plan empty, *why the reason) when text does not
// follow the grammar.
enum class FaultPlanParse { Parsed, Malformed };
FaultPlanParse ParseFaultPlan(const char* text, FaultPlan* plan, std::string* why);

// What one test has injected: every rule fires at the steps it names, once each unless
// persistent.
class FaultState {
 public:
  explicit FaultState(const FaultPlan& plan);
  bool empty() const { return rules_.empty(); }
  // Whether a rule of target names a step in [lo, hi); it counts as fired for that
  // step then. Steps are met from the top down, and again from a verified point after
  // a rollback: a rule that is not persistent fires at a step below all it fired at.
  bool Fires(FaultTarget target, uint64_t lo, uint64_t hi);
  // The highest step <= from (and >= 1) at which a work-array rule may fire; 0: none.
  uint32_t NextWorkStep(uint32_t from) const;

 private:
  struct Armed {
    FaultRule rule;
    uint64_t lowestFired = UINT64_MAX;
  };
  std::vector<Armed> rules_;
};
