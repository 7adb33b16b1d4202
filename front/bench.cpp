// The benchmark mode (-b, menu entry 1).
#include <cstdio>

#include "front/front.h"

void RunBench() { std::fputs("The benchmark (-b) is not built yet.\n", stderr); }
