// A candidate's subfolder of a search folder, "<b>_<m>": the program's own files of a
// test of b^m+1 there ("-q b^m+1" run in it), and its console streams beside them.
#pragma once

#include <cstdint>
#include <string>

#include "search/search_list.h"

// The subfolder of b^m+1 under the search folder: "<b>_<m>".
std::string CandidateFolderName(int32_t b, uint32_t m);
// Parses a subfolder name; false for one that is no candidate's.
bool ParseCandidateFolderName(const std::string& name, int32_t* b, uint32_t* m);

// The files of a subfolder besides the program's own: its console streams.
inline constexpr char kCandidateOut[] = "pervane.out";
inline constexpr char kCandidateErr[] = "pervane.err";

enum class CandidateFolder { Made, NotMade, NotAFolder };
// The candidate's subfolder made, or there already; a link or anything else in its place
// is not followed. What it cannot use is said on stderr.
CandidateFolder MakeCandidateFolder(const std::string& searchFolder, const SearchCandidate& c);

// The first of the subfolder's record file and console streams that is there but not a
// regular file (a FIFO would stall the test's start, a device would swallow its
// record), or "" when there is none.
std::string UnusableFileIn(const std::string& dir);
