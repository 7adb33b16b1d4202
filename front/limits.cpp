// The limit search mode (-l, menu entry 4).
#include <cstdio>

#include "front/front.h"

void RunLimits() { std::fputs("The limit search (-l) is not built yet.\n", stderr); }
