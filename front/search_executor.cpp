// The commands of a search: the local executor (--search), which keeps N tests running
// at once, each the program itself in a candidate's subfolder; the task list of a
// Slurm array (--search-tasks); and the summary (--summary).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "front/front.h"
#include "front/search.h"
#include "platform/platform.h"
#include "platform/whole_number.h"
#include "prp/prp.h"

namespace {

// Filled by ParseSearchOptions; a jobs of 0 lasts only until RunLocalSearch replaces it with a
// count of at least 1.
struct SearchOptions {
  std::string list;
  std::string folder;
  uint32_t jobs = 0;  // 0: one per core over threads
  uint32_t threads = 1;
};

void PrintSearchUsage() {
  std::fputs("Usage:\n", stderr);
  PrintSearchUsage(stderr);
}

// Takes the text only if the number spans all of it, so trailing characters and 0 are refused;
// *value is left as it was on failure, which keeps the caller's default.
bool ReadCount(const char* text, uint32_t highest, uint32_t* value) {
  const WholeNumber n = ReadWholeNumber(text, 0, WholeNumberRules{.highest = highest});
  if (n.outcome != WholeNumberOutcome::Number || n.end != std::strlen(text) || n.value == 0) {
    return false;
  }
  *value = static_cast<uint32_t>(n.value);
  return true;
}

// argv[2], argv[3], then the options; false after a message on stderr.
bool ParseSearchOptions(int argc, char** argv, bool withOptions, SearchOptions* o) {
  if (argc < 4) {
    PrintSearchUsage();
    return false;
  }
  o->list = argv[2];
  o->folder = argv[3];
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    const bool jobs = option == "-j" || option == "--jobs";
    // An option that stands last, without its value, ends here too, so argv[i + 1] below always
    // exists.
    if (!withOptions || (!jobs && option != "--threads") || i + 1 >= argc) {
      std::fprintf(stderr, "Unknown option '%s'.\n", argv[i]);
      PrintSearchUsage();
      return false;
    }
    uint32_t* target = jobs ? &o->jobs : &o->threads;
    if (!ReadCount(argv[i + 1], jobs ? 4096 : kMaxThreads, target)) {
      std::fprintf(stderr, "%s needs a whole number from 1 to %u, not '%s'.\n", argv[i],
                   jobs ? 4096 : kMaxThreads, argv[i + 1]);
      return false;
    }
    // Steps over the value just read; the loop's own increment steps over the option.
    ++i;
  }
  return true;
}

// The search folder made (one level) and locked for this process; false after a
// message on stderr. The lock keeps a second executor out; the tests' own locks keep
// any other process out of a candidate's subfolder.
bool TakeSearchFolder(const std::string& folder, bool lock) {
  // An existing name is no error, so that a search can be resumed; as that name may belong to a
  // plain file, the stat below must still prove it a folder.
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "Cannot make the search folder '%s': %s.  Nothing done.\n",
                 folder.c_str(), std::strerror(errno));
    return false;
  }
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "The search folder '%s' is not a folder.  Nothing done.\n",
                 folder.c_str());
    return false;
  }
  // Making entries in a folder takes both the write and the search permission.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    std::fprintf(stderr, "Cannot write in the search folder '%s': %s.  Nothing done.\n",
                 folder.c_str(), std::strerror(errno));
    return false;
  }
  if (!lock) return true;
  const std::string name = folder + "/" + kLockFile;
  const FolderLock taken = LockFolder(name.c_str());
  if (taken.outcome == FolderLockOutcome::Taken) return true;
  if (taken.outcome == FolderLockOutcome::Held) {
    std::fprintf(stderr, "Another search works in '%s'.  Nothing done.\n", folder.c_str());
  } else {
    std::fprintf(stderr, "Cannot lock the search folder '%s'.  Nothing done.\n",
                 folder.c_str());
  }
  return false;
}

