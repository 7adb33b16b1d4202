// What the Slurm scripts (scripts/slurm/) ask of a search folder: the candidates still
// to test, as the task list of an array (--search-tasks), and whether one subfolder's
// candidate is done (--search-done), read as the local search reads it.
#pragma once

#include <string>

// --search-tasks: a line "<subfolder> <b>^<m>+1" on stdout for every candidate of the
// list a search still tests, its subfolder made; the counts on stderr. The exit status:
// ExitFileUnusable when the list or the folder cannot be used or a subfolder cannot be
// made (the others are listed), else ExitOk.
// prove: the search proves its probable primes (a probable prime whose proof is to run
// is listed).
int RunSearchTasks(const std::string& list, const std::string& searchFolder, bool prove);

// --search-done: whether the subfolder "<folder>/<b>_<m>" holds its candidate's final
// record, the state on stdout: status 0 when it does, kSearchNotDone when not (a
// check-failed record too: a search tests it again), ExitFileUnusable when it is no
// folder, ExitBadExpression for a name that is no candidate's subfolder; with prove,
// kSearchAwaitsProof for a probable prime whose primality proof is still to run.
inline constexpr int kSearchNotDone = 1;
inline constexpr int kSearchAwaitsProof = 12;
int RunSearchDone(const std::string& subfolder, bool prove);
