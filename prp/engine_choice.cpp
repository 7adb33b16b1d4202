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
