// Placeholder until the two-pass layout is built; callers refuse m above 4096.
#include <cstdlib>

#include "engine/engine.h"

void BuildRowTwiddles(uint32_t, uint32_t) { std::abort(); }
void BuildColumnSineTable(uint32_t) { std::abort(); }
void SquareTwoPass(double*, uint32_t, uint32_t, const double*) { std::abort(); }
