// What the Slurm scripts ask of a search folder (search/slurm_tasks.h).
#include "search/slurm_tasks.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "prp/prp.h"
#include "search/candidate_folder.h"
#include "search/candidate_state.h"
#include "search/search_file.h"
#include "search/search_folder.h"
#include "search/search_list.h"

// The task lines go to stdout, the counts and messages here to stderr, so a script can take stdout
// as the task list. The list is loaded first: when it cannot be read, the folder is not taken.
int RunSearchTasks(const std::string& listPath, const std::string& searchFolder, bool prove) {
  SearchList list;
  if (!LoadSearchList(listPath, &list)) return ExitFileUnusable;
  if (TakeSearchFolder(searchFolder, false) != FolderTake::Taken) return ExitFileUnusable;
  // The summary of the tasks' results finds the list's lines through it.
  if (int error = 0; !WriteSearchFile(searchFolder, listPath, &error)) {
    std::fprintf(stderr, "Cannot write %s/%s: %s.  Nothing done.\n", searchFolder.c_str(),
                 kSearchFile, std::strerror(error));
    return ExitFileUnusable;
  }
  uint32_t done = 0;
  const std::vector<SearchCandidate> pending = PendingCandidates(searchFolder, list, prove, &done);
  int status = ExitOk;
  for (const SearchCandidate& c : pending) {
    // A subfolder that cannot be made costs only its own line; the rest are still listed, and
    // status carries the failure to the end.
    if (MakeCandidateFolder(searchFolder, c) != CandidateFolder::Made) {
      status = ExitFileUnusable;
      continue;
    }
    std::printf("%s %s\n", CandidateFolderName(c.b, c.m).c_str(), CandidateExpression(c).c_str());
  }
  std::fprintf(stderr, "%zu candidates, %u done, %zu to test.\n", list.candidates.size(), done,
               pending.size());
  return status;
}

int RunSearchDone(const std::string& subfolder, bool prove) {
  // Trailing slashes would leave the name empty: "run/3_16/" becomes "run/3_16", and a lone "/"
  // stays.
  std::string path = subfolder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t cut = path.rfind('/');
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  // "run/3_16" has the parent "run", "/3_16" has "/", and a bare "3_16" has ".".
  const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  int32_t b = 0;
  uint32_t m = 0;
  if (!ParseCandidateFolderName(name, &b, &m)) {
    std::fprintf(stderr, "'%s' is not a candidate's subfolder <b>_<m>.\n", subfolder.c_str());
    return ExitBadExpression;
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "Cannot open the subfolder '%s'\n", subfolder.c_str());
    return ExitFileUnusable;
  }
  const CandidateStatus s = ReadCandidateStatus(parent, b, m);
  const std::string expr = CandidateExpression(SearchCandidate{b, m});
  // Comes before the Done branches, since only here does a probable prime without its proof get a
  // status of its own.
  if (AwaitsProof(s, prove)) {
    std::printf("%s is not done: a probable prime, its proof to run.\n", expr.c_str());
    return kSearchAwaitsProof;
  }
  // A final record that does not settle the candidate for a search: it is tested again, so it is
  // not done.
  if (s.state == CandidateState::Done && !DoneForASearch(s, prove)) {
    std::printf("%s is not done: check-failed.\n", expr.c_str());
    return kSearchNotDone;
  }
  if (s.state == CandidateState::Done) {
    std::printf("%s is done: %s", expr.c_str(), RecordOutcomeName(s.final.outcome));
    if (!s.final.residue.empty()) std::printf(" (RES=%s)", s.final.residue.c_str());
    std::printf(".\n");
    return ExitOk;
  }
  // Done has returned above; whatever is neither stopped nor refused is called untested, and all
  // of them end in kSearchNotDone.
  const char* state = s.state == CandidateState::Stopped   ? "stopped"
                      : s.state == CandidateState::Refused ? "refused"
                                                           : "untested";
  std::printf("%s is not done: %s.\n", expr.c_str(), state);
  return kSearchNotDone;
}
