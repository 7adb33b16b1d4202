// The folder lock: an exclusive flock on a file that is never removed (removing it
// would let a later instance lock a new file while an older one holds the old).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace {

// The descriptors of the locks this process holds. A process that starts its work
// again in the same folder (the tests call the program's main more than once) is
// still the one instance there, and flock would refuse its second descriptor.
constexpr int kHeldCapacity = 16;
int heldLocks[kHeldCapacity];
int heldCount = 0;

bool SameFile(const struct stat& a, int fd) {
  struct stat b;
  return fstat(fd, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Closes fd (when open) and returns outcome.
FolderLock Drop(int fd, FolderLockOutcome outcome, int error) {
  if (fd >= 0) (void)close(fd);
  return {outcome, error};
}

}  // namespace

FolderLock LockFolder(const char* name) {
  // O_NONBLOCK: a FIFO under the name opens at once and is then refused.
  int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    // A file we may not write still locks when it can be read; when it is missing
    // the folder is read-only to us and nothing can be written there anyway.
    fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return Drop(-1, FolderLockOutcome::Unwritable, 0);
  }
  if (fd < 0) {
    const int error = errno;
    if (error == EISDIR) return Drop(-1, FolderLockOutcome::NotRegular, 0);
    return Drop(-1, FolderLockOutcome::Failed, error);
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return Drop(fd, FolderLockOutcome::Failed, errno);
  if (!S_ISREG(st.st_mode)) return Drop(fd, FolderLockOutcome::NotRegular, 0);
  for (int i = 0; i < heldCount; ++i) {
    if (SameFile(st, heldLocks[i])) return Drop(fd, FolderLockOutcome::Taken, 0);
  }
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (heldCount < kHeldCapacity) heldLocks[heldCount++] = fd;
      return {FolderLockOutcome::Taken, 0};
    }
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Drop(fd, FolderLockOutcome::Held, 0);
    return Drop(fd, FolderLockOutcome::Failed, errno);
  }
}

bool FolderLockHeld(const char* name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  bool held = false;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    int r;
    while ((r = flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    held = r != 0 && errno == EWOULDBLOCK;
  }
  (void)close(fd);  // releases the probe's lock
  return held;
}

bool CurrentFolder(char* path, size_t size) { return getcwd(path, size) != nullptr; }
