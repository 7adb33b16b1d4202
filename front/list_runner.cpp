// The batch list runner: works through a list file of candidates "b m", one per
// line, and keeps the count of lines consumed in "pervane.ini" so that a later run
// (with any list) skips them and the interrupted candidate resumes from its checkpoint.
#include <sys/stat.h>

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "front/front.h"
#include "prp/prp.h"

namespace {

// One read of a list or resume line: at most 131 characters; a longer line is
// consumed by several reads, each counting as one line.
constexpr int kLineBytes = 132;
constexpr char kResumeFile[] = "pervane.ini";

enum class Scan { Converted, NoNumber, OutOfRange };

// The standard formatted scan's "%u": white space, an optional sign, decimal digits;
// a minus sign negates modulo 2^32. A number beyond 32 bits, which that scan leaves
// undefined, is reported as OutOfRange instead of being wrapped to a small base.
Scan ScanUnsigned(const char** text, uint32_t* value) {
  const char* p = *text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (!std::isdigit(static_cast<unsigned char>(*p))) return Scan::NoNumber;
  uint64_t v = 0;
  bool fits = true;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > UINT32_MAX) {
      fits = false;
      v = uint64_t{UINT32_MAX} + 1;  // saturated: any number of digits is safe
    }
  }
  *text = p;
  if (!fits) return Scan::OutOfRange;
  *value = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  return Scan::Converted;
}

// True when line starts with two numbers b, m that name a candidate worth passing
// on: 1 <= b <= 2^31-1 and m >= 16.
bool ScanCandidate(const char* line, int32_t* b, uint32_t* m) {
  uint32_t bValue = 0;
  uint32_t mValue = 0;
  if (ScanUnsigned(&line, &bValue) != Scan::Converted) return false;
  if (ScanUnsigned(&line, &mValue) != Scan::Converted) return false;
  if (bValue < 1 || bValue > INT32_MAX || mValue < 16) return false;
  *b = static_cast<int32_t>(bValue);
  *m = mValue;
  return true;
}

// The resume count of the first line of "pervane.ini", or 0 without digits.
int32_t ReadResumeCount(FILE* file) {
  char line[kLineBytes];
  if (std::fgets(line, sizeof line, file) == nullptr) return 0;
  return ParseMenuInteger(line);
}

// Replaces "pervane.ini" whole; a failure keeps the old count and is not reported.
void WriteResumeCount(int32_t count) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d\n", count);
  const StatePiece piece{text, static_cast<size_t>(n)};
  (void)ReplaceStateFile(kResumeFile, &piece, 1);
}

// Prints line and appends it to the log; an unwritable log ends the process.
void AnnounceList(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  AppendResultLine(kLogFile, line.c_str());
}

// The formatted text as a string, however long the list file name is.
std::string FormatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out(n < 0 ? 0 : static_cast<size_t>(n) + 1, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size(), format, again);
  va_end(again);
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

}  // namespace

int RunListFile(const char* name) {
  FILE* list = std::fopen(name, "r");
  // A directory opens for reading but yields no line: it is no list either.
  struct stat st;
  if (list != nullptr && fstat(fileno(list), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(list);
    list = nullptr;
  }
  if (list == nullptr) {
    std::fprintf(stderr, "Cannot open '%s'\n", name);
    return ExitFileUnusable;
  }

  char timeOfDay[9];
  TimeOfDay(programStartTime, timeOfDay);
  int32_t count = 0;
  if (FILE* resume = std::fopen(kResumeFile, "r"); resume != nullptr) {
    count = ReadResumeCount(resume);
    std::fclose(resume);
    AnnounceList(FormatLine("Continue test of file '%s' at line %d - %.8s\n", name, count,
                            timeOfDay));
  } else {
    AnnounceList(FormatLine("Start test of file '%s' - %.8s\n", name, timeOfDay));
  }

  char line[kLineBytes];
  // Reads past the end of the list would do nothing, so the skip may stop there.
  for (int32_t i = 0; i < count; ++i) {
    if (std::fgets(line, sizeof line, list) == nullptr) break;
  }

  while (std::fgets(line, sizeof line, list) != nullptr) {
    int32_t b = 0;
    uint32_t m = 0;
    if (ScanCandidate(line, &b, &m)) TestGfn(b, m, nullptr);
    // Counted only after the test returned: a process ended inside it reads this
    // line again on the next run. The count cannot pass INT32_MAX.
    if (count < INT32_MAX) ++count;
    WriteResumeCount(count);
  }
  std::fclose(list);
  return ExitOk;
}
