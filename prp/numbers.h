// Numbers of a plan read as values. Balanced digits are not unique: two normalised
// numbers are the same when their digits reduced to 0 ... b-1 are equal.
#pragma once

#include <cstdint>

#include "engine/plan.h"

// The m digits of a normalised number of the plan reduced to 0 ... b-1 modulo b^m+1,
// least significant first. False for the value -1 (b^m), which has no such digits;
// they are all b-1 then, as ReduceDigits leaves them.
bool ReducedDigits(const Plan& plan, const Number& x, int32_t b, int32_t* digits);

// Reduced digits 0 ... b-1 brought to balanced ones, within b/2 (digit 0 within b/2 + 1
// when a carry leaves the top), as a plan sets a number from them without widening its
// products' round-off.
void BalanceDigits(int32_t* digits, uint32_t m, int32_t b);

// Whether normalised numbers x and y of the plan are the same modulo b^m+1; scratch:
// room for 2m digits.
bool SameNumber(const Plan& plan, const Number& x, const Number& y, int32_t b,
                int32_t* scratch);

// The Jacobi symbol (x / b^m+1) of a normalised number x of the plan
// (GMP's mpz_jacobi) in *symbol: 1, -1, or 0 when they share a factor. Every 2^k modulo
// b^m+1 gives 1 (b even and m >= 4: b^m+1 = 1 modulo 8, so 2 is a square's symbol); -1
// names a value no correct test reaches. OutOfMemory leaves *symbol untouched.
enum class JacobiOutcome { Computed, OutOfMemory };
JacobiOutcome JacobiSymbol(const Plan& plan, const Number& x, int32_t b, int* symbol);
// (a / b^m+1): every a^k has (a / b^m+1)^k.
int BaseJacobi(int32_t b, uint32_t m, uint32_t a);
