// The test's saves of its state: the checkpoint and the product check's file, at the
// periodic points once an interval has passed since the last save, and whenever the
// run asks (a stop, the end of the steps, a resume that ran steps again).
#pragma once

#include <chrono>
#include <cstdint>

#include "engine/plan.h"
#include "prp/candidate.h"
#include "prp/product_check.h"
#include "prp/prp.h"
#include "prp/run_observer.h"

// The checkpoint and the check file. A periodic point (a multiple of kPeriodSteps) saves
// once choice.saveSeconds have passed since the last save (the saver's making counts
// as one); stops and the end of the steps save through Save.
class StateSaver final : public RunObserver {
 public:
  // A failed save, and the first that works again after one, are said on console's
  // error stream and in the log.
  // The files: the test's own, or a chain's (checkpoint, check) when given.
  StateSaver(int32_t b, const Plan& plan, const Number& number, const int64_t& startTime,
             const EngineChoice& choice, ProductCheck* check, Console& console,
             const char* checkpointName = kCheckpointFile, const char* checkName = kCheckFile)
      : b_(b), plan_(plan), number_(number), startTime_(startTime), choice_(choice),
        check_(check), console_(console), checkpointName_(checkpointName),
        checkName_(checkName), interval_(std::chrono::seconds(choice.saveSeconds)) {}
  uint32_t NextPause(uint32_t from) const override {
    return from / kPeriodSteps * kPeriodSteps;
  }
  // Not after a rollback, or a stop that put back the resumed state: the array holds
  // another state then.
  PauseOutcome AtPause(uint32_t done, uint32_t* next) override;

  // A point went unsaved since the last save.
  bool skipped() const { return skipped_; }

  // State done: the number downloaded, the check's file first, naming the checkpoint
  // about to be written, then the checkpoint, only when the check file is in place; a
  // download without memory saves neither and is said as the checkpoint's failure. A crash or a failed
  // save in between leaves a checkpoint the check file does not name, which a resume
  // does not trust; never one newer than its verified state unknown to it.
  void Save(uint32_t done);

 private:
  int32_t b_;
  const Plan& plan_;
  const Number& number_;
  const int64_t& startTime_;
  const EngineChoice& choice_;
  ProductCheck* check_;
  Console& console_;
  const char* checkpointName_;
  const char* checkName_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  bool skipped_ = false;
  bool failing_ = false;
  bool checkFailing_ = false;
};
