// Plausibility of a work array read from outside (a checkpoint), and the clean-ups a
// loaded array gets.
#pragma once

#include <cstdint>

#include "engine/layout.h"

// Why a work array cannot be a state of a test of b^m+1 in this layout; None when it
// can. Forged but plausible arrays pass.
enum class WorkArrayFault { None, NotFinite, TooLarge, NotIntegral, DigitOutOfRange, Zero };
WorkArrayFault CheckWorkArray(const double* array, int32_t b, Layout layout);
// The largest balanced digit a normalised array of b^m+1 in this layout may hold (its
// magnitude): digit, b/2 + 1, for every digit but 2 and M+2 (M = m/2, the elements:
// element 2 holds them); wrap for those two, which take what is left of the wrapped
// carry, many times b for small bases.
struct DigitBounds {
  long double digit;
  long double wrap;
};
DigitBounds NormalizedDigitBounds(int32_t b, Layout layout);
// Zeroes the four spare elements of every row, as a fresh array holds them.
void ClearSpareElements(double* array, Layout layout);
// False when an element of the array is NaN or infinite.
bool WorkArrayIsFinite(const double* array, Layout layout);
