// --search: a list tested in a search folder on this machine, several tests at once,
// then the folder's summary.
#pragma once

#include <cstdint>
#include <string>

struct SearchOptions {
  std::string list;
  std::string folder;
  uint32_t jobs = 0;  // 0: the cores this process may use, over threads
  uint32_t threads = 1;
  bool prove = true;  // every probable prime proven after its test (--prove)
};
// The exit status: ExitOk when every candidate of the list has its verdict (and, with
// prove, every probable prime its proof), kSearchSomeFailed (search/summary.h) when one
// has none, kSearchStoppedEarly after a stop, ExitCheckFailed when failed error checks
// stopped it, ExitInstanceRunning when another search holds the folder,
// ExitFileUnusable (after a message) when the list, the folder, its kSearchFile or the
// program's own file cannot be used, or the gathered records cannot be written.
int RunLocalSearch(SearchOptions o);