// The list, with what it holds besides candidates said on stderr; false when it
// cannot be read.
bool LoadList(const std::string& path, SearchList* list) {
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

enum class CandidateFolder { Made, NotMade, NotAFolder };

// The candidate's subfolder made, or there already; a link or anything else in its place
// is not followed (a message on stderr).
CandidateFolder MakeCandidateFolder(const std::string& folder, const SearchCandidate& c) {
  const std::string dir = folder + "/" + CandidateFolderName(c.b, c.m);
  struct stat st;
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "Cannot make the folder '%s' of %d^%u+1: %s.\n", dir.c_str(), c.b,
                 c.m, std::strerror(errno));
    return CandidateFolder::NotMade;
  }
  if (lstat(dir.c_str(), &st) != 0) {
    std::fprintf(stderr, "Cannot use the folder '%s' of %d^%u+1: %s.\n", dir.c_str(), c.b,
                 c.m, std::strerror(errno));
    return CandidateFolder::NotMade;
  }
  if (S_ISLNK(st.st_mode)) {
    std::fprintf(stderr, "'%s' of %d^%u+1 is a symbolic link, not a folder: it is not "
                 "followed.  Not tested.\n", dir.c_str(), c.b, c.m);
    return CandidateFolder::NotAFolder;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "'%s' of %d^%u+1 is not a folder.  Not tested.\n", dir.c_str(), c.b,
                 c.m);
    return CandidateFolder::NotAFolder;
  }
  return CandidateFolder::Made;
}

// The first of the subfolder's record file and console streams that is there but not a
// regular file (a FIFO would stall the test's start, a device would swallow its
// record), or "" when there is none.
std::string UnusableFileIn(const std::string& dir) {
  for (const char* name : {kRecordFile, kCandidateOut, kCandidateErr}) {
    struct stat st;
    const std::string path = dir + "/" + name;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return path;
  }
  return "";
}

std::string Expression(const SearchCandidate& c) {
  return std::to_string(c.b) + "^" + std::to_string(c.m) + "+1";
}

std::string ProgramPath() {
  char path[4096];
  return OwnProgramFile(path, sizeof path) ? path : "";
}

// The stop signals of a search: every one asks for a stop, which the executor hands
// on to its tests.
bool SearchInterruptHandler(int) {
  // Does no more than set the flag; Executor::Run polls it and does the printing and the
  // signalling outside the handler.
  stopRequested = 1;
  return true;
}

double Now() { return static_cast<double>(ElapsedMilliseconds()) / 1000.0; }

