// The appended text files: the log "pervane.log" and the probable-prime list
// "verif.txt". Each line opens, appends, syncs and closes, so every line is complete
// on disk once written and no handle is held between tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "prp/prp.h"

namespace {

// A pipe, FIFO or device that has nothing to sync answers EINVAL (or EROFS): its line
// is delivered by the write alone.
bool SyncOrNothingToSync(int fd) {
  if (fsync(fd) == 0) return true;
  const int syncError = errno;
  struct stat st;
  if ((syncError == EINVAL || syncError == EROFS) && fstat(fd, &st) == 0 &&
      !S_ISREG(st.st_mode)) {
    return true;
  }
  errno = syncError;
  return false;
}

// The last byte of the regular file st describes ('\n' when it is empty or cannot be
// read): read through a handle of its own, since the append's is open for writing only.
char LastByte(const char* name, const struct stat& st) {
  if (st.st_size == 0) return '\n';
  const int in = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return '\n';
  struct stat again;
  char last = '\n';
  if (fstat(in, &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino ||
      pread(in, &last, 1, st.st_size - 1) != 1) {
    last = '\n';
  }
  (void)close(in);
  return last;
}

FileWrite AppendLine(const char* name, const char* text, bool ownLine) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of stalling the test.
  // 0666 before the umask, as fopen creates.
  const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return WriteFailed(errno);
  struct stat before;
  const bool regular = fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
  // A file left without a line end (a writer that died mid-line, junk) gets one in the
  // same write, so the line cannot be glued to the torn one.
  std::string line;
  if (ownLine && regular && LastByte(name, before) != '\n') line = std::string("\n") + text;
  const char* data = line.empty() ? text : line.c_str();
  if (!WriteAll(fd, data, std::strlen(data)) || !SyncOrNothingToSync(fd)) {
    const int failure = errno;
    // A line cut short by a full disk is taken back, so the retry's line starts a line.
    if (regular) (void)ftruncate(fd, before.st_size);
    (void)close(fd);
    return WriteFailed(failure);
  }
  if (close(fd) != 0) return WriteFailed(errno);
  return FileWrite{};
}

}  // namespace

FileWrite ProbeResultFile(const char* name, bool* missing) {
  *missing = false;
  // The flags of AppendLine but O_CREAT.
  const int fd = open(name, O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT) return WriteFailed(errno);
    *missing = true;
    return FileWrite{};
  }
  (void)close(fd);
  return FileWrite{};
}

FileWrite TryAppendResultLine(const char* name, const char* text) {
  return AppendLine(name, text, false);
}

FileWrite TryAppendLineOfItsOwn(const char* name, const char* text) {
  return AppendLine(name, text, true);
}
