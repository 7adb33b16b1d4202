// One digit of a normalised array moved by a whole amount, the array staying a valid
// state of another value: the fault a test injects to show that the product check,
// and only it, sees such a change.
#pragma once

#include <cstdint>

#include "engine/engine.h"

// Digit n (0 ... m-1; a_n with n < M in the real part of element n, a_(n+M) in the
// imaginary part of element n) of a normalised array gets amount added, the element
// unweighted, rounded and weighted again as a normalisation weights it.
void AddToDigit(const PlanView& view, double* array, uint32_t n, int32_t amount);

// array <- the number of m balanced digits (as ArrayDigits gives them), weighted as a
// normalisation weights them; the spare elements zero.
void SetDigits(const PlanView& view, double* array, const int32_t* digits);
