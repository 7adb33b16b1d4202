// Size caps from the environment: PERVANEX_TEST_MAX_M, PERVANEX_RESIDUE_MAX_M,
// PERVANEX_BENCH_MAX_M and PERVANEX_LIMITS_MAX_M let a short run (a test, CI) leave
// out the sizes above a given m. Unset, every size runs. The loop of -b and -l over
// their sizes within a cap.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "front/front.h"
#include "platform/whole_number.h"

uint32_t SizeCapFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return kNoSizeCap;
  // Digits only: no white space, no sign, nothing after them.
  constexpr WholeNumberRules kRules{.after = AfterRule::Nothing, .highest = UINT32_MAX};
  const WholeNumber n = ReadWholeNumber(text, 0, kRules);
  if (n.outcome != WholeNumberOutcome::Number) {
    std::fprintf(stderr, "Ignoring %s = '%s': not a decimal number of 32 bits.\n", name, text);
    return kNoSizeCap;
  }
  return static_cast<uint32_t>(n.value);
}

void ForEachModeSize(const char* capVariable,
                     const std::function<void(uint32_t i, uint32_t m, uint32_t count)>& size) {
  const uint32_t cap = SizeCapFromEnvironment(capVariable);
  for (uint32_t i = 0; i < kModeSizes; ++i) {
    const uint32_t m = ModeExponent(i);
    if (m > cap) {
      std::fprintf(stderr, "Skipping m = %u: above %s = %u.\n", m, capVariable, cap);
      continue;
    }
    size(i, m, ModeCount(i));
  }
}
