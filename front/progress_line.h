// The console's progress line of one test as a terminal shows it: the plain line of
// PrintProgressPoint, followed by the share done, the time per step and the time left.
// Output to a file or a pipe gets the plain line alone, byte for byte.
#pragma once

#include <cstdint>

#include "prp/prp.h"

class ProgressLine {
 public:
  // terminal: standard output is a terminal (the extras are shown).
  explicit ProgressLine(bool terminal) : terminal_(terminal) {}
  // The line of a progress point, as the test's progress callback.
  void Show(const ProgressPoint& point);

 private:
  bool terminal_;
  double lastTime_ = 0;     // of the last periodic point of this run, 0: none yet
  uint32_t lastStep_ = 0;
  double secondsPerStep_ = 0;
};

// The steps of a whole test of b^m+1 (one per bit of b^m below its top one), from
// which the share done is told.
uint32_t StepsOfTest(int32_t b, uint32_t m);
// The extras after "steps to go " for stepsToGo of total at secondsPerStep (0: not
// measured yet): "(12.3% done, 45.6 us a step, 0:01:23 to go)".
void FormatProgressExtras(char* out, size_t size, uint32_t stepsToGo, uint32_t total,
                          double secondsPerStep);
