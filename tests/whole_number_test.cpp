// The whole-number reader: a table of texts and rules with outcome, value and
// positions; agreement with the C library's strtoll and strtoull, which judge the
// same digits apart; and the rules of the environment variables read through it.
#include "platform/whole_number.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "prp/engine_choice.h"
#include "tests/support/text_console.h"

namespace {

using O = WholeNumberOutcome;

// The rules of the callers and a few more, each differing in one respect.
constexpr WholeNumberRules kDigits{};  // 0 ... 2^64-1, reported beyond
// Differs from kDigits only past 2^64-1: there the highest value comes back as a Number instead of
// OutOfRange.
constexpr WholeNumberRules kDigitsClamp{.range = RangeRule::Clamp};
constexpr WholeNumberRules kU32{.highest = UINT32_MAX};
constexpr WholeNumberRules kU32Clamp{.highest = UINT32_MAX, .range = RangeRule::Clamp};
constexpr WholeNumberRules kSpacedU32{.spaceBefore = true, .highest = UINT32_MAX};
// Clamps at both ends: 2147483648 reads as 2147483647, and -2147483649 as magnitude 2147483648
// with negative set.
constexpr WholeNumberRules kMenu{.spaceBefore = true, .sign = true, .lowest = INT32_MIN,
                                 .highest = INT32_MAX, .range = RangeRule::Clamp};
constexpr WholeNumberRules kS32{.sign = true, .lowest = INT32_MIN, .highest = INT32_MAX};
constexpr WholeNumberRules kS64{.sign = true, .lowest = INT64_MIN, .highest = INT64_MAX};
// Set up to accept what strtoll accepts in base 10, white space and sign included;
// ClampedAgreesWithStrtoll depends on these fields staying that way.
constexpr WholeNumberRules kS64Clamp{.spaceBefore = true, .sign = true, .lowest = INT64_MIN,
                                     .highest = INT64_MAX, .range = RangeRule::Clamp};
// The range starts at 1, so "0" is a number that is OutOfRange, not a missing number.
constexpr WholeNumberRules kThreads{.after = AfterRule::Nothing, .lowest = 1, .highest = 64};
// The sign has to be allowed for a negative text to reach the clamp at all: "-7" then becomes 1,
// with negative false. Without it the outcome would be NoNumber.
constexpr WholeNumberRules kThreadsClamp{.sign = true, .after = AfterRule::Nothing,
                                         .lowest = 1, .highest = 64,
                                         .range = RangeRule::Clamp};
// Even one blank after the digits gives TrailingText under this rule; kSpaceAfter is the variant
// that tolerates blanks.
constexpr WholeNumberRules kWholeU32{.after = AfterRule::Nothing, .highest = UINT32_MAX};
constexpr WholeNumberRules kWholeClamp{.after = AfterRule::Nothing, .highest = 60000,
                                       .range = RangeRule::Clamp};
constexpr WholeNumberRules kSpaceAfter{.after = AfterRule::OnlySpace};

// The magnitude of INT64_MIN, one more than int64_t can hold, hence the unsigned type before the
// shift.
constexpr uint64_t k2To63 = uint64_t{1} << 63;

// One row of the table: the call's input, then the expected result. Rows are filled by position,
// so a new field in the middle would shift the values after it.
struct ReadCase {
  const char* name;
  // A std::string and not a C string, because one row holds a zero byte that has to be part of the
  // text.
  std::string text;
  size_t pos;
  WholeNumberRules rules;
  O outcome;
  // A magnitude without sign: -2^31 is stored as 2147483648 with negative true.
  uint64_t value;  // compared for Number only
  // Describes the resulting value, not the character read: "-000" and "-7" clamped up to 1 both
  // expect false.
  bool negative;
  // Offsets from the start of text, not from pos, with end one past the last digit. The sign is
  // inside, white space before it is not: " \t-3x" gives 2 and 4. With NoNumber both equal pos,
  // even where space or a sign was looked at first.
  size_t begin, end;
};

TEST(WholeNumber, Table) {
  // Far more digits than 64 bits hold, so a running value that wrapped could fall back into range.
  // The reader must still step over the whole run, and end is expected at 200.
  const std::string nines(200, '9');
  // Rows are grouped by the rule they exercise. Where two rules fail together the row fixes the
  // order: "4294967296x" under kWholeU32 is both too large and followed by text, and TrailingText
  // wins. Clamping likewise does not rescue "99999x".
  const ReadCase kCases[] = {
      // digits, leading zeros, the start position
      {"zero", "0", 0, kDigits, O::Number, 0, false, 0, 1},
      {"leading zeros", "007", 0, kDigits, O::Number, 7, false, 0, 3},
      {"stops at a letter", "12abc", 0, kDigits, O::Number, 12, false, 0, 2},
      {"from a position", "x^12+1", 2, kDigits, O::Number, 12, false, 2, 4},
      {"empty", "", 0, kDigits, O::NoNumber, 0, false, 0, 0},
      {"no digit", "abc", 0, kDigits, O::NoNumber, 0, false, 0, 0},
      {"position at the end", "5", 1, kDigits, O::NoNumber, 0, false, 1, 1},
      // white space before
      {"every space character", " \t\n\v\f\r7", 0, kSpacedU32, O::Number, 7, false, 6, 7},
      {"space not allowed", " 7", 0, kDigits, O::NoNumber, 0, false, 0, 0},
      {"space only", "  \t", 0, kSpacedU32, O::NoNumber, 0, false, 0, 0},
      {"space from a position", "1^ 32", 2, kSpacedU32, O::Number, 32, false, 3, 5},
      // signs
      {"sign not allowed", "+5", 0, kU32, O::NoNumber, 0, false, 0, 0},
      {"minus not allowed", "-5", 0, kSpacedU32, O::NoNumber, 0, false, 0, 0},
      {"minus", "-5", 0, kS32, O::Number, 5, true, 0, 2},
      {"plus", "+5", 0, kS32, O::Number, 5, false, 0, 2},
      {"minus zero is zero", "-000", 0, kS32, O::Number, 0, false, 0, 4},
      {"sign then space", "- 3", 0, kMenu, O::NoNumber, 0, false, 0, 0},
      {"two signs", "+-3", 0, kMenu, O::NoNumber, 0, false, 0, 0},
      {"sign alone", "-", 0, kMenu, O::NoNumber, 0, false, 0, 0},
      {"space, sign", " \t-3x", 0, kMenu, O::Number, 3, true, 2, 4},
      {"space after the sign", "+ 3", 0, kS64Clamp, O::NoNumber, 0, false, 0, 0},
      // the 32-bit boundaries
      {"2^32-1", "4294967295", 0, kU32, O::Number, 4294967295u, false, 0, 10},
      {"2^32-1 with zeros", "0004294967295", 0, kU32, O::Number, 4294967295u, false, 0, 13},
      {"2^32", "4294967296", 0, kU32, O::OutOfRange, 0, false, 0, 10},
      {"2^32 with zeros", " 04294967296^", 0, kSpacedU32, O::OutOfRange, 0, false, 1, 12},
      {"2^32 clamped", "4294967296", 0, kU32Clamp, O::Number, 4294967295u, false, 0, 10},
      {"2^31-1", "2147483647", 0, kS32, O::Number, 2147483647u, false, 0, 10},
      {"2^31", "2147483648", 0, kS32, O::OutOfRange, 0, false, 0, 10},
      {"-2^31", "-2147483648", 0, kS32, O::Number, 2147483648u, true, 0, 11},
      {"-2^31-1", "-2147483649", 0, kS32, O::OutOfRange, 0, false, 0, 11},
      {"2^31 clamped", "2147483648", 0, kMenu, O::Number, 2147483647u, false, 0, 10},
      {"-2^31-1 clamped", "-2147483649", 0, kMenu, O::Number, 2147483648u, true, 0, 11},
      // the 64-bit boundaries; beyond 64 bits the digits saturate
      {"2^64-1", "18446744073709551615", 0, kDigits, O::Number, UINT64_MAX, false, 0, 20},
      {"2^64", "18446744073709551616", 0, kDigits, O::OutOfRange, 0, false, 0, 20},
      {"2^64 clamped", "18446744073709551616", 0, kDigitsClamp, O::Number, UINT64_MAX, false,
       0, 20},
      {"10 * (2^64-1)", "184467440737095516150", 0, kDigits, O::OutOfRange, 0, false, 0, 21},
      {"2^63-1", "9223372036854775807", 0, kS64, O::Number, k2To63 - 1, false, 0, 19},
      {"2^63", "9223372036854775808", 0, kS64, O::OutOfRange, 0, false, 0, 19},
      {"-2^63", "-9223372036854775808", 0, kS64, O::Number, k2To63, true, 0, 20},
      {"-2^63-1", "-9223372036854775809", 0, kS64, O::OutOfRange, 0, false, 0, 20},
      {"-(2^64) clamped", "-18446744073709551616", 0, kS64Clamp, O::Number, k2To63, true, 0,
       21},
      {"200 nines", nines, 0, kU32, O::OutOfRange, 0, false, 0, 200},
      {"200 nines clamped", nines, 0, kU32Clamp, O::Number, UINT32_MAX, false, 0, 200},
      {"minus 200 nines clamped", "-" + nines, 0, kMenu, O::Number, 2147483648u, true, 0, 201},
      // a range that does not start at 0
      {"below 1", "0", 0, kThreads, O::OutOfRange, 0, false, 0, 1},
      {"lowest", "1", 0, kThreads, O::Number, 1, false, 0, 1},
      {"highest", "064", 0, kThreads, O::Number, 64, false, 0, 3},
      {"above", "65", 0, kThreads, O::OutOfRange, 0, false, 0, 2},
      {"0 clamped up", "0", 0, kThreadsClamp, O::Number, 1, false, 0, 1},
      {"negative clamped up", "-7", 0, kThreadsClamp, O::Number, 1, false, 0, 2},
      {"above clamped", "+99", 0, kThreadsClamp, O::Number, 64, false, 0, 3},
      // what may follow
      {"nothing after", "12", 0, kWholeU32, O::Number, 12, false, 0, 2},
      {"text after", "12x", 0, kWholeU32, O::TrailingText, 0, false, 0, 2},
      {"space after", "12 ", 0, kWholeU32, O::TrailingText, 0, false, 0, 2},
      {"trailing text before range", "4294967296x", 0, kWholeU32, O::TrailingText, 0, false, 0,
       10},
      {"trailing text before clamping", "99999x", 0, kWholeClamp, O::TrailingText, 0, false, 0,
       5},
      {"clamped whole", "60001", 0, kWholeClamp, O::Number, 60000, false, 0, 5},
      {"no digit, nothing after", "x", 0, kWholeU32, O::NoNumber, 0, false, 0, 0},
      {"space allowed after", "12 \t\n", 0, kSpaceAfter, O::Number, 12, false, 0, 2},
      {"text after the space", "12 x", 0, kSpaceAfter, O::TrailingText, 0, false, 0, 2},
      {"a zero byte is text", std::string("12\0", 3), 0, kSpaceAfter, O::TrailingText, 0, false,
       0, 2},
  };
  for (const ReadCase& c : kCases) {
    // The cut at 40 characters keeps the 200-digit rows readable in a failure message; shorter
    // texts appear whole.
    SCOPED_TRACE(std::string(c.name) + ": [" + c.text.substr(0, 40) + "]");
    const WholeNumber n = ReadWholeNumber(c.text, c.pos, c.rules);
    EXPECT_EQ(n.outcome, c.outcome);
    if (c.outcome == O::Number) {
      EXPECT_EQ(n.value, c.value);
      EXPECT_EQ(n.negative, c.negative);
    }
    // Positions are checked for failures too: 2^32 under kU32 is OutOfRange, yet end must be 10,
    // just past its digits.
    EXPECT_EQ(n.begin, c.begin);
    EXPECT_EQ(n.end, c.end);
  }
}

// Texts around the 63- and 64-bit boundaries, with white space, zeros, the sign
// between them and the digits, and text after them, for the C library to judge.
std::vector<std::string> OracleTexts(const char* sign) {
  // The prefix goes before the sign, so zeros with a sign make a text such as "0-9", which reads
  // as 0 and ends at 1. With an empty sign they are plain leading zeros.
  const char* const kPrefixes[] = {"", " ", "\t\n", "0", "000000000000"};
  // 18446744073709551619 overflows 64 bits when its last digit is added, 18446744073709551620
  // already when multiplying by ten. 27670116110564327423 is 2^64 + 2^63-1, so arithmetic that
  // wrapped would see a valid 2^63-1. The last two entries supply no digits.
  const char* const kNumbers[] = {
      "0", "1", "9", "10", "4294967295", "4294967296", "9223372036854775806",
      "9223372036854775807", "9223372036854775808", "9223372036854775809",
      "18446744073709551614", "18446744073709551615", "18446744073709551616",
      "18446744073709551619", "18446744073709551620", "27670116110564327423",
      "99999999999999999999", "100000000000000000000", "999999999999999999999999999999",
      "", "x"};
  // Text that must stop the reading. After the empty number, " 5" becomes the number itself when
  // no sign precedes it, while "-" followed by " 5" is no number.
  const char* const kSuffixes[] = {"", "x", " 5", "^32+1"};
  std::vector<std::string> texts;
  for (const char* p : kPrefixes) {
    for (const char* n : kNumbers) {
      // Starting from a std::string makes each + a concatenation; two C strings cannot be added.
      for (const char* s : kSuffixes) texts.push_back(std::string(p) + sign + n + s);
    }
  }
  return texts;
}

// Clamped to the signed 64-bit range with space and sign before, the reader is strtoll.
TEST(WholeNumber, ClampedAgreesWithStrtoll) {
  for (const char* sign : {"", "+", "-"}) {
    for (const std::string& text : OracleTexts(sign)) {
      SCOPED_TRACE("[" + text + "]");
      char* end = nullptr;
      // Base 10 is given explicitly, as base 0 would take leading zeros for octal and "0x" for
      // hexadecimal.
      const long long want = std::strtoll(text.c_str(), &end, 10);
      const WholeNumber n = ReadWholeNumber(text, 0, kS64Clamp);
      // Without a conversion strtoll sets end back to the start of the text, even after skipping
      // white space. That matches the reader, whose end is then the start position, 0.
      const bool converted = end != text.c_str();
      // No OutOfRange is expected here: strtoll saturates at the ends of its range just as the
      // clamping rule does.
      EXPECT_EQ(n.outcome, converted ? O::Number : O::NoNumber);
      EXPECT_EQ(n.end, static_cast<size_t>(end - text.c_str()));
      if (converted) {
        // Negating INT64_MIN as a signed number would overflow, so the subtraction is unsigned,
        // modulo 2^64: for -5 it is 0 - (2^64-5) = 5, and for -2^63 it gives 2^63.
        const uint64_t magnitude =
            want < 0 ? uint64_t{0} - static_cast<uint64_t>(want) : static_cast<uint64_t>(want);
        EXPECT_EQ(n.value, magnitude);
        EXPECT_EQ(n.negative, want < 0);
      }
    }
  }
}

// Reporting beyond the unsigned 64-bit range, the reader is strtoull with its ERANGE.
TEST(WholeNumber, ReportedAgreesWithStrtoull) {
  // No sign is allowed and the texts are built without one, because strtoull accepts a minus and
  // returns the negated value modulo 2^64, which this reader does not imitate.
  constexpr WholeNumberRules kSpaced{.spaceBefore = true};
  for (const std::string& text : OracleTexts("")) {
    SCOPED_TRACE("[" + text + "]");
    // strtoull sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier text would be mistaken for this one's.
    errno = 0;
    char* end = nullptr;
    const unsigned long long want = std::strtoull(text.c_str(), &end, 10);
    const bool converted = end != text.c_str();
    const WholeNumber n = ReadWholeNumber(text, 0, kSpaced);
    EXPECT_EQ(n.outcome, !converted        ? O::NoNumber
                         : errno == ERANGE ? O::OutOfRange
                                           : O::Number);
    // Holds on overflow as well, since strtoull consumes the remaining digits before it reports
    // ERANGE.
    EXPECT_EQ(n.end, static_cast<size_t>(end - text.c_str()));
    // On ERANGE strtoull returns its maximum, whereas a reported OutOfRange carries no value to
    // compare.
    if (converted && errno != ERANGE) {
      EXPECT_EQ(n.value, want);
    }
  }
}

// ---- Callers read through it -----------------------------------------------------
// The menu, "pervane.ini", -q, list lines and the size limits are pinned by the
// tests of their modes; the thread count and the checkpoint pause are read here.

struct EnvironmentCase {
  const char* value;  // nullptr: unset
  // A refused text falls back to 1, so this alone cannot tell "1" from "0"; refused does.
  uint32_t threads;   // the thread count, when this is PERVANEX_THREADS
  // Applies to the thread variable alone; the pause test expects an empty notice for the same
  // texts.
  bool refused;       // the thread count refused (the pending notice)
  // Clamped at 60000, and 0 where the text is not a whole number.
  uint32_t pauseMs;   // the pause, when this is PERVANEX_CHECKPOINT_TEST_DELAY_MS
};

// The same texts go through both variables and can fare differently: "65" is refused as a thread
// count but is a pause of 65 ms, and "60001" is refused as the one and lowered to 60000 as the
// other. The empty string behaves as unset in both.
constexpr EnvironmentCase kEnvironmentCases[] = {
    {nullptr, 1, false, 0},
    {"", 1, false, 0},
    {"1", 1, false, 1},
    {"0", 1, true, 0},
    {"064", 64, false, 64},
    {"65", 1, true, 65},
    {"60000", 1, true, 60000},
    {"60001", 1, true, 60000},
    {"99999999999999999999", 1, true, 60000},
    {" 2", 1, true, 0},
    {"2 ", 1, true, 0},
    {"+2", 1, true, 0},
    {"-2", 1, true, 0},
    {"2x", 1, true, 0},
    {"two", 1, true, 0},
};

// Keeps unset and empty apart, which the table lists as separate rows.
void SetOrUnset(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    // The 1 asks for overwriting; with 0 the previous row's value would stay in place.
    setenv(name, value, 1);
  }
}

