// The status of a search, for watching it from elsewhere: the file the executor
// rewrites whole every few seconds ("search-status.json" in the search folder, JSON,
// README "Running a search"), and --status, which reads it, or, when no search runs,
// what the folder's subfolders hold, without writing anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "prp/file_write.h"

inline constexpr char kSearchStatusFile[] = "search-status.json";

// How far the executor that wrote the file is.
enum class SearchState {
  Running,
  Stopping,       // a stop asked; the running tests write their checkpoints
  Finished,       // every candidate tested, refused or failed
  Stopped,        // ended on a stop; the same command goes on
  CheckFailures,  // ended after three tests in a row whose error check failed
};
const char* SearchStateName(SearchState state);

struct StatusTest {
  int32_t b = 0;
  uint32_t m = 0;
  bool proof = false;      // "--prove": the candidate is a probable prime
  uint64_t steps = 0;      // of the whole test
  uint64_t stepsDone = 0;  // as its console stream last showed; 0 while unknown
  double stepsPerSecond = 0;  // measured; 0 while unknown
  std::optional<double> secondsLeft;
  double secondsRunning = 0;  // since the executor started it
};

struct SearchStatus {
  SearchState state = SearchState::Running;
  int64_t pid = 0;
  std::string list;  // the list file as the search was given it
  uint32_t jobs = 0;
  uint32_t threads = 0;
  int64_t started = 0;  // seconds since the epoch
  int64_t updated = 0;
  // The list's candidates: done (a final record), running, left (to start, waiting
  // for a folder another process works in included), and of the ended ones the
  // probable primes, the refused, the failed (no result) and the stopped.
  uint32_t candidates = 0;
  uint32_t done = 0;
  uint32_t running = 0;
  uint32_t waiting = 0;
  uint32_t left = 0;
  uint32_t primes = 0;
  uint32_t refused = 0;
  uint32_t failed = 0;
  uint32_t stopped = 0;
  std::optional<double> secondsLeft;  // the whole search's; nullopt while not known
  std::vector<StatusTest> tests;      // the running ones
};

// The file's text, and back: false for anything that is not such a file (torn, of
// another kind), *status untouched.
std::string FormatSearchStatus(const SearchStatus& status);
bool ParseSearchStatus(const std::string& text, SearchStatus* status);
// Replaces the search folder's status file whole (ReplaceStateFile): a reader sees the
// previous or the new content, never a part.
FileWrite WriteSearchStatus(const std::string& folder, const SearchStatus& status);

// --status: the lines on stdout; the exit status, as the summary's (search/summary.h):
// ExitOk while a search runs or when every candidate has its verdict, else
// kSearchSomeFailed, kSearchStoppedEarly (candidates left) or kNotASearchFolder.
int RunStatus(const std::string& folder);
