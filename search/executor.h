// The local executor of a search (--search): it keeps up to jobs tests running at once,
// each the program itself ("-q b^m+1", or "--prove b^m+1" for a probable prime) in its
// candidate's subfolder with the subfolder's console streams, and reads how each ended
// from its records and its exit status. One line for every ended test, with the
// counts and the time left; on a terminal a progress line below; every few seconds the
// search folder's status file (search/search_status.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/search_list.h"

struct ExecutorSettings {
  std::string folder;   // the search folder, taken by this process
  std::string list;     // the list file, as named to the search (its status file names it)
  std::string program;  // the program the tests run
  uint32_t jobs = 1;    // tests at once
  uint32_t threads = 1;  // the PERVANEX_THREADS of each test
  // A probable prime is proven ("--prove b^m+1" in its subfolder) once its test ends,
  // and one a search found before is proven too.
  bool prove = true;
};

enum class SearchEnd {
  Finished,       // every candidate tested, refused or left
  Stopped,        // a stop request (stopRequested), handed on to the running tests
  CheckFailures,  // stopped after three tests in a row whose error check failed
};
// Tests the pending candidates (alreadyDone: the list's others, for the counts). A
// candidate whose folder another process works in waits, probed every second, while
// the others go on. Ends with every test it started ended.
SearchEnd RunSearchTests(const ExecutorSettings& settings,
                         const std::vector<SearchCandidate>& pending, uint32_t alreadyDone);
