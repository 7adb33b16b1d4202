// The one reader of decimal whole numbers in program input: the -q expression, list
// lines, menu answers, the "pervane.ini" count and the PERVANEX_* variables. Each
// caller names its rules; the reader never wraps a number around.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class WholeNumberOutcome {
  Number,        // a number within the range (or clamped into it)
  NoNumber,      // no digit where the number must be
  OutOfRange,    // digits outside the range, with RangeRule::Report
  TrailingText,  // a number followed by text the AfterRule refuses
};

// A number outside the caller's range: set to the nearer end of it, or reported.
enum class RangeRule { Clamp, Report };

// What may follow the digits.
enum class AfterRule {
  Anything,   // the caller reads on from WholeNumber::end
  Nothing,    // the text ends with the last digit
  OnlySpace,  // white space, or nothing
};

// White space is what std::isspace says of the character (as unsigned char).
struct WholeNumberRules {
  bool spaceBefore = false;  // white space may precede the sign or the first digit
  bool sign = false;         // one '+' or '-' may precede the digits; else it is no number
  AfterRule after = AfterRule::Anything;
  // The caller's range, lowest <= highest. Digits beyond 64 bits saturate: such a
  // number lies above every range, so it is clamped to highest (lowest when negative)
  // or reported, whatever its length.
  int64_t lowest = 0;
  uint64_t highest = UINT64_MAX;
  RangeRule range = RangeRule::Report;
};

// The number is -value when negative, else value; both are set for Number only
// (-0 is 0, not negative). begin: the sign or first digit; end: just after the last
// digit. With NoNumber both are the start position.
struct WholeNumber {
  WholeNumberOutcome outcome = WholeNumberOutcome::NoNumber;
  uint64_t value = 0;
  bool negative = false;
  size_t begin = 0;
  size_t end = 0;
};

// Reads the number that starts at text[pos] under rules. pos <= text.size().
WholeNumber ReadWholeNumber(std::string_view text, size_t pos, const WholeNumberRules& rules);
