// The search folder: made and checked before a search or a task list works in it.
#pragma once

#include <string>

// The search folder made (one level) and, with lock, locked for this process; false
// after a message on stderr. The lock keeps a second executor out; the tests' own locks
// keep any other process out of a candidate's subfolder.
bool TakeSearchFolder(const std::string& folder, bool lock);
