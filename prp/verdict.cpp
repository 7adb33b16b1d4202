// The tail of a test: the digits brought to 0 ... b-1 modulo b^m+1, the verdict,
// the residue, the two verdict lines for the console and the log, the probable-prime
// list, the removal of the checkpoint and the expected-residue check.
#include <gmp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/layout.h"
#include "platform/platform.h"
#include "prp/prp.h"

namespace {

bool AllDigitsEqual(const int32_t* digits, uint32_t m, int32_t value) {
  for (uint32_t i = 0; i < m; ++i) {
    if (digits[i] != value) return false;
  }
  return true;
}

// A line of name did not reach the disk: the test ends there, before anything more is
// shown or the checkpoint is removed, so that the next run writes the result.
TestResult LostLine(const char* name) {
  testInProgress = 0;
  return TestResult{.outcome = TestOutcome::ResultFileUnusable, .unusableFile = name};
}

}  // namespace

bool ReduceDigits(int32_t* digits, uint32_t m, int32_t b) {
  // The carry runs in 64 bits: carry plus digit stays far inside it for every
  // 32-bit base and digit.
  for (;;) {
    int64_t c = 0;
    for (uint32_t i = 0; i < m; ++i) {
      c += digits[i];
      int64_t r = c % b;
      if (r < 0) r += b;
      digits[i] = static_cast<int32_t>(r);
      c = (c - r) / b;
    }
    if (c == 0) return true;
    // b^m (carry 1 over zeros) and b^m - 1 - b^m (carry -1 over b-1 everywhere) are
    // both -1, which has no representation in 0 ... b^m-1: the carry would flip for ever.
    if ((c == 1 && AllDigitsEqual(digits, m, 0)) ||
        (c == -1 && AllDigitsEqual(digits, m, b - 1))) {
      for (uint32_t i = 0; i < m; ++i) digits[i] = b - 1;
      return false;
    }
    // The carry out of the top digit has weight b^m = -1: it re-enters at 0 negated.
    digits[0] = static_cast<int32_t>(digits[0] - c);
  }
}

bool IsOne(const int32_t* digits, uint32_t m) {
  if (digits[0] != 1) return false;
  for (uint32_t i = 1; i < m; ++i) {
    if (digits[i] != 0) return false;
  }
  return true;
}

void FormResidue(const int32_t* digits, uint32_t m, char residue[17]) {
  std::snprintf(residue, 17, "%02x%02x%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned>(digits[m - 8] & 0xff),
                static_cast<unsigned>(digits[m - 7] & 0xff),
                static_cast<unsigned>(digits[m - 6] & 0xff),
                static_cast<unsigned>(digits[m - 5] & 0xff),
                static_cast<unsigned>(digits[m - 4] & 0xff),
                static_cast<unsigned>(digits[m - 3] & 0xff),
                static_cast<unsigned>(digits[m - 2] & 0xff),
                static_cast<unsigned>(digits[m - 1] & 0xff));
}

double Lambda(int32_t b, uint32_t m) {
  const double k = static_cast<double>(IntLog2(m));
  return ((2.0 * std::log(static_cast<double>(b))) / std::log(2.0) + k) +
         (std::log(k) / std::log(2.0));
}

uint32_t DecimalLength(int32_t b, uint32_t m) {
  if (b <= 1) return 1;  // 0^m and 1^m: one digit, and no logarithm
  // m log10 b in long double is within 1e-8 of the truth for 32-bit b and m, so its
  // floor is exact unless it lies near an integer k, as for powers of ten: there GMP
  // decides whether b^m reaches 10^k.
  const long double d = static_cast<long double>(m) * std::log10(static_cast<long double>(b));
  const long double k = std::round(d);
  if (std::fabs(d - k) >= 1e-6L) return static_cast<uint32_t>(std::floor(d)) + 1;
  mpz_t power, tenPower;
  mpz_inits(power, tenPower, nullptr);
  mpz_ui_pow_ui(power, static_cast<unsigned long>(b), m);
  mpz_ui_pow_ui(tenPower, 10, static_cast<unsigned long>(k));
  const bool reaches = mpz_cmp(power, tenPower) >= 0;
  mpz_clears(power, tenPower, nullptr);
  return static_cast<uint32_t>(k) + (reaches ? 1 : 0);
}

Elapsed SplitElapsed(int32_t secs) {
  const int32_t minutesTotal = secs / 60;
  const int32_t seconds = secs - 60 * minutesTotal;
  const int32_t hours = minutesTotal / 60;
  const int32_t minutes = minutesTotal - 60 * hours;
  return {hours, minutes, seconds};
}

