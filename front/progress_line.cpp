// The terminal's extras of a test's progress line.
#include "front/progress_line.h"

#include <time.h>

#include <cmath>
#include <cstdio>

#include "front/front.h"

namespace {

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The step of the last periodic point a test shows: after it comes its verdict, which
// must not be followed by the extras' remains.
constexpr uint32_t kLastPeriodicStep = 4096;

}  // namespace

uint32_t StepsOfTest(int32_t b, uint32_t m) {
  // The bit length of b^m less one is floor(m log2 b); m log2 b is below 2^27 and
  // never an integer for the bases a test takes (no power of 2), so long double
  // rounds it well inside its gap to the next integer.
  const long double bits = static_cast<long double>(m) * std::log2(static_cast<long double>(b));
  return static_cast<uint32_t>(std::floor(bits));
}

void FormatProgressExtras(char* out, size_t size, uint32_t stepsToGo, uint32_t total,
                          double secondsPerStep) {
  const double done = total == 0 ? 0.0 : 100.0 * (1.0 - static_cast<double>(stepsToGo) / total);
  if (secondsPerStep <= 0) {
    std::snprintf(out, size, "(%.1f%% done) ", done);
    return;
  }
  const long long left = std::llround(secondsPerStep * stepsToGo);
  const double us = secondsPerStep * 1e6;
  std::snprintf(out, size, "(%.1f%% done, %.*f us a step, %lld:%02lld:%02lld to go) ", done,
                us < 10 ? 2 : us < 100 ? 1 : 0, us, left / 3600, left / 60 % 60, left % 60);
}

void ProgressLine::Show(const ProgressPoint& point) {
  PrintProgressPoint(point);
  if (!terminal_ || point.kind != ProgressKind::Periodic) return;
  const double now = Now();
  if (lastTime_ > 0 && lastStep_ > point.step) {
    secondsPerStep_ = (now - lastTime_) / (lastStep_ - point.step);
  }
  lastTime_ = now;
  lastStep_ = point.step;
  if (point.step <= kLastPeriodicStep) {
    std::fputs("\033[K", stdout);  // the plain line alone, the old extras cleared
  } else {
    char extras[96];
    FormatProgressExtras(extras, sizeof extras, point.step, StepsOfTest(point.b, point.m),
                         secondsPerStep_);
    std::fputs(extras, stdout);
    std::fputs("\033[K", stdout);
  }
  std::fflush(stdout);
}