TEST(WholeNumberCallers, ThreadCount) {
  // A pause inherited from the caller's environment would break the check below that it stays 0.
  unsetenv(kCheckpointPauseVariable);
  for (const EnvironmentCase& c : kEnvironmentCases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    SetOrUnset("PERVANEX_THREADS", c.value);
    TextConsole console;
    // The environment has to be read anew on each call, or the rows after the first would see a
    // stale value.
    const EngineChoice choice = ChooseEngine(KernelSet::Sse3, console);
    EXPECT_EQ(choice.threads, c.threads);
    // The notice quotes the text as it was given. The row with a null value is not refused, so no
    // string is built from nullptr. The upper bound comes from kMaxThreads while the rows use 64
    // and 65 literally, so changing that constant means changing the rows.
    EXPECT_EQ(choice.pendingNotice,
              c.refused ? "PERVANEX_THREADS=" + std::string(c.value) +
                              " is not a thread count from 1 to " +
                              std::to_string(kMaxThreads) + "; one thread runs.\n"
                        : "");
    EXPECT_EQ(choice.checkpointPauseMs, 0u);
  }
  // The variable outlives the test within this process, so it is removed for the tests that
  // follow.
  unsetenv("PERVANEX_THREADS");
}

TEST(WholeNumberCallers, CheckpointPause) {
  unsetenv("PERVANEX_THREADS");
  for (const EnvironmentCase& c : kEnvironmentCases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    SetOrUnset(kCheckpointPauseVariable, c.value);
    TextConsole console;
    const EngineChoice choice = ChooseEngine(KernelSet::Sse3, console);
    EXPECT_EQ(choice.checkpointPauseMs, c.pauseMs);
    EXPECT_EQ(choice.threads, 1u);
    // Unlike a bad thread count, an unreadable or clamped pause leaves no notice.
    EXPECT_EQ(choice.pendingNotice, "");
  }
  unsetenv(kCheckpointPauseVariable);
}

}  // namespace