void TimeOfDay(const std::tm& t, char out[9]) {
  // Positions 11 ... 18 of the standard text form "Www Mmm dd hh:mm:ss yyyy\n",
  // which prints each field with "%.2d".
  std::snprintf(out, 9, "%.2d:%.2d:%.2d", t.tm_hour, t.tm_min, t.tm_sec);
}

// digits: the caller's m digits from ToDigits, reduced here in place; the caller
// releases them.
TestResult ReportVerdict(int32_t b, uint32_t m, int32_t* digits, float err, int64_t startTime,
                         const char* expected, Console& console, const RecordContext* record) {
  const bool notMinusOne = ReduceDigits(digits, m, b);
  if (notMinusOne && AllDigitsEqual(digits, m, 0)) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "\nThe test of %d^%u+1 ended in 0, which 2^k modulo b^m+1 never is: no "
                  "verdict.  The checkpoint is kept.\n",
                  b, m);
    console.Err(line);
    if (!TryAppendResultLine(kLogFile, line + 1).written()) return LostLine(kLogFile);
    testInProgress = 0;
    return TestResult{.outcome = TestOutcome::ImpossibleResult};
  }
  const bool probablePrime = notMinusOne && IsOne(digits, m);
  const uint32_t decimalLength = DecimalLength(b, m);
  const Elapsed elapsed = SplitElapsed(static_cast<int32_t>(NowSeconds() - startTime));
  const std::time_t now = static_cast<std::time_t>(NowSeconds());
  std::tm local{};
  localtime_r(&now, &local);
  char clockText[9];
  TimeOfDay(local, clockText);

  // The residue is formed for every result so that an expected one can be compared
  // even with a probable prime (whose digits give sixteen zeros).
  char residue[17];
  if (notMinusOne) {
    FormResidue(digits, m, residue);
  } else {
    std::snprintf(residue, sizeof residue, "%s", kMinusOneResidue);
  }

  char resultLine[160];
  if (probablePrime) {
    std::snprintf(resultLine, sizeof resultLine,
                  "\r%d^%u+1 is a probable prime.               ", b, m);
    char entry[48];
    std::snprintf(entry, sizeof entry, "%d^%u+1\n", b, m);
    if (!TryAppendResultLine(kVerifFile, entry).written()) return LostLine(kVerifFile);
  } else if (Lambda(b, m) < 53.0) {
    std::snprintf(resultLine, sizeof resultLine, "\r%d^%u+1 is composite. (RES=%s)", b, m,
                  residue);
  } else {
    std::snprintf(resultLine, sizeof resultLine,
                  "\r%d^%u+1 is a probable composite. (RES=%s)", b, m, residue);
  }
  char detailLine[160];
  std::snprintf(detailLine, sizeof detailLine,
                "  (%u digits) (err = %.4f) (time = %d:%02d:%02d) %.8s\n", decimalLength,
                static_cast<double>(err), elapsed.hours, elapsed.minutes, elapsed.seconds,
                clockText);

  console.Out(resultLine);
  console.Out("\n");
  console.Out(detailLine);
  char logLine[320];
  std::snprintf(logLine, sizeof logLine, "%s %s", resultLine + 1, detailLine);
  if (!TryAppendResultLine(kLogFile, logLine).written()) return LostLine(kLogFile);
  if (record != nullptr) {
    const int64_t now = NowSeconds();
    const ResultRecord line =
        MakeRecord(b, m, probablePrime ? RecordOutcome::Prime : RecordOutcome::Composite,
                   probablePrime ? nullptr : residue, err, now - startTime, *record, now);
    if (!AppendRecord(line).written()) return LostLine(kRecordFile);
  }

  // The checkpoint first: a check file left alone by a kill in between names no
  // checkpoint and is replaced by the next test's first save.
  std::remove(kCheckpointFile);
  std::remove(kCheckFile);

  TestResult result{.outcome = TestOutcome::Verdict, .probablePrime = probablePrime, .err = err};
  std::memcpy(result.residue, residue, sizeof residue);
  if (expected != nullptr && std::strcmp(expected, residue) != 0) {
    const std::string mismatch = std::string("Expected residue [") + expected +
                                 "] does not match actual residue [" + residue + "]\n";
    console.Out(mismatch);
    result.residueMatched = false;
  }
  testInProgress = 0;
  return result;
}
