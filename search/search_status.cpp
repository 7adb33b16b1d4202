// The status of a search (search/search_status.h).
#include "search/search_status.h"
#include "search/summary.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/platform.h"
#include "prp/json_fields.h"
#include "prp/prp.h"
#include "search/candidate_folder.h"
#include "search/candidate_state.h"
#include "search/search_list.h"
#include "search/time_left.h"

namespace {

using Json = nlohmann::ordered_json;
using json_fields::Whole;

// The kind and version of the file, so that a reader can tell it from any other JSON.
constexpr char kKind[] = "pervanex search status";
constexpr int kFormat = 1;

// Indexed by SearchState, and searched to turn a name back into one: the order here must be that
// of the enum.
constexpr const char* kStateNames[] = {"running", "stopping", "finished", "stopped",
                                       "check-failures"};

// A status file is a few hundred bytes a running test: a longer one is no such file.
constexpr uint64_t kMaxStatusBytes = 16 << 20;

// 1000000000 gives "2001-09-09T01:46:40Z". A time gmtime_r cannot convert gives an empty text.
std::string UtcText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  char text[32] = "";
  if (gmtime_r(&t, &utc) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

Json Optional(const std::optional<double>& v) { return v ? Json(*v) : Json(nullptr); }

// A number or null; false for anything else or a missing field.
bool Seconds(const Json& j, const char* key, std::optional<double>* out) {
  // A missing field fails, while null succeeds with nullopt: the writer puts null for a value not
  // known yet, so the two must stay apart.
  const auto it = j.find(key);
  if (it == j.end()) return false;
  if (it->is_null()) {
    *out = std::nullopt;
    return true;
  }
  if (!it->is_number()) return false;
  *out = it->get<double>();
  return true;
}

// Reads through Seconds and turns null into 0, which StatusTest uses for a rate not measured yet.
bool Number(const Json& j, const char* key, double* out) {
  std::optional<double> v;
  if (!Seconds(j, key, &v)) return false;
  *out = v.value_or(0);
  return true;
}

bool ReadTest(const Json& j, StatusTest* t) {
  if (!j.is_object()) return false;
  const auto work = j.find("work");
  if (work == j.end() || !work->is_string()) return false;
  t->proof = work->get<std::string>() == "proof";
  const auto done = j.find("steps_done");
  // null is accepted and leaves stepsDone at its 0, the mark for unknown; FormatSearchStatus
  // writes null for that 0.
  if (done == j.end() || !(done->is_null() || Whole(j, "steps_done", &t->stepsDone))) {
    return false;
  }
  return Whole(j, "b", &t->b) && Whole(j, "m", &t->m) && Whole(j, "steps", &t->steps) &&
         Number(j, "steps_per_second", &t->stepsPerSecond) &&
         Seconds(j, "seconds_left", &t->secondsLeft) &&
         Number(j, "seconds_running", &t->secondsRunning);
}

}  // namespace

const char* SearchStateName(SearchState state) { return kStateNames[static_cast<int>(state)]; }

// The UTC texts, "candidate" and "percent" are there for people reading the file.
// ParseSearchStatus skips them and takes the times from the "_unix" fields, and b and m from their
// own; the fields it does require must not be dropped here.
std::string FormatSearchStatus(const SearchStatus& s) {
  Json j = Json::object();
  j["kind"] = kKind;
  j["format"] = kFormat;
  j["state"] = SearchStateName(s.state);
  j["pid"] = s.pid;
  j["list"] = s.list;
  j["jobs"] = s.jobs;
  j["threads"] = s.threads;
  j["started"] = UtcText(s.started);
  j["started_unix"] = s.started;
  j["updated"] = UtcText(s.updated);
  j["updated_unix"] = s.updated;
  j["candidates"] = s.candidates;
  j["done"] = s.done;
  j["running"] = s.running;
  j["waiting"] = s.waiting;
  j["left"] = s.left;
  j["primes"] = s.primes;
  j["refused"] = s.refused;
  j["failed"] = s.failed;
  j["stopped"] = s.stopped;
  j["seconds_left"] = Optional(s.secondsLeft);
  Json tests = Json::array();
  for (const StatusTest& t : s.tests) {
    Json e = Json::object();
    e["candidate"] = std::to_string(t.b) + "^" + std::to_string(t.m) + "+1";
    e["b"] = t.b;
    e["m"] = t.m;
    e["work"] = t.proof ? "proof" : "test";
    e["steps"] = t.steps;
    const bool known = t.stepsDone > 0 && t.steps > 0;
    e["steps_done"] = known ? Json(t.stepsDone) : Json(nullptr);
    // Rounded to a tenth: 1 of 3 steps gives round(333.3) / 10 = 33.3.
    e["percent"] = known ? Json(std::round(1000.0 * static_cast<double>(t.stepsDone) /
                                           static_cast<double>(t.steps)) / 10.0)
                         : Json(nullptr);
    e["steps_per_second"] = t.stepsPerSecond > 0 ? Json(t.stepsPerSecond) : Json(nullptr);
    e["seconds_left"] = Optional(t.secondsLeft);
    e["seconds_running"] = t.secondsRunning;
    tests.push_back(std::move(e));
  }
  j["tests"] = std::move(tests);
  // A list path may hold bytes that are not UTF-8; with replace, dump puts U+FFFD in their place
  // instead of throwing.
  return j.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool ParseSearchStatus(const std::string& text, SearchStatus* status) {
  const Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return false;
  const auto kind = j.find("kind");
  int format = 0;
  if (kind == j.end() || !kind->is_string() || kind->get<std::string>() != kKind ||
      !Whole(j, "format", &format) || format != kFormat) {
    return false;
  }
  // Filled apart and moved to *status at the end, so that a failure at any field leaves the
  // caller's status as it was.
  SearchStatus s;
  const auto state = j.find("state");
  if (state == j.end() || !state->is_string()) return false;
  const auto name = std::find(std::begin(kStateNames), std::end(kStateNames),
                              state->get<std::string>());
  if (name == std::end(kStateNames)) return false;
  // The place of the name in kStateNames is the enum's value: "finished" is at 2,
  // SearchState::Finished.
  s.state = static_cast<SearchState>(name - std::begin(kStateNames));
  const auto list = j.find("list");
  if (list == j.end() || !list->is_string()) return false;
  s.list = list->get<std::string>();
  if (!Whole(j, "pid", &s.pid) || !Whole(j, "jobs", &s.jobs) || !Whole(j, "threads", &s.threads) ||
      !Whole(j, "started_unix", &s.started) || !Whole(j, "updated_unix", &s.updated) ||
      !Whole(j, "candidates", &s.candidates) || !Whole(j, "done", &s.done) ||
      !Whole(j, "running", &s.running) || !Whole(j, "waiting", &s.waiting) ||
      !Whole(j, "left", &s.left) || !Whole(j, "primes", &s.primes) ||
      !Whole(j, "refused", &s.refused) || !Whole(j, "failed", &s.failed) ||
      !Whole(j, "stopped", &s.stopped) || !Seconds(j, "seconds_left", &s.secondsLeft)) {
    return false;
  }
  const auto tests = j.find("tests");
  if (tests == j.end() || !tests->is_array()) return false;
  for (const Json& e : *tests) {
    StatusTest t;
    if (!ReadTest(e, &t)) return false;
    s.tests.push_back(t);
  }
  *status = std::move(s);
  return true;
}

FileWrite WriteSearchStatus(const std::string& folder, const SearchStatus& status) {
  const std::string text = FormatSearchStatus(status);
  const std::string name = folder + "/" + kSearchStatusFile;
  const StatePiece piece{text.data(), text.size()};
  return ReplaceStateFile(name.c_str(), &piece, 1);
}

namespace {

// Missing stands for ENOENT alone; a file that is there but cannot be used is Unreadable, and
// RunStatus words the two differently.
enum class StatusRead { Read, Missing, Unreadable };

// The status file, read without blocking and in bounded memory.
StatusRead ReadStatusFile(const std::string& folder, SearchStatus* status) {
  const std::string name = folder + "/" + kSearchStatusFile;
  // O_NONBLOCK keeps a pipe of this name from holding up the open, and O_NOFOLLOW makes a symbolic
  // link fail it, which counts as Unreadable.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? StatusRead::Missing : StatusRead::Unreadable;
  struct stat st;
  std::string text;
  bool whole = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) <= kMaxStatusBytes) {
    char buffer[65536];
    ssize_t got;
    // The file may grow after the size check, so the bound is tested again: text ends at most one
    // buffer beyond kMaxStatusBytes.
    while ((got = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxStatusBytes) {
      text.append(buffer, static_cast<size_t>(got));
    }
    // got is 0 only at the end of the file; a read error leaves -1, and the text is then not
    // parsed.
    whole = got == 0;
  }
  close(fd);
  return whole && ParseSearchStatus(text, status) ? StatusRead::Read : StatusRead::Unreadable;
}

// What the subfolders hold, counted as the summary counts them.
struct FolderCounts {
  uint32_t subfolders = 0;
  uint32_t done = 0;  // a final record of a verdict
  uint32_t primes = 0;
  uint32_t stopped = 0;
  uint32_t failed = 0;  // round-off guard, error check, refused, unusable
  uint32_t checkFailed = 0;  // of the failed, those a search tests again
  uint32_t untested = 0;
};

// Gathers the names first and closes the directory before any record is read. A folder that cannot
// be opened gives the same zeros as an empty one.
FolderCounts CountSubfolders(const std::string& folder) {
  FolderCounts n;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return n;
  std::vector<std::pair<int32_t, uint32_t>> found;
  while (const dirent* e = readdir(dir)) {
    int32_t b = 0;
    uint32_t m = 0;
    if (ParseCandidateFolderName(e->d_name, &b, &m)) found.push_back({b, m});
  }
  closedir(dir);
  for (const auto& [b, m] : found) {
    ++n.subfolders;
    const CandidateStatus c = ReadCandidateStatus(folder, b, m);
    // continue goes on with the next subfolder, so only a Done candidate, whose final record is
    // then looked at, reaches the second switch.
    switch (c.state) {
      case CandidateState::Untested: ++n.untested; continue;
      case CandidateState::Stopped: ++n.stopped; continue;
      case CandidateState::Refused:
      case CandidateState::Unusable: ++n.failed; continue;
      case CandidateState::Done: break;
    }
    // The cases fall through to count twice: a proven prime, a composite and a failed check give
    // primes 1, done 2, checkFailed 1 and failed 1.
    switch (c.final.outcome) {
      case RecordOutcome::Prime:
      case RecordOutcome::ProvenPrime: ++n.primes; [[fallthrough]];
      case RecordOutcome::Composite: ++n.done; break;
      case RecordOutcome::CheckFailed: ++n.checkFailed; [[fallthrough]];
      case RecordOutcome::Guard: ++n.failed; break;
      case RecordOutcome::Stopped: break;
    }
  }
  return n;
}

std::string AgoText(int64_t seconds) {
  return seconds <= 1 ? "just now" : ClockText(static_cast<double>(seconds)) + " ago";
}

// The times left of the file, as of its writing, brought to now.
std::string LeftText(double seconds, int64_t age) {
  // 100 seconds left in a file 30 seconds old are 70 now, and 20 left are 0, not -10. A negative
  // age, from a clock set back, counts as 0 and so adds nothing.
  return ClockText(std::max(0.0, seconds - static_cast<double>(std::max<int64_t>(0, age))));
}

// The counts and the progress are those of the file and as old as it; only the times left are
// brought to now by age.
void PrintRunning(const std::string& folder, const SearchStatus& s) {
  const int64_t age = NowSeconds() - s.updated;
  std::printf("A search of '%s' runs in '%s' (process %lld, %u at once, %u thread%s each); "
              "its status of %s.\n",
              s.list.c_str(), folder.c_str(), static_cast<long long>(s.pid), s.jobs, s.threads,
              s.threads == 1 ? "" : "s", AgoText(age).c_str());
  if (s.state == SearchState::Stopping) {
    std::puts("It is stopping: the running tests write their checkpoints.");
  }
  for (const StatusTest& t : s.tests) {
    const std::string expr = std::to_string(t.b) + "^" + std::to_string(t.m) + "+1";
    std::string line = "  " + expr + (t.proof ? " (proof)" : "");
    char part[96];
    if (t.stepsDone > 0 && t.steps > 0) {
      std::snprintf(part, sizeof part, "  %5.1f%% done",
                    100.0 * static_cast<double>(t.stepsDone) / static_cast<double>(t.steps));
      line += part;
    } else {
      line += "  progress not shown yet";
    }
    if (t.stepsPerSecond > 0) {
      std::snprintf(part, sizeof part, ", %.0f steps a second", t.stepsPerSecond);
      line += part;
    }
    line += t.secondsLeft ? ", " + LeftText(*t.secondsLeft, age) + " left"
                          : ", time left not known yet";
    std::puts(line.c_str());
  }
  std::printf("Candidates: %u  done: %u  running: %u  left: %u  probable primes: %u  "
              "refused: %u  failed: %u\n",
              s.candidates, s.done, s.running, s.left, s.primes, s.refused, s.failed);
  if (s.waiting != 0) {
    std::printf("%u of those left wait for a folder another process works in.\n", s.waiting);
  }
  if (s.secondsLeft) {
    std::printf("Time left: about %s.\n", LeftText(*s.secondsLeft, age).c_str());
  } else {
    std::puts("Time left: not known yet (no step time measured).");
  }
}

}  // namespace

// Decides in three steps: a live search is shown from its status file, a folder without any trace
// of a search is refused, and otherwise the subfolders are counted.
int RunStatus(const std::string& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::printf("'%s' is no search folder: no such folder.\n", folder.c_str());
    return kNotASearchFolder;
  }
  SearchStatus s;
  const StatusRead read = ReadStatusFile(folder, &s);
  // The lock tells whether a search runs; the file alone cannot, since a process that died leaves
  // "running" in it.
  const bool held = FolderLockHeld((folder + "/" + kLockFile).c_str());
  const bool live = s.state == SearchState::Running || s.state == SearchState::Stopping;
  // read has to be checked besides live: after a failed read s keeps its defaults, and the default
  // state is Running. A held lock with a "finished" file is taken for a new search that has not
  // written its own yet.
  if (held && read == StatusRead::Read && live) {
    PrintRunning(folder, s);
    return ExitOk;
  }
  const FolderCounts n = CountSubfolders(folder);
  // A held lock is enough to go on, as a search that has just started may have neither a file nor
  // a subfolder.
  if (read != StatusRead::Read && n.subfolders == 0 && !held) {
    std::printf("'%s' is no search folder: it holds no %s and no candidate's subfolder.\n",
                folder.c_str(), kSearchStatusFile);
    return kNotASearchFolder;
  }
  if (held) {
    std::printf("A search works in '%s' and has written no status yet.\n", folder.c_str());
  } else if (read == StatusRead::Read) {
    // Nobody holds the lock here, so a file still at running or stopping is of a search that ended
    // without writing its last state.
    const char* how = s.state == SearchState::Finished  ? "finished"
                      : s.state == SearchState::Stopped ? "was stopped"
                      : s.state == SearchState::CheckFailures
                          ? "was stopped by failed error checks"
                          : "ended without a word (its process is gone)";
    std::printf("No search runs in '%s'; the last one, of '%s', %s (%s UTC).\n", folder.c_str(),
                s.list.c_str(), how, UtcText(s.updated).c_str());
  } else {
    std::printf("No search runs in '%s'%s.\n", folder.c_str(),
                read == StatusRead::Unreadable ? " (its status file cannot be read)" : "");
  }
  // The list's candidates, as the last search counted them, beyond the subfolders made.
  const uint32_t candidates = std::max(n.subfolders, read == StatusRead::Read ? s.candidates : 0);
  // candidates is at least n.subfolders, so the difference cannot wrap. With 100 listed, 40
  // subfolders made and 5 of those untested, it is 5 + 60 = 65.
  const uint32_t untested = n.untested + (candidates - n.subfolders);
  std::printf("Candidates: %u  done: %u  probable primes: %u  stopped: %u  failed: %u  "
              "untested: %u\n",
              candidates, n.done, n.primes, n.stopped, n.failed, untested);
  if (held) return ExitOk;
  // Failed checks weigh here as candidates left, since a search tests them again: with those alone
  // the status is kSearchStoppedEarly, and kSearchSomeFailed is left for the failures that stay.
  if (n.stopped + n.checkFailed + untested != 0) return kSearchStoppedEarly;
  return n.failed == 0 ? int{ExitOk} : kSearchSomeFailed;
}
