// --search (search/local_search.h).
#include "search/local_search.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "prp/prp.h"
#include "search/candidate_state.h"
#include "search/executor.h"
#include "search/search_folder.h"
#include "search/search_list.h"
#include "search/summary.h"

namespace {

// The stop signals of a search: every one asks for a stop, which the executor hands
// on to its tests.
bool SearchInterruptHandler(int) {
  stopRequested = 1;
  return true;
}

}  // namespace

int RunLocalSearch(SearchOptions o) {
  SearchList list;
  if (!LoadSearchList(o.list, &list)) return ExitFileUnusable;
  switch (TakeSearchFolder(o.folder, true)) {
    case FolderTake::Taken: break;
    case FolderTake::Busy: return ExitInstanceRunning;
    case FolderTake::Unusable: return ExitFileUnusable;
  }
  char program[4096];
  if (!OwnProgramFile(program, sizeof program)) {
    std::fputs("Cannot find the program's own file to start its tests.\n", stderr);
    return ExitFileUnusable;
  }
  if (o.jobs == 0) o.jobs = std::max<uint32_t>(1, CoresAvailable() / o.threads);

  uint32_t done = 0;
  const std::vector<SearchCandidate> pending = PendingCandidates(o.folder, list, o.prove, &done);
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
  const SearchEnd end = RunSearchTests(
      ExecutorSettings{.folder = o.folder, .list = o.list, .program = program, .jobs = o.jobs,
                       .threads = o.threads, .prove = o.prove},
      pending, done);

  const SearchSummary summary = SummarizeSearch(o.folder);
  std::fputs(FormatSummary(summary).c_str(), stdout);
  if (summary.gathered) {
    std::printf("Every record: %s/%s\n", o.folder.c_str(), kGatheredRecords);
  } else {
    std::fprintf(stderr, "Cannot write %s/%s.\n", o.folder.c_str(), kGatheredRecords);
  }
  return end == SearchEnd::CheckFailures ? ExitCheckFailed : ExitOk;
}
