// Placeholder until the checkpoint file is built: every test starts afresh.
#include "prp/prp.h"

void SaveCheckpoint(int32_t, uint32_t, uint32_t, const double*, int64_t) {}

int LoadCheckpoint(int32_t, uint32_t, double*, int64_t*, uint32_t*, FILE* file) {
  std::fclose(file);
  return 0;
}
