// The batch list runner: works through a list file of candidates "b m", one per
// line, and keeps the count of lines consumed in "pervane.ini" so that a later run
// (with any list) skips them and the interrupted candidate resumes from its checkpoint.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "front/front.h"
#include "platform/regular_file.h"
#include "platform/whole_number.h"
#include "prp/prp.h"

namespace {

// One read of a list or resume line: at most 131 characters; a longer line is
// consumed by several reads, each counting as one line.
constexpr int kLineBytes = 132;
constexpr int kReadChars = kLineBytes - 1;
constexpr char kResumeFile[] = "pervane.ini";

// White space, then decimal digits. A sign makes no number (a minus would wrap it
// modulo 2^32 to another one), and a number beyond 32 bits is out of range, not wrapped.
constexpr WholeNumberRules kListNumber{.spaceBefore = true, .highest = UINT32_MAX};

// True when the read line starts with two numbers b, m that name a candidate worth
// passing on: 1 <= b <= 2^31-1 and m >= 16. cut: the line goes on past this read, so
// m must end before the read does (it may go on in the next one).
bool ScanCandidate(const char* line, bool cut, int32_t* b, uint32_t* m) {
  const WholeNumber bRead = ReadWholeNumber(line, 0, kListNumber);
  if (bRead.outcome != WholeNumberOutcome::Number) return false;
  const WholeNumber mRead = ReadWholeNumber(line, bRead.end, kListNumber);
  if (mRead.outcome != WholeNumberOutcome::Number) return false;
  if (cut && mRead.end >= static_cast<size_t>(kReadChars)) return false;
  if (bRead.value < 1 || bRead.value > INT32_MAX || mRead.value < 16) return false;
  *b = static_cast<int32_t>(bRead.value);
  *m = static_cast<uint32_t>(mRead.value);
  return true;
}

// One read of the list into line; false at its end. *endsLine: the read holds its
// line's end, so the next read starts a line. *cut: the line goes on past the read
// (a full read followed by neither a line end nor the list's end).
bool ReadListPiece(FILE* list, char (&line)[kLineBytes], bool* endsLine, bool* cut) {
  // Cleared first, so that a '\n' in the buffer is the read's own even after a '\0'
  // of the list.
  std::memset(line, 0, sizeof line);
  if (std::fgets(line, sizeof line, list) == nullptr) return false;
  *endsLine = std::memchr(line, '\n', kReadChars) != nullptr;
  *cut = false;
  if (!*endsLine) {
    const int next = std::getc(list);
    if (next != EOF) {
      std::ungetc(next, list);
      *cut = next != '\n';
    }
  }
  return true;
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

// Said once, at the first read of the line, on stderr and in the log; an unwritable
// log ends the run as a test's does (status 1, returned).
std::optional<int> ReportLongLine(const char* name, int64_t lineNumber) {
  const std::string text = FormatLine(
      "Line %lld of list file '%s' is longer than %d characters: only a candidate wholly "
      "within its first %d is tested.\n",
      static_cast<long long>(lineNumber), name, kReadChars, kReadChars);
  std::fputs(text.c_str(), stderr);
  if (!TryAppendResultLine(kLogFile, text.c_str()).written()) {
    return EndOnUnusableResultFile(kLogFile);
  }
  return std::nullopt;
}

// The resume count of the first line of "pervane.ini", or 0 without digits.
int32_t ReadResumeCount(FILE* file) {
  char line[kLineBytes];
  if (std::fgets(line, sizeof line, file) == nullptr) return 0;
  return ParseMenuInteger(line);
}

void ReportUnusableResumeFile() {
  std::fprintf(stderr,
               "Cannot read %s: it is not a regular file.  The list starts at its first "
               "line.\n",
               kResumeFile);
}

// The count in "pervane.ini"; false when there is none to read. Opened without
// blocking, since a FIFO would wait for a writer for ever; anything but a regular file
// is refused with a message and counts as absent.
bool ReadResumeFile(int32_t* count) {
  const RegularFile opened = OpenRegularFile(kResumeFile);
  struct stat st;
  // One that cannot be opened (a socket, a FIFO without read permission) is no resume
  // file either.
  if (opened.outcome == RegularOpen::NotRegular ||
      (opened.outcome == RegularOpen::OpenFailed && stat(kResumeFile, &st) == 0 &&
       !S_ISREG(st.st_mode))) {
    ReportUnusableResumeFile();
  }
  if (opened.outcome != RegularOpen::Opened) return false;
  FILE* file = fdopen(opened.fd, "r");
  if (file == nullptr) {
    close(opened.fd);
    return false;
  }
  *count = ReadResumeCount(file);
  std::fclose(file);
  return true;
}

// Replaces "pervane.ini" whole; a failure keeps the old count and is not reported.
void WriteResumeCount(int32_t count) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d\n", count);
  const StatePiece piece{text, static_cast<size_t>(n)};
  (void)ReplaceStateFile(kResumeFile, &piece, 1);
}

// Prints line and appends it to the log; an unwritable log ends the run as a test's
// does (status 1, returned).
std::optional<int> AnnounceList(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  if (!TryAppendResultLine(kLogFile, line.c_str()).written()) {
    return EndOnUnusableResultFile(kLogFile);
  }
  return std::nullopt;
}

}  // namespace

int RunListFile(const char* name, const std::tm& startTime, EngineChoice* choice) {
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
  TimeOfDay(startTime, timeOfDay);
  int32_t count = 0;
  const std::optional<int> unannounced =
      ReadResumeFile(&count)
          ? AnnounceList(FormatLine("Continue test of file '%s' at line %d - %.8s\n", name,
                                    count, timeOfDay))
          : AnnounceList(FormatLine("Start test of file '%s' - %.8s\n", name, timeOfDay));
  if (unannounced) {
    std::fclose(list);
    return *unannounced;
  }

  char line[kLineBytes];
  // Each read counts as one line of the count; only a read that starts a line of the
  // list can name a candidate, so the rest of an over-long line names none.
  bool endsLine = true;  // the read before ended its line (or there was none)
  bool cut = false;
  int64_t lineNumber = 0;  // of the list's lines, for the messages
  // Reads past the end of the list would do nothing, so the skip may stop there.
  for (int32_t i = 0; i < count; ++i) {
    const bool startsLine = endsLine;
    if (!ReadListPiece(list, line, &endsLine, &cut)) break;
    if (startsLine) ++lineNumber;
  }

  for (;;) {
    const bool startsLine = endsLine;
    if (!ReadListPiece(list, line, &endsLine, &cut)) break;
    if (startsLine) {
      ++lineNumber;
      std::optional<int> end = cut ? ReportLongLine(name, lineNumber) : std::nullopt;
      int32_t b = 0;
      uint32_t m = 0;
      if (!end && ScanCandidate(line, cut, &b, &m)) {
        end = ActOnOutcome(RunTest(b, m, nullptr, choice), true);
      }
      // A run that ends here reads this line again on the next run.
      if (end) {
        std::fclose(list);
        return *end;
      }
    }
    // Counted only after the test returned: a process ended inside it reads this
    // line again on the next run. The count cannot pass INT32_MAX.
    if (count < INT32_MAX) ++count;
    WriteResumeCount(count);
  }
  std::fclose(list);
  return ExitOk;
}
