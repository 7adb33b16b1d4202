// The search folder: the list read into distinct candidates, a subfolder per
// candidate, each candidate's state from its subfolder's files, and the summary.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "front/search.h"
#include "platform/whole_number.h"
#include "prp/candidate_rule.h"
#include "prp/prp.h"

namespace {

// The list runner's numbers: white space, then digits; no sign, 32 bits at most.
constexpr WholeNumberRules kListNumber{.spaceBefore = true, .highest = UINT32_MAX};

// The carriage return is in the set so that a blank line of a CRLF file still counts as blank; so
// does an empty text.
bool OnlySpace(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

// Whether a console stream of a subfolder is there: a test ran in it. Opened without
// blocking, so a FIFO under the name cannot hang the reader; anything but a regular
// file is said on stderr and counts as absent.
bool StreamThere(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  const bool known = fd >= 0 && fstat(fd, &st) == 0;
  // A socket cannot be opened at all, a FIFO without a writer opens: both are refused.
  if ((fd < 0 && errno == ENXIO) || (known && !S_ISREG(st.st_mode))) {
    std::fprintf(stderr, "Cannot read %s: it is not a regular file.\n", path.c_str());
  }
  if (fd >= 0) close(fd);
  return known && S_ISREG(st.st_mode);
}

// The records of a subfolder's record file; what cannot be read of it is said on
// stderr, naming the file.
std::vector<ResultRecord> ReadRecords(const std::string& path) {
  const RecordFile file = ReadRecordFile(path);
  switch (file.outcome) {
    case RecordFileOutcome::Missing: break;
    case RecordFileOutcome::NotRegular:
      std::fprintf(stderr, "Cannot read %s: it is not a regular file.  Its records are left "
                   "out.\n", path.c_str());
      break;
    case RecordFileOutcome::Unreadable:
      std::fprintf(stderr, "Cannot read %s: %s.  Its records are left out.\n", path.c_str(),
                   std::strerror(file.error));
      break;
    case RecordFileOutcome::Read:
      if (file.skippedBytes > 0) {
        std::fprintf(stderr, "%s is longer than %llu MiB: only its last %llu MiB are read.\n",
                     path.c_str(), static_cast<unsigned long long>(kMaxRecordFileBytes >> 20),
                     static_cast<unsigned long long>(kMaxRecordFileBytes >> 20));
      }
      break;
  }
  return file.records;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Hours are not wrapped into days: 3725 gives 1:02:05 and 360000 gives 100:00:00.
std::string Clock(int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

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
  const auto take = [&](const std::string& line, bool tooLong) {
    ++number;
    const std::string at = "Line " + std::to_string(number) + " names no candidate: ";
    if (tooLong) {
      list.unreadLines.push_back(at + "it is longer than " + std::to_string(kListLineBytes) +
                                 " bytes");
      return;
    }
    if (line.find('\0') != std::string::npos) {
      list.unreadLines.push_back(at + "it holds a NUL byte");
      return;
    }
    if (OnlySpace(line)) return;
    const WholeNumber b = ReadWholeNumber(line, 0, kListNumber);
    const WholeNumber m = b.outcome == WholeNumberOutcome::Number
                              ? ReadWholeNumber(line, b.end, kListNumber)
                              : WholeNumber{};
    if (b.outcome != WholeNumberOutcome::Number || m.outcome != WholeNumberOutcome::Number ||
        b.value < 1 || b.value > INT32_MAX || m.value < 16) {
      list.unreadLines.push_back(at + line);
      return;
    }
    const SearchCandidate c{static_cast<int32_t>(b.value), static_cast<uint32_t>(m.value),
                            number};
    const auto [first, fresh] = firstLine.emplace(std::make_pair(c.b, c.m), number);
    if (!fresh) {
      char text[96];
      std::snprintf(text, sizeof text, "%d^%u+1 on line %lld (first on line %lld)", c.b, c.m,
                    static_cast<long long>(number), static_cast<long long>(first->second));
      list.repeats.push_back(text);
      return;
    }
    list.candidates.push_back(c);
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
  if (list.readError != 0) {
    const int error = list.readError;
    list = SearchList{};
    list.readError = error;
    return list;
  }
  if (!line.empty() || tooLong) take(line, tooLong);
  list.opened = true;
  return list;
}

std::string CandidateFolderName(int32_t b, uint32_t m) {
  return std::to_string(b) + "_" + std::to_string(m);
}

// Inverse of CandidateFolderName, used to tell candidate folders from other entries. *b and *m may
// have been written even when it returns false, as for 007_16, which reads as 7 and 16 but formats
// back to 7_16.
bool ParseCandidateFolderName(const std::string& name, int32_t* b, uint32_t* m) {
  const size_t cut = name.find('_');
  if (cut == std::string::npos || cut == 0 || cut + 1 >= name.size()) return false;
  const WholeNumber bn = ReadWholeNumber(name, 0, WholeNumberRules{.highest = INT32_MAX});
  const WholeNumber mn = ReadWholeNumber(name, cut + 1, WholeNumberRules{.highest = UINT32_MAX});
  if (bn.outcome != WholeNumberOutcome::Number || bn.end != cut ||
      mn.outcome != WholeNumberOutcome::Number || mn.end != name.size()) {
    return false;
  }
  *b = static_cast<int32_t>(bn.value);
  *m = static_cast<uint32_t>(mn.value);
  return CandidateFolderName(*b, *m) == name;  // no leading zeros
}

CandidateStatus ReadCandidateStatus(const std::string& searchFolder, int32_t b, uint32_t m) {
  CandidateStatus status;
  const std::string dir = searchFolder + "/" + CandidateFolderName(b, m);
  struct stat st;
  if (lstat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    status.state = CandidateState::Unusable;
    return status;
  }
  bool stoppedRecord = false;
  for (ResultRecord& r : ReadRecords(dir + "/" + kRecordFile)) {
    // A record of another candidate is no one's result here.
    if (r.b != b || r.m != m) continue;
    if (IsFinalOutcome(r.outcome)) {
      status.state = CandidateState::Done;
      status.final = r;
    } else {
      stoppedRecord = true;
      // A later test of a check-failed candidate (a later search's) is under way.
      if (status.state == CandidateState::Done &&
          status.final.outcome == RecordOutcome::CheckFailed) {
        status.state = CandidateState::Untested;
      }
    }
    status.records.push_back(std::move(r));
  }
  if (status.state == CandidateState::Done) return status;
  if (stoppedRecord || IsFile(dir + "/" + kCheckpointFile) ||
      IsFile(dir + "/" + SetAsideName(b, m))) {
    status.state = CandidateState::Stopped;
    return status;
  }
  // A test ran here and left nothing: refused when the test's rule refuses the
  // candidate, whatever its messages say.
  if (StreamThere(dir + "/" + kCandidateErr)) {
    status.refusal = CandidateRefusal(b, m);
    if (!status.refusal.empty()) status.state = CandidateState::Refused;
  }
  return status;
}

SearchSummary SummarizeSearch(const std::string& searchFolder) {
  SearchSummary s;
  std::vector<std::pair<uint32_t, int32_t>> found;  // (m, b): sizes together
  if (DIR* dir = opendir(searchFolder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      int32_t b = 0;
      uint32_t m = 0;
      // Whatever takes a subfolder's name counts: one that is no folder as unusable.
      if (ParseCandidateFolderName(e->d_name, &b, &m)) found.push_back({m, b});
    }
    closedir(dir);
  }
  std::sort(found.begin(), found.end());
  std::string gathered;
  for (const auto& [m, b] : found) {
    const CandidateStatus c = ReadCandidateStatus(searchFolder, b, m);
    ++s.candidates;
    for (const ResultRecord& r : c.records) gathered += FormatRecord(r);
    switch (c.state) {
      case CandidateState::Untested: ++s.untested; continue;
      case CandidateState::Stopped: ++s.stopped; continue;
      case CandidateState::Refused: ++s.refused; continue;
      case CandidateState::Unusable: ++s.unusable; continue;
      case CandidateState::Done: break;
    }
    s.seconds += c.final.elapsedSeconds;
    switch (c.final.outcome) {
      case RecordOutcome::Prime:
        ++s.primes;
        s.primeTexts.push_back(std::to_string(b) + "^" + std::to_string(m) + "+1");
        break;
      case RecordOutcome::Composite: ++s.composites; break;
      case RecordOutcome::Guard: ++s.guard; break;
      case RecordOutcome::CheckFailed: ++s.checkFailed; break;
      case RecordOutcome::Stopped: break;
    }
  }
  const std::string target = searchFolder + "/" + kGatheredRecords;
  const StatePiece piece{gathered.data(), gathered.size()};
  s.gathered = ReplaceStateFile(target.c_str(), &piece, 1);
  return s;
}

std::string FormatSummary(const SearchSummary& s) {
  std::ostringstream out;
  const uint32_t tested = s.primes + s.composites + s.guard + s.checkFailed;
  out << "Candidates: " << s.candidates << "  tested: " << tested
      << "  probable primes: " << s.primes << "  composites: " << s.composites
      << "  stopped: " << s.stopped
      << "  failed: " << s.guard + s.checkFailed + s.refused + s.unusable
      << "  untested: " << s.untested << "\n";
  for (const std::string& p : s.primeTexts) out << "  " << p << " is a probable prime.\n";
  if (s.guard + s.checkFailed + s.refused + s.unusable != 0) {
    out << "Failed: " << s.guard << " stopped by the round-off guard, " << s.checkFailed
        << " by the error check, " << s.refused << " refused";
    if (s.unusable != 0) out << ", " << s.unusable << " whose folder is a file or a link";
    out << ".\n";
  }
  out << "Time of the tests: " << Clock(s.seconds) << "\n";
  return out.str();
}
