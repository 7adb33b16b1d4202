// The list of a search: the list file's candidates, distinct and in list order, and
// what it holds besides them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SearchCandidate {
  int32_t b = 0;
  uint32_t m = 0;
};
// "b^m+1".
std::string CandidateExpression(const SearchCandidate& c);

struct SearchList {
  bool opened = false;
  // Not opened: the path names something other than a regular file or a pipe (a
  // device would never end), or the list could not be read to its end (errno).
  bool notFileOrPipe = false;
  int readError = 0;
  std::vector<SearchCandidate> candidates;
  std::vector<int64_t> lines;  // of candidates[k]: its line, the first is 1
  // Lines that name no candidate ("Line <n> names no candidate: <text>"), and
  // candidates listed again.
  std::vector<std::string> unreadLines;
  std::vector<std::string> repeats;
};
// The list format of the list runner: "b m" at the start of a line, anything after
// it ignored (a trailing "# ..." comment, say), numbers without a sign; b in 1 ...
// 2^31-1 and m >= 16, as the list runner passes on (the test refuses what it cannot
// test). Empty lines and comment lines ('#' first after blanks) are skipped silently; a
// line with a NUL byte or longer than kListLineBytes names no candidate (only its first
// kListLineBytes bytes are kept while it is read).
inline constexpr size_t kListLineBytes = 4096;
SearchList ReadSearchList(const std::string& path);
// The same, with what the list holds besides candidates said on stderr; false, after a
// message, when it cannot be read.
bool LoadSearchList(const std::string& path, SearchList* list);
