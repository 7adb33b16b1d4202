// The start-up choices the front end hands down to the tests and their plans: the
// floating-point set-up, the kernel set (PERVANEX_SIMD) and the thread count
// (PERVANEX_THREADS), each made once.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "front/front.h"
#include "platform/platform.h"

int32_t SaveE02() {
  // Precision control to a 64-bit significand, rounding control to nearest.
  uint16_t cw = ReadX87ControlWord();
  cw = static_cast<uint16_t>((cw & 0xF0FF) | 0x300);
  WriteX87ControlWord(cw);
  return static_cast<int32_t>(ReadMxcsr() & 0x6000);
}

KernelSet ChooseKernelSet() {
  const bool avx2 = CpuHasAvx2();
  const char* forced = std::getenv("PERVANEX_SIMD");
  if (forced == nullptr || *forced == '\0') return avx2 ? KernelSet::Avx2 : KernelSet::Sse3;
  if (std::strcmp(forced, "sse3") == 0) return KernelSet::Sse3;
  if (std::strcmp(forced, "avx2") == 0) {
    if (avx2) return KernelSet::Avx2;
    std::fputs("PERVANEX_SIMD=avx2: this processor has no AVX2; the SSE3 kernels run.\n", stderr);
    return KernelSet::Sse3;
  }
  std::fprintf(stderr, "PERVANEX_SIMD=%s is neither sse3 nor avx2; it is ignored.\n", forced);
  return avx2 ? KernelSet::Avx2 : KernelSet::Sse3;
}

EngineChoice ChooseEngine(KernelSet kernelSet) {
  EngineChoice choice;
  choice.kernelSet = kernelSet;
  const char* text = std::getenv("PERVANEX_THREADS");
  if (text == nullptr || *text == '\0') return choice;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || v < 1 || v > long{kMaxThreads}) {
    // Said when the first plan that could share work is made, as one thread runs then.
    char line[512];
    std::snprintf(line, sizeof line,
                  "PERVANEX_THREADS=%s is not a thread count from 1 to %u; one thread runs.\n",
                  text, kMaxThreads);
    choice.pendingNotice = line;
    return choice;
  }
  choice.threads = static_cast<uint32_t>(v);
  return choice;
}
