// The time left of a search: each candidate's steps at the time a step takes at its m,
// measured in this search (scaled from the nearest measured m where none is), the
// running tests' own progress, and the list order in which the executor's jobs take
// the candidates.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Squarings of a test of b^m+1: bitlength(b^m) - 1 = floor(m log2 b), b >= 2.
uint64_t CandidateSteps(int32_t b, uint32_t m);

// Seconds a step takes, by m: what the tests of this search measured.
using StepTimes = std::map<uint32_t, double>;
// The seconds a step takes at m: measured there, else from the nearest measured m
// (nearest by m's ratio; of two as near, the larger) scaled by the cost of a step,
// m log m; nullopt when nothing is measured.
std::optional<double> SecondsPerStep(const StepTimes& times, uint32_t m);

struct RunningTest {
  uint32_t m = 0;
  uint64_t steps = 0;      // of the whole test
  uint64_t stepsDone = 0;  // so far, earlier runs included; 0 while unknown
  double stepsPerSecond = 0;  // its own pace; 0 while not measured
};
struct LeftCandidate {
  uint32_t m = 0;
  uint64_t steps = 0;
};
// Seconds until the last test ends when jobs tests run at once: the running tests
// finish their steps (at their own pace, else at their m's), and each left candidate,
// in the order given, takes the first job that comes free. nullopt while a time it
// needs is not known (nothing measured, no pace of its own).
std::optional<double> SecondsLeft(const StepTimes& times, const std::vector<RunningTest>& running,
                                  const std::vector<LeftCandidate>& left, uint32_t jobs);

// A running test's steps to go as its console stream (pervane.out) last showed them
// ("...  N steps to go"), in the bytes from offset on (this run's: the stream is
// appended to); nullopt when none is there yet or the file is no regular file. Read
// without blocking, from the file's last few hundred bytes only. The count is
// progress only, never an outcome.
std::optional<uint64_t> StepsToGoShown(const std::string& path, uint64_t offset);
// The size of the file, 0 when it is missing or no regular file.
uint64_t StreamSize(const std::string& path);

// "h:mm:ss".
std::string ClockText(double seconds);
