// --search (search/local_search.h).
#include "search/local_search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "prp/prp.h"
#include "search/candidate_state.h"
#include "search/executor.h"
#include "search/search_file.h"
#include "search/search_folder.h"
#include "search/search_list.h"
#include "search/summary.h"

namespace {

// The stop signals of a search: every one asks for a stop, which the executor hands
// on to its tests.
bool SearchInterruptHandler(int) {
  // The handler only sets a flag, as little else may be done inside a signal handler;
  // RunSearchTests acts on it and comes back with SearchEnd::Stopped.
  stopRequested = 1;
  return true;
}

}  // namespace

// Works in a fixed order: list, folder, search file, program, tests, summary, exit status. The
// list is read first, so an unusable one returns before a folder is made. The options come by
// value because a jobs of 0 is replaced here.
int RunLocalSearch(SearchOptions o) {
  SearchList list;
  if (!LoadSearchList(o.list, &list)) return ExitFileUnusable;
  switch (TakeSearchFolder(o.folder, true)) {
    case FolderTake::Taken: break;
    case FolderTake::Busy: return ExitInstanceRunning;
    case FolderTake::Unusable: return ExitFileUnusable;
  }
  // Written only once the folder's lock is held, so a second search turned away as Busy cannot
  // replace the list named by the running one.
  if (int error = 0; !WriteSearchFile(o.folder, o.list, &error)) {
    std::fprintf(stderr, "Cannot write %s/%s: %s.  Nothing done.\n", o.folder.c_str(),
                 kSearchFile, std::strerror(error));
    return ExitFileUnusable;
  }
  char program[4096];
  if (!OwnProgramFile(program, sizeof program)) {
    std::fputs("Cannot find the program's own file to start its tests.\n", stderr);
    return ExitFileUnusable;
  }
  // The division rounds down: 16 cores at 4 threads give 4 tests at once, while 2 cores at 4
  // threads give 0, which max raises to 1. With jobs 0, threads must not be 0.
  if (o.jobs == 0) o.jobs = std::max<uint32_t>(1, CoresAvailable() / o.threads);

  uint32_t done = 0;
  const std::vector<SearchCandidate> pending = PendingCandidates(o.folder, list, o.prove, &done);
  std::printf("Search of '%s' in '%s': %zu candidate%s, %u done, %zu to test; %u at once, "
              "%u thread%s each.\n",
              o.list.c_str(), o.folder.c_str(), list.candidates.size(),
              list.candidates.size() == 1 ? "" : "s", done, pending.size(), o.jobs, o.threads,
              o.threads == 1 ? "" : "s");
  if (!list.unreadLines.empty() || !list.repeats.empty()) {
    const size_t unread = list.unreadLines.size();
    const size_t repeats = list.repeats.size();
    std::printf("%zu list line%s no candidate; %zu candidate%s listed again.\n", unread,
                unread == 1 ? " names" : "s name", repeats, repeats == 1 ? " is" : "s are");
  }
  // Output to a file or pipe is buffered, so without the flush these lines could stay unseen while
  // the tests run.
  std::fflush(stdout);

  InstallInterruptHandler(SearchInterruptHandler);
  const SearchEnd end = RunSearchTests(
      ExecutorSettings{.folder = o.folder, .list = o.list, .program = program, .jobs = o.jobs,
                       .threads = o.threads, .prove = o.prove},
      pending, done);

  const KnownList known{o.list, &list};
  // Runs whatever the value of end, so a stopped search also gathers and prints the results it
  // has.
  const SearchSummary summary = SummarizeSearch(o.folder, &known);
  std::fputs(FormatSummary(summary).c_str(), stdout);
  if (summary.gathered) {
    std::printf("Every result: %s/%s\n", o.folder.c_str(), kGatheredRecords);
  } else {
    std::fprintf(stderr, "Cannot write %s/%s.\n", o.folder.c_str(), kGatheredRecords);
  }
  // An early end decides the status by itself, even when the gathered records could not be
  // written; only Finished goes on to the check of each candidate.
  switch (end) {
    case SearchEnd::CheckFailures: return ExitCheckFailed;
    case SearchEnd::Stopped: return kSearchStoppedEarly;
    case SearchEnd::Finished: break;
  }
  // Every candidate of the list ran: one without its verdict (refused, stopped by the
  // guard or the check, its folder unusable, its test or proof ended without a result)
  // is a failure.
  for (const SearchCandidate& c : list.candidates) {
    // Read afresh from the folder, as pending and done date from before the tests. The loop takes
    // the whole list, so candidates that were done earlier count too.
    const CandidateStatus s = ReadCandidateStatus(o.folder, c.b, c.m);
    // The guard outcome is tested separately, so a candidate stopped by it fails the search even
    // if DoneForASearch accepts its status.
    if (!DoneForASearch(s, o.prove) || s.final.outcome == RecordOutcome::Guard) {
      return kSearchSomeFailed;
    }
  }
  return summary.gathered ? ExitOk : ExitFileUnusable;
}
