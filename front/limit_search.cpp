// The limit search mode (-l, menu entry 4): for m = 2^8 ... 2^21 the largest base, in
// steps of 5000, whose trial keeps the rounding error within the size's threshold, then
// the kernel set and threads that ran them (FormatKernelsLine), on the console and in
// "pervane.limits".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/layout.h"
#include "front/front.h"
#include "platform/stdio_console.h"
#include "prp/prp.h"

namespace {

constexpr char kLimitsFile[] = "pervane.limits";
constexpr int32_t kCandidateStep = 5000;
// An error above this leaves the nearest integer all but undecided.
constexpr double kNearHalf = 0.499;

void ReportNoMemory(int32_t b, uint32_t m, const char* what) {
  // The progress line ends in a carriage return: start the message on a line of its own.
  std::fflush(stdout);
  std::fprintf(stderr, "\nCannot check %d^%u+1.  Out of memory for the %s.\n", b, m, what);
}

void ReportDeviceFailure(int32_t b, uint32_t m, const EngineChoice& choice, const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "\nCannot check %d^%u+1.  The device %s failed: %s.\n", b, m,
               DeviceNameOf(choice).c_str(), why.c_str());
}

}  // namespace

int32_t LimitStart(uint32_t m) {
  const double b = 50000000.0 / std::pow(static_cast<double>(m), 0.3);
  return (static_cast<int32_t>(b) & ~1) / 10000 * 10000;
}

float LimitThreshold(uint32_t i) {
  return static_cast<float>(static_cast<double>(i) / 600.0 + 0.29);
}

float LimitOne(int32_t b, uint32_t m, uint32_t count, float threshold, EngineChoice* choice,
               std::string* deviceFailure) {
  std::unique_ptr<Plan> plan;
  Number x;
  StdioConsole console;
  std::string why;
  switch (StartPlan(m, static_cast<double>(b - 2), choice, console, &plan, &x, &why)) {
    case PlanStart::Started: break;
    case PlanStart::OutOfMemory: ReportNoMemory(b, m, "work array"); return -1.0f;
    case PlanStart::DeviceFailed:
      ReportDeviceFailure(b, m, *choice, why);
      if (deviceFailure != nullptr) *deviceFailure = why;
      return -1.0f;
  }
  // A failed device's figures are of no squarings.
  const auto failed = [&] {
    if (plan->deviceFailure().empty()) return false;
    ReportDeviceFailure(b, m, *choice, plan->deviceFailure());
    if (deviceFailure != nullptr) *deviceFailure = plan->deviceFailure();
    return true;
  };
  // The test's loop with one hook at every step: a failing candidate is abandoned at
  // its first step above the threshold.
  StepHooks hooks;
  hooks.periodMask = 0;
  hooks.periodic = [&](uint32_t) { return !(plan->errors().maxErr > threshold); };
  if (plan->Steps(x, b, ExponentBits::None(), IntLog2(m) + 1, 1, hooks).end != StepsEnd::Done) {
    return failed() ? -1.0f : plan->errors().maxErr;
  }
  if (plan->Steps(x, b, ExponentBits::AlternatingFrom(count), count, 1, hooks).end !=
      StepsEnd::Done) {
    return failed() ? -1.0f : plan->errors().maxErr;
  }

  // The final conversion's error counts too: the caller judges the whole run.
  plan->Square(x);
  int32_t* digits = static_cast<int32_t*>(AlignedAlloc(size_t{m} * sizeof(int32_t)));
  if (digits == nullptr) {
    x = Number{};
    plan.reset();
    ReportNoMemory(b, m, "result digits");
    return -1.0f;
  }
  float e = 0.0f;
  plan->ToDigits(x, b, digits, &e);
  AlignedFree(digits);
  return failed() ? -1.0f : e;
}

LimitResult SearchLimit(uint32_t m, uint32_t count, int32_t b0, float threshold,
                        EngineChoice* choice) {
  LimitResult r;
  // Descending order: the last failure recorded is always the smallest one.
  for (int32_t b = b0 - kCandidateStep; b >= kLowestLimitCandidate; b -= kCandidateStep) {
    std::printf(" Checking limit for m = %d.  Testing b = %d\r", static_cast<int32_t>(m), b);
    std::fflush(stdout);
    const float e = LimitOne(b, m, count, threshold, choice, &r.deviceFailure);
    if (e < 0.0f) {
      r.outOfMemory = r.deviceFailure.empty();
      return r;
    }
    if (e > threshold) {
      r.lastFailed = b;
      r.lastFailedErr = e;
      if (static_cast<double>(e) > kNearHalf) r.lastAbove499 = b;
      continue;
    }
    r.bound = b;
    r.boundErr = e;
    return r;
  }
  return r;
}

void FormatLimitLines(char* first, char* second, size_t size, uint32_t m, int32_t b0,
                      const LimitResult& r) {
  const int32_t mSigned = static_cast<int32_t>(m);
  if (r.bound != 0) {
    std::snprintf(first, size, "The upper bound m = %d, b = %d, Err = %.4f\n", mSigned,
                  r.bound, static_cast<double>(r.boundErr));
  } else {
    std::snprintf(first, size, "No upper bound for m = %d: every b from %d down to %d fails.\n",
                  mSigned, b0 - kCandidateStep, r.lastFailed);
  }
  std::snprintf(second, size, "  Starting b = %d, Err b = %d, Err = %.4f, 5 Err b = %d\n", b0,
                r.lastFailed, static_cast<double>(r.lastFailedErr), r.lastAbove499);
}

int RunLimits(EngineChoice* choice) {
  FILE* file = std::fopen(kLimitsFile, "w");
  EmitReportLine(file, "Generalized Fermat Number b Limits\n");
  bool deviceFailed = false;
  ForEachModeSize(kLimitsMaxMVariable, [&](uint32_t i, uint32_t m, uint32_t count) {
    // A failed device has been reported, and would fail every size after it.
    if (deviceFailed) return;
    const int32_t b0 = LimitStart(m);
    const LimitResult r = SearchLimit(m, count, b0, LimitThreshold(i), choice);
    deviceFailed = !r.deviceFailure.empty();
    // A size without memory has been reported; the others still run.
    if (r.outOfMemory || deviceFailed) return;
    char first[160];
    char second[160];
    FormatLimitLines(first, second, sizeof first, m, b0, r);
    EmitReportLine(file, first);
    EmitReportLine(file, second);
  });
  if (deviceFailed) {
    if (file != nullptr) std::fclose(file);
    return ExitDeviceFailed;
  }
  char kernels[320];
  FormatKernelsLine(kernels, sizeof kernels, *choice);
  EmitReportLine(file, kernels);
  if (file != nullptr) std::fclose(file);
  return ExitOk;
}
