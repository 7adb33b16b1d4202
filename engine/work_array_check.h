// Plausibility of a work array read from outside (a checkpoint), and the clean-ups a
// loaded array gets.
#pragma once

#include <cstdint>

#include "engine/layout.h"

// Why a work array cannot be a state of a test of b^m+1 in this layout; None when it
// can. Forged but plausible arrays pass.
enum class WorkArrayFault { None, NotFinite, TooLarge, NotIntegral, DigitOutOfRange, Zero };
WorkArrayFault CheckWorkArray(const double* array, int32_t b, Layout layout);
// Zeroes the four spare elements of every row, as a fresh array holds them.
void ClearSpareElements(double* array, Layout layout);
// False when an element of the array is NaN or infinite.
bool WorkArrayIsFinite(const double* array, Layout layout);
