// The state of a candidate in the search folder (search/candidate_state.h).
#include "search/candidate_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "prp/candidate.h"
#include "prp/prp.h"
#include "search/candidate_folder.h"

namespace {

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

}  // namespace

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

std::vector<SearchCandidate> PendingCandidates(const std::string& searchFolder,
                                               const SearchList& list, bool prove,
                                               uint32_t* done) {
  std::vector<SearchCandidate> pending;
  *done = 0;
  for (const SearchCandidate& c : list.candidates) {
    if (DoneForASearch(ReadCandidateStatus(searchFolder, c.b, c.m), prove)) {
      ++*done;
    } else {
      pending.push_back(c);
    }
  }
  return pending;
}
