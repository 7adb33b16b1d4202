// The observers of a test run. Each names the steps after which the run must pause for
// it and acts there; the run pauses at the nearest step any of them names, calls each
// in turn, and tells every one of them when the chain went back. Steps count down: the
// next pause after from is the highest step at or below it that an observer names.
#pragma once

#include <cstdint>

enum class PauseOutcome {
  Going,       // nothing for the run to do
  RolledBack,  // the array and the next step were set back to an earlier state
  Stop,        // a stop came while the observer acted: the run saves and ends
  End,         // the observer ends the run without a verdict
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The highest step at or below from after which the observer must act; 0: none.
  virtual uint32_t NextPause(uint32_t from) const = 0;
  // Step done is complete and the array holds its state; *next is the step to run
  // next, done - 1 unless an observer before this one set the chain back.
  virtual PauseOutcome AtPause(uint32_t done, uint32_t* next) = 0;
  // The chain went back: next is the step it runs next.
  virtual void RolledBack(uint32_t next) { (void)next; }
};
