// A candidate's subfolder (search/candidate_folder.h).
#include "search/candidate_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/whole_number.h"
#include "prp/result_record.h"

// Plain decimals without padding give each pair a single spelling, 1500 and 8192 becoming
// "1500_8192"; ParseCandidateFolderName relies on that.
std::string CandidateFolderName(int32_t b, uint32_t m) {
  return std::to_string(b) + "_" + std::to_string(m);
}

// The outputs are set before the last comparison, so a false return may still have changed them:
// "007_8" stores 7 and 8, then fails against "7_8".
bool ParseCandidateFolderName(const std::string& name, int32_t* b, uint32_t* m) {
  const size_t cut = name.find('_');
  // An empty side is refused here, as in "_8192" or "1500_".
  if (cut == std::string::npos || cut == 0 || cut + 1 >= name.size()) return false;
  const WholeNumber bn = ReadWholeNumber(name, 0, WholeNumberRules{.highest = INT32_MAX});
  const WholeNumber mn = ReadWholeNumber(name, cut + 1, WholeNumberRules{.highest = UINT32_MAX});
  // Each number must fill its whole side of the underscore, so trailing characters fail.
  if (bn.outcome != WholeNumberOutcome::Number || bn.end != cut ||
      mn.outcome != WholeNumberOutcome::Number || mn.end != name.size()) {
    return false;
  }
  *b = static_cast<int32_t>(bn.value);
  *m = static_cast<uint32_t>(mn.value);
  return CandidateFolderName(*b, *m) == name;  // no leading zeros
}

CandidateFolder MakeCandidateFolder(const std::string& searchFolder, const SearchCandidate& c) {
  const std::string dir = searchFolder + "/" + CandidateFolderName(c.b, c.m);
  struct stat st;
  // EEXIST says only that the name is taken, not by what; the checks below decide that. One level
  // is made, so searchFolder must exist already.
  if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "Cannot make the folder '%s' of %d^%u+1: %s.\n", dir.c_str(), c.b,
                 c.m, std::strerror(errno));
    return CandidateFolder::NotMade;
  }
  // lstat describes the link itself, where stat would report its target and let a link to a folder
  // pass as one.
  if (lstat(dir.c_str(), &st) != 0) {
    std::fprintf(stderr, "Cannot use the folder '%s' of %d^%u+1: %s.\n", dir.c_str(), c.b,
                 c.m, std::strerror(errno));
    return CandidateFolder::NotMade;
  }
  if (S_ISLNK(st.st_mode)) {
    std::fprintf(stderr, "'%s' of %d^%u+1 is a symbolic link, not a folder: it is not "
                 "followed.  Not tested.\n", dir.c_str(), c.b, c.m);
    return CandidateFolder::NotAFolder;
  }
  if (!S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "'%s' of %d^%u+1 is not a folder.  Not tested.\n", dir.c_str(), c.b,
                 c.m);
    return CandidateFolder::NotAFolder;
  }
  return CandidateFolder::Made;
}

std::string UnusableFileIn(const std::string& dir) {
  for (const char* name : {kRecordFile, kCandidateOut, kCandidateErr}) {
    struct stat st;
    const std::string path = dir + "/" + name;
    // A failed stat, as for a file not yet created, counts as nothing in the way.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return path;
  }
  return "";
}
