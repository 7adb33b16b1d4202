// The list of a search (search/search_list.h).
#include "search/search_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "platform/whole_number.h"

namespace {

// The list runner's numbers: white space, then digits; no sign, 32 bits at most.
constexpr WholeNumberRules kListNumber{.spaceBefore = true, .highest = UINT32_MAX};

// Blank, or a comment: '#' first after blanks.
bool NoCandidateMeant(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n\v\f");
  return first == std::string::npos || text[first] == '#';
}

}  // namespace

std::string CandidateExpression(const SearchCandidate& c) {
  return std::to_string(c.b) + "^" + std::to_string(c.m) + "+1";
}

// Only a list read to its end comes back with opened set. A path stat cannot find, a directory or
// a failed open leaves all flags clear, other kinds set notFileOrPipe, and a failed read sets
// readError.
SearchList ReadSearchList(const std::string& path) {
  SearchList list;
  struct stat st;
  const auto fileOrPipe = [&st] { return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode); };
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return list;
  if (!fileOrPipe()) {
    list.notFileOrPipe = true;
    return list;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return list;
  // Checked again on what was opened: the name may have been replaced meanwhile.
  if (fstat(fd, &st) != 0 || !fileOrPipe()) {
    close(fd);
    list.notFileOrPipe = true;
    return list;
  }
  std::map<std::pair<int32_t, uint32_t>, int64_t> firstLine;
  int64_t number = 0;
  // Counts blank and comment lines too, so that a number is the line's place in the file.
  const auto take = [&](const std::string& line, bool tooLong) {
    ++number;
    const std::string at = "Line " + std::to_string(number) + " names no candidate: ";
    // Comes first because the bytes of an overlong line are already dropped: line is empty here
    // and would pass for a blank one.
    if (tooLong) {
      list.unreadLines.push_back(at + "it is longer than " + std::to_string(kListLineBytes) +
                                 " bytes");
      return;
    }
    if (line.find('\0') != std::string::npos) {
      list.unreadLines.push_back(at + "it holds a NUL byte");
      return;
    }
    if (NoCandidateMeant(line)) return;
    const WholeNumber b = ReadWholeNumber(line, 0, kListNumber);
    const WholeNumber m = b.outcome == WholeNumberOutcome::Number
                              ? ReadWholeNumber(line, b.end, kListNumber)
                              : WholeNumber{};
    // The reader lets numbers up to 2^32-1 through, so b is bounded here before it is cast to
    // int32_t: "3000000000 16" is refused, and so is "3 15" for its m.
    if (b.outcome != WholeNumberOutcome::Number || m.outcome != WholeNumberOutcome::Number ||
        b.value < 1 || b.value > INT32_MAX || m.value < 16) {
      list.unreadLines.push_back(at + line);
      return;
    }
    const SearchCandidate c{static_cast<int32_t>(b.value), static_cast<uint32_t>(m.value)};
    const auto [first, fresh] = firstLine.emplace(std::make_pair(c.b, c.m), number);
    if (!fresh) {
      char text[96];
      std::snprintf(text, sizeof text, "%d^%u+1 on line %lld (first on line %lld)", c.b, c.m,
                    static_cast<long long>(number), static_cast<long long>(first->second));
      list.repeats.push_back(text);
      return;
    }
    // Both vectors grow together, which keeps lines[k] the line of candidates[k].
    list.candidates.push_back(c);
    list.lines.push_back(number);
  };
  // Line by line, at most kListLineBytes of a line kept: the rest of a longer one is
  // read past.
  std::string line;
  bool tooLong = false;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) list.readError = errno;
    if (n <= 0) break;
    for (const char *p = buffer, *end = buffer + n; p < end;) {
      const char* cut = static_cast<const char*>(std::memchr(p, '\n', end - p));
      const char* stop = cut != nullptr ? cut : end;
      // line never holds more than kListLineBytes, so the subtraction cannot wrap. With 4000 bytes
      // held, 96 more still fit and 97 make the line too long.
      if (!tooLong && static_cast<size_t>(stop - p) > kListLineBytes - line.size()) {
        tooLong = true;
        line.clear();
      }
      if (!tooLong) line.append(p, stop);
      p = stop;
      if (cut == nullptr) continue;
      take(line, tooLong);
      line.clear();
      tooLong = false;
      ++p;
    }
  }
  close(fd);
  // A list cut short by an error is thrown away whole, so its first part cannot pass for the full
  // list.
  if (list.readError != 0) {
    const int error = list.readError;
    list = SearchList{};
    list.readError = error;
    return list;
  }
  // A last line without '\n' is still in hand here; a file that ends in '\n' leaves nothing and
  // adds no empty line.
  if (!line.empty() || tooLong) take(line, tooLong);
  list.opened = true;
  return list;
}

bool LoadSearchList(const std::string& path, SearchList* list) {
  *list = ReadSearchList(path);
  if (list->notFileOrPipe) {
    std::fprintf(stderr, "Cannot read the list '%s': it is not a regular file or a pipe.  "
                 "Nothing done.\n", path.c_str());
    return false;
  }
  if (list->readError != 0) {
    std::fprintf(stderr, "Cannot read the list '%s': %s.  Nothing done.\n", path.c_str(),
                 std::strerror(list->readError));
    return false;
  }
  // Tested last, because opened is also false in the two cases above and they would get this less
  // exact message.
  if (!list->opened) {
    std::fprintf(stderr, "Cannot open '%s'\n", path.c_str());
    return false;
  }
  for (const std::string& line : list->unreadLines) {
    std::fprintf(stderr, "%s: %s.  Skipped.\n", path.c_str(), line.c_str());
  }
  for (const std::string& repeat : list->repeats) {
    std::fprintf(stderr, "Listed again: %s.  Tested once.\n", repeat.c_str());
  }
  return true;
}
