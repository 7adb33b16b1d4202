// The local executor of a search (search/executor.h).
#include "search/executor.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "prp/prp.h"
#include "search/candidate_folder.h"
#include "search/candidate_state.h"
#include "search/search_status.h"
#include "search/time_left.h"

namespace {

double Now() { return static_cast<double>(ElapsedMilliseconds()) / 1000.0; }

std::string Clock(double seconds) { return ClockText(seconds); }

// Three tests in a row whose error check failed tell of a fault that stays (the
// hardware, most often): the search stops rather than fail every candidate after them.
constexpr uint32_t kCheckFailuresToStop = 3;
// How long a candidate whose folder another process works in waits between probes.
constexpr double kBusyRetrySeconds = 1.0;
// How often the running tests' console streams are read for their progress, and the
// status file rewritten.
constexpr double kProgressSeconds = 0.2;
constexpr double kStatusSeconds = 2.0;
// A test started or ended is in the status file this soon.
constexpr double kStatusChangeSeconds = 0.5;
// A pace measured over less time than this is not taken: a progress line is seen up
// to kProgressSeconds after it was written.
constexpr double kPaceSpanSeconds = 1.0;
// A resumed test's time a step is taken from its record only over this many seconds:
// a record's time may be whole seconds.
constexpr double kRecordSpanSeconds = 10.0;

class Executor {
 public:
  explicit Executor(const ExecutorSettings& o) : o_(o), terminal_(isatty(STDOUT_FILENO) == 1) {}

  // Tests the pending candidates until none is left or a stop; how it ended.
  SearchEnd Run(const std::vector<SearchCandidate>& pending, uint32_t alreadyDone) {
    total_ = alreadyDone + static_cast<uint32_t>(pending.size());
    done_ = alreadyDone;
    queue_.assign(pending.begin(), pending.end());
    startedAt_ = NowSeconds();
    WriteStatus();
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
      Watch();
      Draw();
      SleepMilliseconds(100);
    }
    ClearLine();
    const SearchEnd end = !Stopping()             ? SearchEnd::Finished
                          : checkFailuresStopped_ ? SearchEnd::CheckFailures
                                                  : SearchEnd::Stopped;
    ended_ = end;
    WriteStatus();
    if (end == SearchEnd::Finished) return end;
    std::printf("Stopped: %u tests wrote their checkpoints; the same command goes on from "
                "them.\n",
                stoppedNow_);
    return end;
  }

