// The search folder: made and checked before a search or a task list works in it.
#pragma once

#include <string>

// The search folder made (one level) and, with lock, locked for this process; every
// other outcome after a message on stderr. The lock keeps a second executor out; the tests' own locks
// keep any other process out of a candidate's subfolder.
enum class FolderTake {
  Taken,
  Busy,      // another search holds its lock (said on stderr)
  Unusable,  // not made, no folder, not writable or not lockable (said on stderr)
};
FolderTake TakeSearchFolder(const std::string& folder, bool lock);
