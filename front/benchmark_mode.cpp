// The benchmark mode (-b, menu entry 1): for m = 2^8 ... 2^21 the time of one squaring
// with normalisation, at a base near the largest the engine handles at that size, then
// the kernel set and threads that ran them, on the console and in "pervane.bench".
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/layout.h"
#include "front/front.h"
#include "platform/platform.h"
#include "platform/stdio_console.h"
#include "prp/candidate.h"
#include "prp/prp.h"
#include "prp/result_record.h"

namespace {

constexpr char kBenchFile[] = "pervane.bench";

void ReportNoMemory(int32_t b, uint32_t m, const char* what) {
  std::fprintf(stderr, "Cannot bench %d^%u+1.  Out of memory for the %s.\n", b, m, what);
}

void ReportDeviceFailure(int32_t b, uint32_t m, const EngineChoice& choice, const std::string& why) {
  std::fprintf(stderr, "Cannot bench %d^%u+1.  The device %s failed: %s.\n", b, m,
               DeviceNameOf(choice).c_str(), why.c_str());
}

}  // namespace

void EmitReportLine(FILE* file, const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
  if (file != nullptr) {
    std::fputs(line, file);
    std::fflush(file);
  }
}

void FormatBenchLine(char* line, size_t size, int32_t b, uint32_t m, double t, float err,
                     uint32_t digits) {
  const double e = static_cast<double>(err);
  if (t >= 1.0) {
    std::snprintf(line, size, "%d^%u+1\tTime: %.03g s/mul.\tErr: %.4f\t%u digits\n", b, m, t,
                  e, digits);
  } else if (t >= 0.001) {
    std::snprintf(line, size, "%d^%u+1\tTime: %.03g ms/mul.\tErr: %.4f\t%u digits\n", b, m,
                  t * 1000.0, e, digits);
  } else {
    std::snprintf(line, size, "%d^%u+1\tTime: %.03g us/mul.\tErr: %.4f\t%u digits\n", b, m,
                  t * 1000000.0, e, digits);
  }
}

void FormatKernelsLine(char* line, size_t size, const EngineChoice& choice) {
  if (choice.device != nullptr) {
    std::snprintf(line, size, "Kernels: opencl, device %s\n", choice.device->tag().c_str());
    return;
  }
  std::snprintf(line, size, "Kernels: %s, %u thread%s\n", KernelSetName(choice.kernelSet),
                choice.threads, choice.threads == 1 ? "" : "s");
}

double BenchOne(int32_t b, uint32_t m, uint32_t count, float* err, EngineChoice* choice,
                std::string* deviceFailure) {
  std::unique_ptr<Plan> plan;
  Number x;
  // The single digit b-2 in place of a test's 2: the warm-up fills all m digits.
  StdioConsole console;
  std::string why;
  switch (StartPlan(m, static_cast<double>(b - 2), choice, console, &plan, &x, &why)) {
    case PlanStart::Started: break;
    case PlanStart::OutOfMemory: ReportNoMemory(b, m, "work array"); return -1.0;
    case PlanStart::DeviceFailed:
      ReportDeviceFailure(b, m, *choice, why);
      if (deviceFailure != nullptr) *deviceFailure = why;
      return -1.0;
  }
  // The test's loop, without its hooks.
  plan->Steps(x, b, ExponentBits::None(), IntLog2(m) + 1, 1);

  // Only the timed squarings lie between the two clock readings; every second step
  // also doubles, as a test's set bits do.
  const int64_t start = ElapsedMilliseconds();
  plan->Steps(x, b, ExponentBits::AlternatingFrom(count), count, 1);
  const int64_t end = ElapsedMilliseconds();
  const double secs = static_cast<double>(end - start) / 1000.0;

  // The final conversion adds its own error to the run's figure.
  plan->Square(x);
  int32_t* digits = static_cast<int32_t*>(AlignedAlloc(size_t{m} * sizeof(int32_t)));
  if (digits == nullptr) {
    x = Number{};
    plan.reset();
    ReportNoMemory(b, m, "result digits");
    return -1.0;
  }
  plan->ToDigits(x, b, digits, err);
  AlignedFree(digits);
  // A failed device's time and figure are of no squarings.
  if (!plan->deviceFailure().empty()) {
    ReportDeviceFailure(b, m, *choice, plan->deviceFailure());
    if (deviceFailure != nullptr) *deviceFailure = plan->deviceFailure();
    return -1.0;
  }
  return secs;
}

int RunBench(EngineChoice* choice) {
  FILE* file = std::fopen(kBenchFile, "w");
  EmitReportLine(file, "Generalized Fermat Number Bench\n");
  std::string deviceFailure;
  ForEachModeSize(kBenchMaxMVariable, [&](uint32_t, uint32_t m, uint32_t count) {
    // A failed device has been reported, and would fail every size after it.
    if (!deviceFailure.empty()) return;
    const int32_t b = BenchBase(m);
    float err = 0.0f;
    const double secs = BenchOne(b, m, count, &err, choice, &deviceFailure);
    // A size without memory has been reported; the others still run.
    if (secs < 0.0) return;
    char line[160];
    FormatBenchLine(line, sizeof line, b, m, secs / static_cast<double>(count), err,
                    DecimalLength(b, m));
    EmitReportLine(file, line);
  });
  if (!deviceFailure.empty()) {
    if (file != nullptr) std::fclose(file);
    return ExitDeviceFailed;
  }
  char kernels[320];
  FormatKernelsLine(kernels, sizeof kernels, *choice);
  EmitReportLine(file, kernels);
  if (file != nullptr) std::fclose(file);
  return ExitOk;
}
