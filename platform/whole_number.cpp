// The checked reader of decimal whole numbers (platform/whole_number.h).
#include "platform/whole_number.h"

#include <cctype>

namespace {

// std::isspace is undefined for negative values other than EOF, which a plain char above 127 can
// be.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The magnitude of v, also for INT64_MIN.
uint64_t Magnitude(int64_t v) {
  // Subtracting in unsigned arithmetic avoids signed overflow: INT64_MIN gives 2^63.
  return v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

}  // namespace

WholeNumber ReadWholeNumber(std::string_view text, size_t pos, const WholeNumberRules& rules) {
  WholeNumber r;
  r.begin = pos;
  r.end = pos;
  size_t i = pos;
  if (rules.spaceBefore) {
    while (i < text.size() && IsSpace(text[i])) ++i;
  }
  const size_t begin = i;
  bool negative = false;
  if (rules.sign && i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // begin and end still hold pos here, so a lone "-" or blanks without a digit count as nothing
  // consumed.
  if (i == text.size() || !IsDigit(text[i])) return r;

  // Saturates at 2^64-1 with overflow set, and stays there: any number of digits is safe.
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    // Tested before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 still fits
    // and gives 2^64-1, while a 6 overflows.
    if (magnitude > (UINT64_MAX - digit) / 10) {
      overflow = true;
      magnitude = UINT64_MAX;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }
  r.begin = begin;
  r.end = i;

  // Trailing text is judged before the range, so "999x" is TrailingText even where 999 is too
  // large.
  if (rules.after != AfterRule::Anything) {
    size_t j = i;
    if (rules.after == AfterRule::OnlySpace) {
      while (j < text.size() && IsSpace(text[j])) ++j;
    }
    if (j != text.size()) {
      r.outcome = WholeNumberOutcome::TrailingText;
      return r;
    }
  }

  if (magnitude == 0) negative = false;
  bool below = false;
  bool above = false;
  if (negative) {
    // A saturated magnitude exceeds every |lowest| <= 2^63.
    below = rules.lowest >= 0 || magnitude > Magnitude(rules.lowest);
  } else {
    // overflow is needed beside the comparison: a saturated magnitude equals a highest of
    // UINT64_MAX and would pass.
    above = overflow || magnitude > rules.highest;
    below = rules.lowest > 0 && magnitude < static_cast<uint64_t>(rules.lowest);
  }
  if (below || above) {
    if (rules.range == RangeRule::Report) {
      r.outcome = WholeNumberOutcome::OutOfRange;
      return r;
    }
    // In the range -5 ... 10, "-9" becomes -5 and "12" becomes 10; with lowest 3, "-9" becomes
    // plain 3.
    negative = below && rules.lowest < 0;
    magnitude = below ? Magnitude(rules.lowest) : rules.highest;
  }
  r.outcome = WholeNumberOutcome::Number;
  r.value = magnitude;
  r.negative = negative;
  return r;
}