 private:
  struct Running {
    SearchCandidate c;
    size_t recordsBefore;  // its subfolder's records when the test started
    bool proving;          // "--prove": the candidate is a probable prime
    bool fresh;            // no checkpoint nor earlier record: every step is of this run
    double startedAt;
    uint64_t steps;      // of the whole test
    uint64_t outOffset;  // where this run's output starts in its console stream
    // The progress its console stream shows: the steps done, and from the first change
    // seen on, the pace.
    uint64_t stepsDone = 0;
    bool shown = false;
    double paceFrom = -1;
    uint64_t paceFromDone = 0;
    double pace = 0;  // steps a second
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
  // again; so is one of the list that another process finished since the list was read
  // (Spawn).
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
      Wait(c, ReadCandidateStatus(o_.folder, c.b, c.m).records.size());
    }
    return false;
  }

  bool FolderBusy(const SearchCandidate& c) const {
    return FolderLockHeld((FolderOf(c) + "/" + kLockFile).c_str());
  }

  // Another process tests the candidate now (a "-q" of its own, one left by an earlier
  // run, a Slurm task): it is probed again later, never tested twice at once, and the
  // other candidates go on meanwhile.
  // records: the subfolder's records when it was found busy; a final record the holder
  // wrote just before is caught by Spawn.
  void Wait(const SearchCandidate& c, size_t records) {
    if (saidBusy_.insert({c.b, c.m}).second) {
      Event(CandidateExpression(c) +
            ": another process works in its folder; tested once it is free.");
    }
    waiting_.push_back({c, records, Now() + kBusyRetrySeconds});
  }

  void Spawn(const SearchCandidate& c) {
    const CandidateFolder folder = MakeCandidateFolder(o_.folder, c);
    if (folder != CandidateFolder::Made) {
      ++failed_;
      Event(CandidateExpression(c) + (folder == CandidateFolder::NotMade
                                          ? ": cannot make its folder; not tested."
                                          : ": its folder is a file or a link; not tested."));
      return;
    }
    const std::string dir = FolderOf(c);
    const std::string expr = CandidateExpression(c);
    if (const std::string unusable = UnusableFileIn(dir); !unusable.empty()) {
      ++failed_;
      Event(expr + ": " + unusable + " is not a regular file; not tested.");
      return;
    }
    const std::string threads = "PERVANEX_THREADS=" + std::to_string(o_.threads);
    // Read after the probe found the folder free: whatever held it last has written
    // all it will. A test of the killed search before us, or any other process, may
    // have finished the candidate since the list was read; a test now would be a
    // second one, with a second final record.
    const CandidateStatus status = ReadCandidateStatus(o_.folder, c.b, c.m);
    if (DoneForASearch(status, o_.prove)) {
      Finished(c, status, false);
      return;
    }
    const size_t recordsBefore = status.records.size();
    const bool proving = AwaitsProof(status, o_.prove);
    // The test inherits no buffered output of ours.
    std::fflush(stdout);
    std::fflush(stderr);
    // A test outlives no executor: when it dies, the test is asked to stop as by any
    // stop signal, and writes its checkpoint. Its folder is entered without following a
    // link put in its place since it was looked at.
    const char* const argv[] = {o_.program.c_str(), proving ? "--prove" : "-q", expr.c_str(),
                                nullptr};
    const int id = StartChild(ChildLaunch{o_.program.c_str(), argv, dir.c_str(), kCandidateOut,
                                          kCandidateErr, threads.c_str()});
    if (id < 0) {
      ++failed_;
      Event(expr + ": cannot start a test (" + std::strerror(errno) + ").");
      return;
    }
    changed_ = true;
    running_[id] = Running{c,     recordsBefore,     proving,
                           status.state == CandidateState::Untested,
                           Now(), CandidateSteps(c.b, c.m),
                           StreamSize(dir + "/" + kCandidateOut)};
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
    const std::string expr = CandidateExpression(c);
    const std::string dir = FolderOf(c);
    const ResultRecord& r = s.final;
    if (ours) {
      checkFailuresInARow_ =
          r.outcome == RecordOutcome::CheckFailed ? checkFailuresInARow_ + 1 : 0;
    }
    char err[32];
    std::snprintf(err, sizeof err, "%.4f", r.err);
    if (AwaitsProof(s, o_.prove)) {
      // Not done until its proof, which runs next, before the candidates after it.
      Event(expr + " is a probable prime.  (err = " + err + ") (" +
            Clock(static_cast<double>(r.elapsedSeconds)) + "); its proof runs next.");
      queue_.push_front(c);
      return;
    }
    ++done_;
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
      case RecordOutcome::ProvenPrime:
        ++primes_;
        Event(expr + " is prime: its certificate is " + dir + "/" + std::to_string(s.final.b) +
              "_" + std::to_string(s.final.m) + ".cert.json.  (" +
              Clock(static_cast<double>(r.elapsedSeconds)) + ")");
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
    const Running run = it->second;
    const SearchCandidate c = run.c;
    const size_t recordsBefore = run.recordsBefore;
    const bool proving = run.proving;
    running_.erase(it);
    if (proving) {
      ProofEnded(c, end, recordsBefore);
      return;
    }
    const std::string expr = CandidateExpression(c);
    const CandidateStatus s = ReadCandidateStatus(o_.folder, c.b, c.m);
    const int status = end.exited ? end.status : -1;
    const std::string dir = FolderOf(c);
    if (s.state == CandidateState::Done && FinalSince(s, recordsBefore)) {
      Measure(run, s.final);
      Finished(c, s, true);
      return;
    }
    if (status == ExitInstanceRunning) {
      // Its folder was taken between the probe and the test's own lock; the test did
      // nothing there.
      Wait(c, recordsBefore);
      return;
    }
    if (s.state == CandidateState::Stopped && (Stopping() || status == 0 || !end.exited)) {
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
    Failed(c, end, "the test", "a result");
  }

  // A child that ended without what it was run for: said with how it ended.
  void Failed(const SearchCandidate& c, const ChildEnd& end, const char* who, const char* what) {
    ++failed_;
    char how[64];
    if (!end.exited) {
      std::snprintf(how, sizeof how, "was ended by signal %d", end.signal);
    } else {
      std::snprintf(how, sizeof how, "ended with status %d", end.status);
    }
    Event(CandidateExpression(c) + ": " + who + " " + how + " without " + what + " (see " +
          FolderOf(c) + "/" + kCandidateErr + ").");
  }

  // A --prove ended: proven (its record), stopped (its chains' files kept), or failed
  // (its status: composite after all, no witness, the check).
  void ProofEnded(const SearchCandidate& c, const ChildEnd& end, size_t recordsBefore) {
    const std::string expr = CandidateExpression(c);
    const CandidateStatus s = ReadCandidateStatus(o_.folder, c.b, c.m);
    if (s.state == CandidateState::Done && s.final.outcome == RecordOutcome::ProvenPrime &&
        FinalSince(s, recordsBefore)) {
      Finished(c, s, true);
      return;
    }
    const int status = end.exited ? end.status : -1;
    if (status == ExitInstanceRunning) {
      Wait(c, recordsBefore);
      return;
    }
    if (status == 0 || (Stopping() && !end.exited)) {
      ++stoppedNow_;
      if (!Stopping()) Event(expr + ": its proof was stopped from outside; its state is kept.");
      return;
    }
    Failed(c, end, "its proof", "a certificate");
  }

  // The time a step took in a test that ended with a verdict: the whole run's for a
  // fresh one (its start and set-up included, as a candidate costs them too), else its
  // record's over a long enough time, else its pace.
  void Measure(const Running& run, const ResultRecord& r) {
    if (r.outcome != RecordOutcome::Prime && r.outcome != RecordOutcome::Composite) return;
    if (r.steps == 0) return;
    double seconds = 0;
    double steps = 0;
    const double recorded = static_cast<double>(r.elapsedSeconds);
    if (run.fresh) {
      seconds = Now() - run.startedAt;
      steps = r.steps;
    } else if (recorded >= kRecordSpanSeconds) {
      seconds = recorded;
      steps = r.steps;
    } else if (run.pace > 0) {
      seconds = 1;
      steps = run.pace;
    } else {
      return;
    }
    Measured& at = measured_[r.m];
    at.seconds += seconds;
    at.steps += steps;
  }

  // The times a step takes: measured by ended tests, else by running tests' paces.
  StepTimes Times() const {
    StepTimes times;
    for (const auto& [m, at] : measured_) times[m] = at.seconds / at.steps;
    std::map<uint32_t, Measured> paces;
    for (const auto& entry : running_) {
      const Running& r = entry.second;
      if (r.pace > 0 && !r.proving && times.count(r.c.m) == 0) {
        paces[r.c.m].seconds += 1;
        paces[r.c.m].steps += r.pace;
      }
    }
    for (const auto& [m, at] : paces) times[m] = at.seconds / at.steps;
    return times;
  }

  static RunningTest AsRunningTest(const Running& r) {
    // A proof is taken as about one test's steps, of which nothing is shown.
    return RunningTest{r.c.m, r.steps, r.proving ? 0 : r.stepsDone, r.proving ? 0 : r.pace};
  }

  std::optional<double> TimeLeft() const {
    std::vector<RunningTest> running;
    for (const auto& entry : running_) running.push_back(AsRunningTest(entry.second));
    std::vector<LeftCandidate> left;
    for (const Waiting& w : waiting_) left.push_back({w.c.m, CandidateSteps(w.c.b, w.c.m)});
    for (const SearchCandidate& c : queue_) left.push_back({c.m, CandidateSteps(c.b, c.m)});
    return SecondsLeft(Times(), running, left, o_.jobs);
  }

  uint32_t Left() const {
    return total_ - done_ - static_cast<uint32_t>(running_.size()) - refused_ - failed_ -
           stoppedNow_;
  }

  std::string Counts() const {
    std::string text = std::to_string(done_) + "/" + std::to_string(total_) + " done, " +
                       std::to_string(running_.size()) + " running, " +
                       std::to_string(Left()) + " left, " + std::to_string(primes_) +
                       " probable primes";
    if (Left() + running_.size() == 0) return text;
    if (const std::optional<double> eta = TimeLeft()) {
      text += ", about " + Clock(*eta) + " to go";
    }
    return text;
  }

  // The running tests' progress read from their console streams; the status file
  // rewritten when it is due.
  void Watch() {
    const double now = Now();
    if (now - lastProgress_ >= kProgressSeconds) {
      lastProgress_ = now;
      for (auto& entry : running_) ReadProgress(&entry.second, now);
    }
    const double since = now - lastStatus_;
    if (since >= kStatusSeconds || (changed_ && since >= kStatusChangeSeconds)) WriteStatus();
  }

  void ReadProgress(Running* r, double now) const {
    if (r->proving) return;
    const std::optional<uint64_t> toGo =
        StepsToGoShown(FolderOf(r->c) + "/" + kCandidateOut, r->outOffset);
    if (!toGo) return;
    const uint64_t done = r->steps > *toGo ? r->steps - *toGo : 0;
    if (r->shown && done != r->stepsDone) {
      if (r->paceFrom < 0) {
        r->paceFrom = now;
        r->paceFromDone = done;
      } else if (now - r->paceFrom >= kPaceSpanSeconds && done > r->paceFromDone) {
        r->pace = static_cast<double>(done - r->paceFromDone) / (now - r->paceFrom);
      }
    }
    r->shown = true;
    r->stepsDone = done;
  }

  void WriteStatus() {
    lastStatus_ = Now();
    changed_ = false;
    SearchStatus s;
    s.state = !ended_ ? (Stopping() ? SearchState::Stopping : SearchState::Running)
              : *ended_ == SearchEnd::Finished ? SearchState::Finished
              : *ended_ == SearchEnd::Stopped  ? SearchState::Stopped
                                               : SearchState::CheckFailures;
    s.pid = getpid();
    s.list = o_.list;
    s.jobs = o_.jobs;
    s.threads = o_.threads;
    s.started = startedAt_;
    s.updated = NowSeconds();
    s.candidates = total_;
    s.done = done_;
    s.running = static_cast<uint32_t>(running_.size());
    s.waiting = static_cast<uint32_t>(waiting_.size());
    s.left = Left();
    s.primes = primes_;
    s.refused = refused_;
    s.failed = failed_;
    s.stopped = stoppedNow_;
    s.secondsLeft = ended_ ? std::optional<double>(0) : TimeLeft();
    const StepTimes times = Times();
    for (const auto& entry : running_) {
      const Running& r = entry.second;
      StatusTest t{r.c.b, r.c.m, r.proving, r.steps, r.proving ? 0 : r.stepsDone,
                   r.proving ? 0 : r.pace, std::nullopt, lastStatus_ - r.startedAt};
      t.secondsLeft = SecondsLeft(times, {AsRunningTest(r)}, {}, 1);
      s.tests.push_back(t);
    }
    const FileWrite w = WriteSearchStatus(o_.folder, s);
    if (!w.written() && !saidStatusUnwritten_) {
      saidStatusUnwritten_ = true;
      ClearLine();
      std::fprintf(stderr, "Cannot write %s/%s: %s.  The search goes on without it.\n",
                   o_.folder.c_str(), kSearchStatusFile, std::strerror(w.error));
      std::fflush(stderr);
    }
  }

  void ClearLine() {
    if (terminal_ && drawn_) {
      std::fputs("\r\033[K", stdout);
      drawn_ = false;
    }
  }

  // A line of its own, with the counts; on a terminal the progress line below it.
  void Event(const std::string& text) {
    changed_ = true;
    ClearLine();
    std::printf("%s  [%s]\n", text.c_str(), Counts().c_str());
    std::fflush(stdout);
  }

  void Draw() {
    if (!terminal_) return;
    const double now = Now();
    if (drawn_ && now - lastDraw_ < 0.5) return;
    lastDraw_ = now;
    std::printf("\r\033[K%s", Counts().c_str());
    std::fflush(stdout);
    drawn_ = true;
  }

  const ExecutorSettings o_;
  const bool terminal_;
  std::deque<SearchCandidate> queue_;
  std::vector<Waiting> waiting_;  // for their folders, in the order they began to wait
  std::set<std::pair<int32_t, uint32_t>> saidBusy_;
  std::map<int, Running> running_;  // by child id
  uint32_t total_ = 0;
  uint32_t done_ = 0;
  uint32_t primes_ = 0;
  uint32_t stoppedNow_ = 0;
  uint32_t failed_ = 0;
  uint32_t refused_ = 0;
  uint32_t checkFailuresInARow_ = 0;
  bool checkFailuresStopped_ = false;
  int64_t startedAt_ = 0;  // seconds since the epoch
  double lastDraw_ = 0;
  double lastProgress_ = -1;
  double lastStatus_ = 0;
  bool saidStatusUnwritten_ = false;
  bool changed_ = false;  // a test started or ended since the status file was written
  std::optional<SearchEnd> ended_;
  // The seconds and steps of the tests that ended with a verdict, by m.
  struct Measured {
    double seconds = 0;
    double steps = 0;
  };
  std::map<uint32_t, Measured> measured_;
  bool drawn_ = false;
};

}  // namespace

SearchEnd RunSearchTests(const ExecutorSettings& settings,
                         const std::vector<SearchCandidate>& pending, uint32_t alreadyDone) {
  Executor executor(settings);
  return executor.Run(pending, alreadyDone);
}
