// A search: the candidates of a list file, each tested in a subfolder of its own of a
// search folder by the program itself ("pervanex -q b^m+1" with the subfolder as its
// working folder), so each has its own lock, checkpoint, logs and "pervane.jsonl".
// A candidate is done when its subfolder's record file holds a final record (prime,
// composite, guard); "stopped" records and checkpoints are resumed. A "check-failed"
// record is final for its test but not for the search: a later search tests the
// candidate again, from the checkpoint the failed test kept.
// The local executor (--search), the Slurm task list (--search-tasks) and the summary
// (--summary) share this layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "prp/result_record.h"

struct SearchCandidate {
  int32_t b = 0;
  uint32_t m = 0;
  int64_t line = 0;  // of the list, from 1
};

// What a list file holds: distinct candidates in list order, and what was set aside.
struct SearchList {
  bool opened = false;
  // Not opened: the path names something other than a regular file or a pipe (a
  // device would never end), or the list could not be read to its end (errno).
  bool notFileOrPipe = false;
  int readError = 0;
  std::vector<SearchCandidate> candidates;
  // Lines that name no candidate ("Line <n> names no candidate: <text>"), and
  // candidates listed again.
  std::vector<std::string> unreadLines;
  std::vector<std::string> repeats;
};
// The list format of the list runner: "b m" at the start of a line, anything after
// it ignored, numbers without a sign; b in 1 ... 2^31-1 and m >= 16, as the list runner
// passes on (the test refuses what it cannot test). Empty lines are skipped silently; a
// line with a NUL byte or longer than kListLineBytes names no candidate (only its first
// kListLineBytes bytes are kept while it is read).
inline constexpr size_t kListLineBytes = 4096;
SearchList ReadSearchList(const std::string& path);

// The subfolder of b^m+1 under the search folder: "<b>_<m>".
std::string CandidateFolderName(int32_t b, uint32_t m);
// Parses a subfolder name; false for one that is no candidate's.
bool ParseCandidateFolderName(const std::string& name, int32_t* b, uint32_t* m);

// The state of one candidate in the search folder.
enum class CandidateState {
  Untested,  // no subfolder, or nothing in it yet
  Stopped,   // a checkpoint or a "stopped" record, no final record
  Refused,   // a test ran (its error stream is there) and left no record, and the
             // test's rule refuses the candidate (CandidateRefusal)
  Done,      // a final record; a check-failed one is superseded by any record after it
  Unusable,  // its subfolder's name is taken by a file, a symbolic link or the like:
             // never followed, nothing read or written there
};
struct CandidateStatus {
  CandidateState state = CandidateState::Untested;
  ResultRecord final;                // Done: its (last) final record
  std::vector<ResultRecord> records;  // every whole record of the subfolder, in order
  std::string refusal;               // Refused: the line the test refuses it with
};
CandidateStatus ReadCandidateStatus(const std::string& searchFolder, int32_t b, uint32_t m);

// The files of a subfolder besides the program's own: its console streams.
inline constexpr char kCandidateOut[] = "pervane.out";
inline constexpr char kCandidateErr[] = "pervane.err";

// The search folder's files: the gathered records, the candidates seen so far.
inline constexpr char kGatheredRecords[] = "results.jsonl";

// The summary of a search folder: counts and listed primes; every record of every
// subfolder gathered into kGatheredRecords (replaced whole).
struct SearchSummary {
  uint32_t candidates = 0;
  uint32_t primes = 0;
  uint32_t composites = 0;
  uint32_t guard = 0;
  uint32_t checkFailed = 0;
  uint32_t stopped = 0;
  uint32_t refused = 0;
  uint32_t unusable = 0;
  uint32_t untested = 0;
  int64_t seconds = 0;  // of the final records' tests
  std::vector<std::string> primeTexts;
  bool gathered = false;  // kGatheredRecords written
};
SearchSummary SummarizeSearch(const std::string& searchFolder);
// The summary's lines, as --summary and the end of --search print them.
std::string FormatSummary(const SearchSummary& s);

// The commands, from PervanexMain: "--search", "--search-tasks", "--summary" and
// "--search-done" as the first argument (no list file is named so). Each returns its
// exit status.
bool IsSearchCommand(const char* firstArgument);
int RunSearchCommand(int argc, char** argv);
// Their lines of the usage text, for -h and --help.
void PrintSearchUsage(std::FILE* to);
