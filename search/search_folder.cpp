// The search folder (search/search_folder.h).
#include "search/search_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "prp/prp.h"

FolderTake TakeSearchFolder(const std::string& folder, bool lock) {
  // A folder that exists already is fine, so a search can be run again in it. Only the last level
  // is made: with a missing parent, mkdir fails and the folder is Unusable.
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "Cannot make the search folder '%s': %s.  Nothing done.\n",
                 folder.c_str(), std::strerror(errno));
    return FolderTake::Unusable;
  }
  struct stat st;
  // EEXIST is also what mkdir reports for a plain file of that name, so the type is checked here.
  // stat follows links, so a link to a folder is accepted.
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "The search folder '%s' is not a folder.  Nothing done.\n",
                 folder.c_str());
    return FolderTake::Unusable;
  }
  // Making files in a folder needs both write and search permission.
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    std::fprintf(stderr, "Cannot write in the search folder '%s': %s.  Nothing done.\n",
                 folder.c_str(), std::strerror(errno));
    return FolderTake::Unusable;
  }
  // Without lock, Taken means only that the folder exists and can be written in; another process
  // may be working there.
  if (!lock) return FolderTake::Taken;
  const std::string name = folder + "/" + kLockFile;
  const FolderLock taken = LockFolder(name.c_str());
  if (taken.outcome == FolderLockOutcome::Taken) return FolderTake::Taken;
  if (taken.outcome == FolderLockOutcome::Held) {
    std::fprintf(stderr, "Another search works in '%s'.  Nothing done.\n", folder.c_str());
    return FolderTake::Busy;
  } else {
    std::fprintf(stderr, "Cannot lock the search folder '%s'.  Nothing done.\n",
                 folder.c_str());
  }
  return FolderTake::Unusable;
}