std::string Clock(double seconds) {
  const long long s = static_cast<long long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

// Three tests in a row whose error check failed tell of a fault that stays (the
// hardware, most often): the search stops rather than fail every candidate after them.
constexpr uint32_t kCheckFailuresToStop = 3;
// How long a candidate whose folder another process works in waits between probes.
constexpr double kBusyRetrySeconds = 1.0;

class Executor {
 public:
  Executor(const SearchOptions& o, std::string program)
      : o_(o), program_(std::move(program)), terminal_(isatty(STDOUT_FILENO) == 1) {}

  // Runs the pending candidates; the count of those that ended with a final record.
  void Run(const std::vector<SearchCandidate>& pending, uint32_t alreadyDone) {
    total_ = alreadyDone + static_cast<uint32_t>(pending.size());
    done_ = alreadyDone;
    queue_.assign(pending.begin(), pending.end());
    start_ = Now();
    bool forwarded = false;
    for (;;) {
      SearchCandidate c;
      while (!Stopping() && running_.size() < o_.jobs && NextCandidate(&c)) Spawn(c);
      if (running_.empty() && (Stopping() || (queue_.empty() && waiting_.empty()))) break;
      ChildEnd end;
      if (ReapEndedChild(&end)) {
        Ended(end);
        continue;
      }
      if (Stopping() && !forwarded) {
        forwarded = true;
        Event("Stopping: " + std::to_string(running_.size()) +
              " running tests write their checkpoints.");
        for (const auto& entry : running_) AskChildToStop(entry.first);
      }
      Draw();
      SleepMilliseconds(100);
    }
    ClearLine();
    if (Stopping()) {
      std::printf("Stopped: %u tests wrote their checkpoints; the same command goes on from "
                  "them.\n",
                  stoppedNow_);
    }
  }

  uint32_t failed() const { return failed_; }
  uint32_t refused() const { return refused_; }
  // The search stopped after kCheckFailuresToStop failed error checks in a row.
  bool checkFailuresStopped() const { return checkFailuresStopped_; }

 private:
  struct Busy {
    SearchCandidate c;
    size_t recordsBefore;  // its subfolder's records when the test started
  };
  struct Waiting {
    SearchCandidate c;
    size_t recordsBefore;  // its subfolder's records when it began to wait
    double probeAt;
  };

  bool Stopping() const { return stopRequested != 0 || checkFailuresStopped_; }

  std::string FolderOf(const SearchCandidate& c) const {
    return o_.folder + "/" + CandidateFolderName(c.b, c.m);
  }

  // The next candidate to start: a waiting one whose folder is free now, else the next
  // of the list whose folder is free; a busy folder sends its candidate to wait. A
  // waiting one that the other process brought to a final record is done, not tested
  // again.
  bool NextCandidate(SearchCandidate* next) {
    const double now = Now();
    for (size_t i = 0; i < waiting_.size();) {
      Waiting& w = waiting_[i];
      if (w.probeAt > now || FolderBusy(w.c)) {
        if (w.probeAt <= now) w.probeAt = now + kBusyRetrySeconds;
        ++i;
        continue;
      }
      const Waiting freed = w;
      waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
      const CandidateStatus s = ReadCandidateStatus(o_.folder, freed.c.b, freed.c.m);
      if (s.state == CandidateState::Done && FinalSince(s, freed.recordsBefore)) {
        Finished(freed.c, s, false);
        continue;
      }
      *next = freed.c;
      return true;
    }
    while (!queue_.empty()) {
      const SearchCandidate c = queue_.front();
      queue_.pop_front();
      if (!FolderBusy(c)) {
        *next = c;
        return true;
      }
      Wait(c);
    }
    return false;
  }

  bool FolderBusy(const SearchCandidate& c) const {
    return FolderLockHeld((FolderOf(c) + "/" + kLockFile).c_str());
  }

  // Another process tests the candidate now (a "-q" of its own, one left by an earlier
  // run, a Slurm task): it is probed again later, never tested twice at once, and the
  // other candidates go on meanwhile.
  void Wait(const SearchCandidate& c) {
    if (saidBusy_.insert({c.b, c.m}).second) {
      Event(Expression(c) + ": another process works in its folder; tested once it is free.");
    }
    const size_t records = ReadCandidateStatus(o_.folder, c.b, c.m).records.size();
    waiting_.push_back({c, records, Now() + kBusyRetrySeconds});
  }

  void Spawn(const SearchCandidate& c) {
    const CandidateFolder folder = MakeCandidateFolder(o_.folder, c);
    if (folder != CandidateFolder::Made) {
      ++failed_;
      Event(Expression(c) + (folder == CandidateFolder::NotMade
                                 ? ": cannot make its folder; not tested."
                                 : ": its folder is a file or a link; not tested."));
      return;
    }
    const std::string dir = FolderOf(c);
    const std::string expr = Expression(c);
    if (const std::string unusable = UnusableFileIn(dir); !unusable.empty()) {
      ++failed_;
      Event(expr + ": " + unusable + " is not a regular file; not tested.");
      return;
    }
    const std::string threads = "PERVANEX_THREADS=" + std::to_string(o_.threads);
    const size_t recordsBefore = ReadCandidateStatus(o_.folder, c.b, c.m).records.size();
    // The test inherits no buffered output of ours.
    std::fflush(stdout);
    std::fflush(stderr);
    // A test outlives no executor: when it dies, the test is asked to stop as by any
    // stop signal, and writes its checkpoint. Its folder is entered without following a
    // link put in its place since it was looked at.
    const char* const argv[] = {program_.c_str(), "-q", expr.c_str(), nullptr};
    const int id = StartChild(ChildLaunch{program_.c_str(), argv, dir.c_str(), kCandidateOut,
                                          kCandidateErr, threads.c_str()});
    if (id < 0) {
      ++failed_;
      Event(expr + ": cannot start a test (" + std::strerror(errno) + ").");
      return;
    }
    running_[id] = Busy{c, recordsBefore};
  }

  // Whether a final record follows the first recordsBefore ones: only a final record of
  // this test counts, as an earlier check-failed one is what sent the candidate here
  // again.
  static bool FinalSince(const CandidateStatus& s, size_t recordsBefore) {
    for (size_t i = recordsBefore; i < s.records.size(); ++i) {
      if (IsFinalOutcome(s.records[i].outcome)) return true;
    }
    return false;
  }

  // A candidate brought to its final record, by one of our tests (ours) or by another
  // process while it waited; only our own tests count towards the failed checks in a
  // row.
  void Finished(const SearchCandidate& c, const CandidateStatus& s, bool ours) {
    const std::string expr = Expression(c);
    const std::string dir = FolderOf(c);
    ++done_;
    ++finishedNow_;
    const ResultRecord& r = s.final;
    if (ours) {
      checkFailuresInARow_ =
          r.outcome == RecordOutcome::CheckFailed ? checkFailuresInARow_ + 1 : 0;
    }
    char err[32];
    std::snprintf(err, sizeof err, "%.4f", r.err);
    switch (r.outcome) {
      case RecordOutcome::Prime:
        ++primes_;
        Event(expr + " is a probable prime.  (err = " + err + ") (" +
              Clock(static_cast<double>(r.elapsedSeconds)) + ")");
        break;
      case RecordOutcome::Composite:
        Event(expr + " is composite.  (RES=" + r.residue + ") (err = " + err + ") (" +
              Clock(static_cast<double>(r.elapsedSeconds)) + ")");
        break;
      case RecordOutcome::Guard:
        Event(expr + ": stopped by the round-off guard (err = " + err + "); no verdict.");
        break;
      case RecordOutcome::CheckFailed:
        Event(expr + ": the error check failed; no verdict (see " + dir + "/" +
              kCandidateErr + ").");
        break;
      case RecordOutcome::Stopped:
        break;
    }
    if (checkFailuresInARow_ >= kCheckFailuresToStop && !checkFailuresStopped_) {
      checkFailuresStopped_ = true;
      ClearLine();
      std::fprintf(stderr,
                   "The error check failed in %u tests in a row: the hardware or the "
                   "program is at fault.  The search stops; once the fault is mended, the "
                   "same command tests the check-failed candidates again, from their "
                   "checkpoints.\n",
                   checkFailuresInARow_);
      std::fflush(stderr);
    }
  }

  void Ended(const ChildEnd& end) {
    const auto it = running_.find(end.id);
    if (it == running_.end()) return;
    const SearchCandidate c = it->second.c;
    const size_t recordsBefore = it->second.recordsBefore;
    running_.erase(it);
    const std::string expr = Expression(c);
    const CandidateStatus s = ReadCandidateStatus(o_.folder, c.b, c.m);
    const int status = end.exited ? end.status : -1;
    const std::string dir = FolderOf(c);
    if (s.state == CandidateState::Done && FinalSince(s, recordsBefore)) {
      Finished(c, s, true);
      return;
    }
    if (status == ExitInstanceRunning) {
      // Its folder was taken between the probe and the test's own lock; the test did
      // nothing there.
      Wait(c);
      return;
    }
    if (s.state == CandidateState::Stopped &&
        (Stopping() || status == 0 || !end.exited)) {
      ++stoppedNow_;
      if (!Stopping()) Event(expr + ": stopped from outside; its checkpoint is kept.");
      return;
    }
    // Refused: it ended as a refusal does, with status 0 and nothing left, and the
    // test's rule refuses the candidate.
    if (s.state == CandidateState::Refused && status == 0) {
      ++refused_;
      Event(expr + ": refused: " + s.refusal);
      return;
    }
    if (Stopping() && (status == 0 || !end.exited)) {
      ++stoppedNow_;  // stopped before it had anything to save
      return;
    }
    ++failed_;
    char how[64];
    if (!end.exited) {
      std::snprintf(how, sizeof how, "was ended by signal %d", end.signal);
    } else {
      std::snprintf(how, sizeof how, "ended with status %d", status);
    }
    Event(expr + ": the test " + how + " without a result (see " + dir + "/" + kCandidateErr +
          ").");
  }

  // What is left is whatever no other count claims: of 10 candidates with 4 done, 2 running and 1
  // failed, 3 are left.
  std::string Counts() const {
    const uint32_t left = total_ - done_ - static_cast<uint32_t>(running_.size()) -
                          refused_ - failed_ - stoppedNow_;
    std::string text = std::to_string(done_) + "/" + std::to_string(total_) + " done, " +
                       std::to_string(running_.size()) + " running, " + std::to_string(left) +
                       " left, " + std::to_string(primes_) + " probable primes";
    if (finishedNow_ > 0) {
      // The rate is that of all places together, so the number of tests at once needs no separate
      // factor. Running tests count as half finished: 6 results in 3600 s, with 10 left and 4
      // running, give (10 + 2) * 600 s, shown as 2:00:00. With no result yet there is no rate,
      // hence the condition above.
      const double rate = static_cast<double>(finishedNow_) / (Now() - start_);
      const double eta = (left + static_cast<double>(running_.size()) / 2) / rate;
      text += ", about " + Clock(eta) + " to go";
    }
    return text;
  }

  void ClearLine() {
    // Erases only a line that Draw left, and clears the flag so that the next Draw does not wait
    // for its interval.
    if (terminal_ && drawn_) {
      std::fputs("\r\033[K", stdout);
      drawn_ = false;
    }
  }

  // A line of its own, with the counts; on a terminal the progress line below it.
  void Event(const std::string& text) {
    // The progress line has no newline of its own, so it must go first or the event's text would
    // be written over it.
    ClearLine();
    std::printf("%s  [%s]\n", text.c_str(), Counts().c_str());
    std::fflush(stdout);
  }

  void Draw() {
    if (!terminal_) return;
    const double now = Now();
    // Run comes by about ten times a second, but the line is rewritten at most twice a second
    // unless an event has just erased it.
    if (drawn_ && now - lastDraw_ < 0.5) return;
    lastDraw_ = now;
    std::printf("\r\033[K%s", Counts().c_str());
    // Without a newline the text could stay in the buffer, so it is pushed out here.
    std::fflush(stdout);
    drawn_ = true;
  }

  const SearchOptions o_;
  const std::string program_;
  const bool terminal_;
  std::deque<SearchCandidate> queue_;
  std::vector<Waiting> waiting_;  // for their folders, in the order they began to wait
  std::set<std::pair<int32_t, uint32_t>> saidBusy_;
  std::map<int, Busy> running_;  // by child id
  uint32_t total_ = 0;
  uint32_t done_ = 0;
  uint32_t primes_ = 0;
  uint32_t finishedNow_ = 0;
  uint32_t stoppedNow_ = 0;
  uint32_t failed_ = 0;
  uint32_t refused_ = 0;
  uint32_t checkFailuresInARow_ = 0;
  bool checkFailuresStopped_ = false;
  double start_ = 0;
  double lastDraw_ = 0;
  bool drawn_ = false;
};

// The candidates of the list not done yet; *done: those done. A check-failed one is
// tested again.
bool PendingCandidates(const SearchOptions& o, const SearchList& list,
                       std::vector<SearchCandidate>* pending, uint32_t* done) {
  *done = 0;
  for (const SearchCandidate& c : list.candidates) {
    const CandidateStatus s = ReadCandidateStatus(o.folder, c.b, c.m);
    if (s.state == CandidateState::Done && s.final.outcome != RecordOutcome::CheckFailed) {
      ++*done;
    } else {
      pending->push_back(c);
    }
  }
  return true;
}

int RunLocalSearch(int argc, char** argv) {
  SearchOptions o;
  if (!ParseSearchOptions(argc, argv, true, &o)) return ExitBadExpression;
  SearchList list;
  if (!LoadList(o.list, &list)) return ExitFileUnusable;
  if (!TakeSearchFolder(o.folder, true)) return ExitFileUnusable;
  const std::string program = ProgramPath();
  if (program.empty()) {
    std::fputs("Cannot find the program's own file to start its tests.\n", stderr);
    return ExitFileUnusable;
  }
  if (o.jobs == 0) o.jobs = std::max<uint32_t>(1, CoresAvailable() / o.threads);

  std::vector<SearchCandidate> pending;
  uint32_t done = 0;
  PendingCandidates(o, list, &pending, &done);
  std::printf("Search of '%s' in '%s': %zu candidates, %u done, %zu to test; %u at once, "
              "%u thread%s each.\n",
              o.list.c_str(), o.folder.c_str(), list.candidates.size(), done, pending.size(),
              o.jobs, o.threads, o.threads == 1 ? "" : "s");
  if (!list.unreadLines.empty() || !list.repeats.empty()) {
    std::printf("%zu list lines name no candidate; %zu candidates are listed again.\n",
                list.unreadLines.size(), list.repeats.size());
  }
  std::fflush(stdout);

  InstallInterruptHandler(SearchInterruptHandler);
  Executor executor(o, program);
  executor.Run(pending, done);

  const SearchSummary summary = SummarizeSearch(o.folder);
  std::fputs(FormatSummary(summary).c_str(), stdout);
  if (summary.gathered) {
    std::printf("Every record: %s/%s\n", o.folder.c_str(), kGatheredRecords);
  } else {
    std::fprintf(stderr, "Cannot write %s/%s.\n", o.folder.c_str(), kGatheredRecords);
  }
  return executor.checkFailuresStopped() ? ExitCheckFailed : ExitOk;
}

int RunSearchTasks(int argc, char** argv) {
  SearchOptions o;
  if (!ParseSearchOptions(argc, argv, false, &o)) return ExitBadExpression;
  SearchList list;
  if (!LoadList(o.list, &list)) return ExitFileUnusable;
  if (!TakeSearchFolder(o.folder, false)) return ExitFileUnusable;
  std::vector<SearchCandidate> pending;
  uint32_t done = 0;
  PendingCandidates(o, list, &pending, &done);
  int status = ExitOk;
  for (const SearchCandidate& c : pending) {
    if (MakeCandidateFolder(o.folder, c) != CandidateFolder::Made) {
      status = ExitFileUnusable;
      continue;
    }
    std::printf("%s %s\n", CandidateFolderName(c.b, c.m).c_str(), Expression(c).c_str());
  }
  std::fprintf(stderr, "%zu candidates, %u done, %zu to test.\n", list.candidates.size(), done,
               pending.size());
  return status;
}

int RunSummary(int argc, char** argv) {
  if (argc != 3) {
    PrintSearchUsage();
    return ExitBadExpression;
  }
  struct stat st;
  // Checked here because a summary, unlike a search, does not make the folder.
  if (stat(argv[2], &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "Cannot open the search folder '%s'\n", argv[2]);
    return ExitFileUnusable;
  }
  const SearchSummary summary = SummarizeSearch(argv[2]);
  std::fputs(FormatSummary(summary).c_str(), stdout);
  // The counts are already printed by now; a failure to write the gathered records shows in the
  // status only.
  if (!summary.gathered) {
    std::fprintf(stderr, "Cannot write %s/%s.\n", argv[2], kGatheredRecords);
    return ExitFileUnusable;
  }
  std::printf("Every record: %s/%s\n", argv[2], kGatheredRecords);
  return ExitOk;
}

// Whether a subfolder holds its candidate's final record: status 0 when it does, 1 when
// not (or it cannot be read, or the record is check-failed, which a search retries),
// the state on stdout. The same reader as the search's and
// the summary's, so a Slurm task asking it agrees with them.
int RunSearchDone(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("Usage: Pervanex --search-done <folder>/<b>_<m>\n", stderr);
    return ExitBadExpression;
  }
  std::string path = argv[2];
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t cut = path.rfind('/');
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  int32_t b = 0;
  uint32_t m = 0;
  if (!ParseCandidateFolderName(name, &b, &m)) {
    std::fprintf(stderr, "'%s' is not a candidate's subfolder <b>_<m>.\n", argv[2]);
    return ExitBadExpression;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "Cannot open the subfolder '%s'\n", argv[2]);
    return ExitFileUnusable;
  }
  const CandidateStatus s = ReadCandidateStatus(parent, b, m);
  const std::string expr = std::to_string(b) + "^" + std::to_string(m) + "+1";
  // A check-failed candidate is tested again by a later search, and so by a task.
  if (s.state == CandidateState::Done && s.final.outcome == RecordOutcome::CheckFailed) {
    std::printf("%s is not done: check-failed.\n", expr.c_str());
    return 1;
  }
  if (s.state == CandidateState::Done) {
    std::printf("%s is done: %s", expr.c_str(), RecordOutcomeName(s.final.outcome));
    if (!s.final.residue.empty()) std::printf(" (RES=%s)", s.final.residue.c_str());
    std::printf(".\n");
    return ExitOk;
  }
  const char* state = s.state == CandidateState::Stopped   ? "stopped"
                      : s.state == CandidateState::Refused ? "refused"
                                                           : "untested";
  std::printf("%s is not done: %s.\n", expr.c_str(), state);
  return 1;
}

}  // namespace

// Writes the search commands' lines without the "Usage:" heading, so that they can follow other
// usage lines; the overload without arguments adds the heading.
void PrintSearchUsage(std::FILE* to) {
  std::fputs(
      "       Pervanex --search <list> <folder> [-j <tests>] [--threads <threads>]\n"
      "                              test the list in <folder>, <tests> at once\n"
      "       Pervanex --search-tasks <list> <folder>\n"
      "                              the subfolders and candidates still to test\n"
      "       Pervanex --summary <folder>\n"
      "                              the results of a search folder\n",
      to);
}

bool IsSearchCommand(const char* first) {
  return std::strcmp(first, "--search") == 0 || std::strcmp(first, "--search-tasks") == 0 ||
         std::strcmp(first, "--summary") == 0 || std::strcmp(first, "--search-done") == 0;
}

int RunSearchCommand(int argc, char** argv) {
  if (std::strcmp(argv[1], "--summary") == 0) return RunSummary(argc, argv);
  if (std::strcmp(argv[1], "--search-tasks") == 0) return RunSearchTasks(argc, argv);
  if (std::strcmp(argv[1], "--search-done") == 0) return RunSearchDone(argc, argv);
  return RunLocalSearch(argc, argv);
}
