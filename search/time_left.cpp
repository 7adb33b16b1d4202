// The time left of a search (search/time_left.h).
#include "search/time_left.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <queue>

uint64_t CandidateSteps(int32_t b, uint32_t m) {
  if (b < 2) return 0;
  return static_cast<uint64_t>(std::floor(static_cast<double>(m) * std::log2(static_cast<double>(b))));
}

namespace {

// The cost of a step at m, up to a constant: one transform of about m points.
double StepCost(uint32_t m) {
  const double x = std::max(2.0, static_cast<double>(m));
  return x * std::log2(x);
}

}  // namespace

std::optional<double> SecondsPerStep(const StepTimes& times, uint32_t m) {
  if (times.empty()) return std::nullopt;
  if (const auto it = times.find(m); it != times.end()) return it->second;
  // The nearest by ratio is the nearest below or above m.
  const auto above = times.lower_bound(m);
  auto nearest = above;
  if (above == times.end()) {
    nearest = std::prev(above);
  } else if (above != times.begin()) {
    const auto below = std::prev(above);
    const double up = std::log(static_cast<double>(above->first) / m);
    const double down = std::log(static_cast<double>(m) / std::max<uint32_t>(1, below->first));
    if (down < up) nearest = below;
  }
  return nearest->second * StepCost(m) / StepCost(nearest->first);
}

std::optional<double> SecondsLeft(const StepTimes& times, const std::vector<RunningTest>& running,
                                  const std::vector<LeftCandidate>& left, uint32_t jobs) {
  // The moments the jobs come free, earliest on top.
  std::priority_queue<double, std::vector<double>, std::greater<double>> free;
  for (const RunningTest& t : running) {
    const double stepsToGo =
        static_cast<double>(t.steps > t.stepsDone ? t.steps - t.stepsDone : 0);
    if (t.stepsPerSecond > 0) {
      free.push(stepsToGo / t.stepsPerSecond);
      continue;
    }
    const std::optional<double> perStep = SecondsPerStep(times, t.m);
    if (!perStep) return std::nullopt;
    free.push(stepsToGo * *perStep);
  }
  while (free.size() < std::max<uint32_t>(jobs, 1)) free.push(0);
  double end = 0;
  for (const LeftCandidate& c : left) {
    const std::optional<double> perStep = SecondsPerStep(times, c.m);
    if (!perStep) return std::nullopt;
    const double at = free.top() + static_cast<double>(c.steps) * *perStep;
    free.pop();
    free.push(at);
  }
  while (!free.empty()) {
    end = std::max(end, free.top());
    free.pop();
  }
  return end;
}

namespace {

// The bytes of a console stream read back for its last progress line: a line is about
// 50 bytes, a verdict's two lines after it about 150.
constexpr uint64_t kTailBytes = 512;

}  // namespace

std::optional<uint64_t> StepsToGoShown(const std::string& path, uint64_t offset) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st;
  std::string tail;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t from = std::max(offset, size > kTailBytes ? size - kTailBytes : 0);
    if (from < size) {
      tail.resize(size - from);
      const ssize_t got = pread(fd, tail.data(), tail.size(), static_cast<off_t>(from));
      tail.resize(got > 0 ? static_cast<size_t>(got) : 0);
    }
  }
  close(fd);
  static constexpr char kMark[] = " steps to go";
  const size_t at = tail.rfind(kMark);
  if (at == std::string::npos) return std::nullopt;
  // "...  N steps to go": the digits just before the mark.
  size_t start = at;
  while (start > 0 && tail[start - 1] >= '0' && tail[start - 1] <= '9') --start;
  // A number the tail's start may have cut is not taken.
  if (start == at || at - start > 19 || start == 0 || tail[start - 1] != ' ') return std::nullopt;
  uint64_t n = 0;
  for (size_t i = start; i < at; ++i) n = n * 10 + static_cast<uint64_t>(tail[i] - '0');
  return n;
}

uint64_t StreamSize(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::string ClockText(double seconds) {
  const long long s = static_cast<long long>(std::max(0.0, seconds) + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text;
}
