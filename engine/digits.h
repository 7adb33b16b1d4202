// The digits of an array and arrays from digits: the final conversion of a test, the
// digits of a normalised number, a number set from its digits, one digit moved, and an
// array weighted again from its rounded digits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/plan_view.h"

// Finishes the last squaring into m signed digits (base b, least significant first,
// not yet reduced to 0 ... b-1); *err and errors->maxErr receive the chain's largest
// rounding error.
void ToDigits(const PlanView& view, ErrorFigures* errors, const double* array, int32_t b,
              int32_t* digits, float* err);

// The m digits of a normalised array (a number between operations), least significant
// first: element n unweighted and rounded, a_n from the real part, a_(n+M) from the
// imaginary part. Balanced, not reduced: ReduceDigits brings them to 0 ... b-1.
void ArrayDigits(const PlanView& view, const double* array, int32_t* digits);

// array <- the number of m balanced digits (as ArrayDigits gives them), weighted as a
// normalisation weights them; the spare elements zero.
void SetDigits(const PlanView& view, double* array, const int32_t* digits);

// Digit n (0 ... m-1; a_n with n < M in the real part of element n, a_(n+M) in the
// imaginary part of element n) of a normalised array gets amount added, the element
// unweighted, rounded and weighted again as a normalisation weights it: the array stays
// a valid state of another value, the fault a test injects to show that the product
// check, and only it, sees such a change.
void AddToDigit(const PlanView& view, double* array, uint32_t n, int32_t amount);
// The same on the element alone: z the two doubles of the element that holds digit n,
// found DigitElementOffset(view.layout, n) doubles into the array.
void AddToDigitOfElement(const PlanView& view, double* z, uint32_t n, int32_t amount);
size_t DigitElementOffset(Layout layout, uint32_t n);

// Rounds every digit of an array to its integer and weights it again as a
// normalisation does: a genuine array keeps its bits, and one whose digits were moved
// off their integers (within what CheckWorkArray lets pass) gets the state it names.
void ReweightDigits(const PlanView& view, double* array);
