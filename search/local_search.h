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
// The exit status: ExitCheckFailed when failed error checks stopped it, ExitOk at its
// end and after a stop, ExitFileUnusable (after a message) when the list, the folder or
// the program's own file cannot be used.
int RunLocalSearch(SearchOptions o);
