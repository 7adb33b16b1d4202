// The start-up choices the front end makes once and hands down to the tests and their
// plans: the kernel set (PERVANEX_SIMD), the thread count (PERVANEX_THREADS), the
// checkpoint pause (PERVANEX_CHECKPOINT_TEST_DELAY_MS), the time between saves
// (PERVANEX_SAVE_SECONDS), the product check (PERVANEX_CHECK) and the faults injected
// into it (PERVANEX_FAULT).
#include "prp/engine_choice.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "engine/device.h"
#include "engine/kernels.h"
#include "engine/workers.h"
#include "platform/platform.h"
#include "platform/whole_number.h"

namespace {

// A line of a choice's message, formatted, to the caller's error stream.
void Say(Console& console, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Say(Console& console, const char* format, ...) {
  // A variable's value may be of any length: the line is as long as it needs.
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  console.Err(line);
}

}  // namespace

KernelSet ChooseKernelSet(Console& console) {
  const bool avx2 = CpuHasAvx2(), avx512 = CpuHasAvx512();
  const KernelSet best = avx512 ? KernelSet::Avx512 : avx2 ? KernelSet::Avx2 : KernelSet::Sse3;
  const char* forced = std::getenv("PERVANEX_SIMD");
  if (forced == nullptr || *forced == '\0') return best;
  if (std::strcmp(forced, "sse3") == 0) return KernelSet::Sse3;
  if (std::strcmp(forced, "avx2") == 0) {
    if (avx2) return KernelSet::Avx2;
    console.Err("PERVANEX_SIMD=avx2: this processor has no AVX2; the SSE3 kernels run.\n");
    return KernelSet::Sse3;
  }
  if (std::strcmp(forced, "avx512") == 0) {
    if (avx512) return KernelSet::Avx512;
    console.Err(
        "PERVANEX_SIMD=avx512: this processor has no AVX-512 (F, DQ, VL and BW, with the ZMM "
        "state enabled by the system); the SSE3 kernels run.\n");
    return KernelSet::Sse3;
  }
  Say(console, "PERVANEX_SIMD=%s is neither sse3, avx2 nor avx512; it is ignored.\n", forced);
  return best;
}

namespace {

uint32_t CheckpointPauseFromEnvironment(Console& console) {
  const char* text = std::getenv(kCheckpointPauseVariable);
  if (text == nullptr || *text == '\0') return 0;
  constexpr WholeNumberRules kRules{.after = AfterRule::Nothing,
                                    .highest = kMaxCheckpointPauseMs};
  const WholeNumber n = ReadWholeNumber(text, 0, kRules);
  if (n.outcome == WholeNumberOutcome::OutOfRange) {
    Say(console, "%s=%s is above %u; the pause is %u ms.\n", kCheckpointPauseVariable,
                 text, kMaxCheckpointPauseMs, kMaxCheckpointPauseMs);
    return kMaxCheckpointPauseMs;
  }
  if (n.outcome != WholeNumberOutcome::Number) {
    Say(console, "%s=%s is not a number of milliseconds; no pause.\n",
                 kCheckpointPauseVariable, text);
    return 0;
  }
  return static_cast<uint32_t>(n.value);
}

// PERVANEX_SAVE_SECONDS: the least time between two periodic saves, in seconds (0: a
// save at every point); unset or empty gives the default, anything else a message and
// the default.
uint32_t SaveSecondsFromEnvironment(Console& console) {
  const char* text = std::getenv(kSaveSecondsVariable);
  if (text == nullptr || *text == '\0') return kDefaultSaveSeconds;
  constexpr WholeNumberRules kRules{.after = AfterRule::Nothing,
                                    .highest = kMaxSaveSeconds};
  const WholeNumber n = ReadWholeNumber(text, 0, kRules);
  if (n.outcome != WholeNumberOutcome::Number) {
    Say(console, "%s=%s is not a number of seconds from 0 to %u; saves come every %u s.\n",
                 kSaveSecondsVariable, text, kMaxSaveSeconds, kDefaultSaveSeconds);
    return kDefaultSaveSeconds;
  }
  return static_cast<uint32_t>(n.value);
}

// PERVANEX_CHECK=0 turns the product check off (to measure its cost); 1 or unset keeps
// it on, anything else is refused with a message and keeps it on.
bool ProductCheckFromEnvironment(Console& console) {
  const char* text = std::getenv("PERVANEX_CHECK");
  if (text == nullptr || *text == '\0' || std::strcmp(text, "1") == 0) return true;
  if (std::strcmp(text, "0") == 0) return false;
  Say(console, "PERVANEX_CHECK=%s is neither 0 nor 1; the error check stays on.\n",
               text);
  return true;
}

// PERVANEX_FAULT: the faults a test injects (prp/fault_injection.h); a malformed plan
// is refused with a message and none is injected.
FaultPlan FaultsFromEnvironment(Console& console) {
  FaultPlan plan;
  const char* text = std::getenv("PERVANEX_FAULT");
  if (text == nullptr || *text == '\0') return plan;
  std::string why;
  if (ParseFaultPlan(text, &plan, &why) != FaultPlanParse::Parsed) {
    Say(console, "PERVANEX_FAULT=%s: %s; no fault is injected.\n", text, why.c_str());
  }
  return plan;
}

}  // namespace

EngineChoice ChooseEngine(KernelSet kernelSet, Console& console) {
  EngineChoice choice;
  choice.kernelSet = kernelSet;
  choice.checkpointPauseMs = CheckpointPauseFromEnvironment(console);
  choice.saveSeconds = SaveSecondsFromEnvironment(console);
  choice.productCheck = ProductCheckFromEnvironment(console);
  choice.faults = FaultsFromEnvironment(console);
  const char* text = std::getenv("PERVANEX_THREADS");
  if (text == nullptr || *text == '\0') return choice;
  // Digits only, 1 ... kMaxThreads; a longer number is refused like 65.
  constexpr WholeNumberRules kRules{.after = AfterRule::Nothing, .lowest = 1,
                                    .highest = kMaxThreads};
  const WholeNumber n = ReadWholeNumber(text, 0, kRules);
  if (n.outcome != WholeNumberOutcome::Number) {
    // Said when the first plan that could share work is made, as one thread runs then.
    char line[512];
    std::snprintf(line, sizeof line,
                  "PERVANEX_THREADS=%s is not a thread count from 1 to %u; one thread runs.\n",
                  text, kMaxThreads);
    choice.pendingNotice = line;
    return choice;
  }
  choice.threads = static_cast<uint32_t>(n.value);
  return choice;
}

namespace {

// The tests' faults of an opened device; a malformed hook is said and injects none.
DeviceFaults DeviceFaultsFromEnvironment(Console& console) {
  DeviceFaults faults;
  const char* text = std::getenv(kDeviceFaultVariable);
  if (text == nullptr || *text == '\0') return faults;
  const std::string hook = text;
  if (hook == "build") {
    faults.brokenBuild = true;
    return faults;
  }
  constexpr WholeNumberRules kRules{.after = AfterRule::Nothing, .lowest = 1};
  for (const auto& [prefix, value] : {std::pair{"launch:", &faults.failingLaunch},
                                      std::pair{"memory:", &faults.memoryLimit}}) {
    if (hook.rfind(prefix, 0) != 0) continue;
    const WholeNumber n = ReadWholeNumber(hook, std::strlen(prefix), kRules);
    if (n.outcome == WholeNumberOutcome::Number) {
      *value = n.value;
      return faults;
    }
  }
  Say(console, "%s=%s is neither build, launch:N nor memory:BYTES; no fault is injected.\n",
      kDeviceFaultVariable, text);
  return faults;
}

// "P:D" from text[at]: two whole numbers within 32 bits and nothing after them.
bool ReadPlace(const std::string& text, size_t at, uint32_t* platform, uint32_t* device) {
  constexpr WholeNumberRules kFirst{.after = AfterRule::Anything, .highest = UINT32_MAX};
  constexpr WholeNumberRules kSecond{.after = AfterRule::Nothing, .highest = UINT32_MAX};
  const WholeNumber p = ReadWholeNumber(text, at, kFirst);
  if (p.outcome != WholeNumberOutcome::Number || p.end >= text.size() || text[p.end] != ':') {
    return false;
  }
  const WholeNumber d = ReadWholeNumber(text, p.end + 1, kSecond);
  if (d.outcome != WholeNumberOutcome::Number) return false;
  *platform = static_cast<uint32_t>(p.value);
  *device = static_cast<uint32_t>(d.value);
  return true;
}

}  // namespace

DeviceChoice ChooseDevice(Console& console, std::shared_ptr<PlanDevice>* device) {
  *device = nullptr;
  const char* text = std::getenv(kDeviceVariable);
  if (text == nullptr || *text == '\0' || std::strcmp(text, "cpu") == 0) return DeviceChoice::Cpu;
  const std::string value = text;
  uint32_t platform = 0, index = 0;
  if (value == "opencl") {
    const DeviceListing listing = ListDevices();
    if (!listing.built) {
      Say(console, "%s=%s: this build has no OpenCL back end.  Nothing done.\n", kDeviceVariable,
          text);
      return DeviceChoice::Refused;
    }
    // The first GPU that can run the arithmetic, else the first device that can.
    const DeviceEntry* chosen = nullptr;
    for (const bool gpuOnly : {true, false}) {
      for (const DeviceEntry& d : listing.devices) {
        if (chosen == nullptr && d.doubles && (!gpuOnly || d.kind == DeviceKind::Gpu)) chosen = &d;
      }
    }
    if (chosen == nullptr) {
      const std::string why =
          listing.devices.empty()
              ? (listing.problem.empty() ? std::string("no OpenCL device") : listing.problem)
              : "no OpenCL device has double precision (cl_khr_fp64)";
      Say(console, "%s=%s: %s.  Nothing done.\n", kDeviceVariable, text, why.c_str());
      return DeviceChoice::Refused;
    }
    platform = chosen->platform;
    index = chosen->device;
  } else if (value.rfind("opencl:", 0) != 0 || !ReadPlace(value, 7, &platform, &index)) {
    Say(console,
        "%s=%s is neither cpu, opencl nor opencl:P:D (P, D as pervanex --devices lists "
        "them).  Nothing done.\n",
        kDeviceVariable, text);
    return DeviceChoice::Refused;
  }
  std::string why;
  switch (OpenDevice(platform, index, DeviceFaultsFromEnvironment(console), device, &why)) {
    case DeviceOpen::Opened: return DeviceChoice::Opened;
    case DeviceOpen::Failed:
      Say(console, "%s=%s: the device does not open: %s.  Nothing done.\n", kDeviceVariable,
          text, why.c_str());
      return DeviceChoice::Failed;
    case DeviceOpen::NotBuilt:
    case DeviceOpen::NoSuchDevice:
    case DeviceOpen::NoDoubles: break;
  }
  Say(console, "%s=%s: %s.  Nothing done.\n", kDeviceVariable, text, why.c_str());
  return DeviceChoice::Refused;
}
