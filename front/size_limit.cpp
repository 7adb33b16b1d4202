// Size limits from the environment: PERVANEX_TEST_MAX_M, PERVANEX_RESIDUE_MAX_M,
// PERVANEX_BENCH_MAX_M and PERVANEX_LIMITS_MAX_M let a short run (a test, CI) leave
// out the sizes above a given m. Unset, every size runs.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "front/front.h"

uint32_t SizeLimitFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return kNoSizeLimit;
  uint64_t v = 0;
  const char* p = text;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > UINT32_MAX) break;
  }
  if (*p != '\0' || v > UINT32_MAX) {
    std::fprintf(stderr, "Ignoring %s = '%s': not a decimal number of 32 bits.\n", name, text);
    return kNoSizeLimit;
  }
  return static_cast<uint32_t>(v);
}
