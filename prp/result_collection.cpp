#include "prp/result_collection.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace {

constexpr int kFlags = O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK;

Collected FailedWith(int fd, int error) {
  if (fd >= 0) (void)close(fd);
  Collected c;
  c.outcome = Collection::Failed;
  c.error = error;
  return c;
}

// The folder of a file just made holds its name once synced.
bool SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = fsync(fd) == 0;
  const int error = errno;
  (void)close(fd);
  errno = error;
  return synced;
}

}  // namespace

Collected AppendRecordsOnce(const std::string& path, const std::vector<ResultRecord>& records) {
  bool made = false;
  int fd = open(path.c_str(), kFlags);
  if (fd < 0 && errno == ENOENT) {
    // 0666 before the umask, as fopen makes it.
    fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    made = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open(path.c_str(), kFlags);
  }
  if (fd < 0) return FailedWith(-1, errno);
  struct stat st;
  if (fstat(fd, &st) != 0) return FailedWith(fd, errno);
  if (!S_ISREG(st.st_mode)) {
    (void)close(fd);
    return Collected{Collection::NotRegular, 0, 0};
  }
  // Held until the close: the lines another collector appends meanwhile are read.
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return FailedWith(fd, errno);
  }
  if (fstat(fd, &st) != 0) return FailedWith(fd, errno);
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t from = size > kMaxCollectedBytes ? size - kMaxCollectedBytes : 0;
  std::string bytes(size - from, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = pread(fd, &bytes[got], bytes.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailedWith(fd, errno);
    if (n == 0) break;  // cut short by a writer that takes no lock: what is there is read
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  std::string text;
  size_t appended = 0;
  for (const ResultRecord& r : records) {
    const std::string line = FormatRecord(r);
    // A whole line of the tail: the file's first, or one after a line end (the tail's
    // first, cut where the file is longer, never).
    std::string afterEnd = "\n";
    afterEnd += line;
    const bool there = (from == 0 && bytes.compare(0, line.size(), line) == 0) ||
                       bytes.find(afterEnd) != std::string::npos;
    if (there || text.find(line) != std::string::npos) continue;
    text += line;
    ++appended;
  }
  if (appended == 0) {
    (void)close(fd);
    return Collected{Collection::AlreadyThere, 0, 0};
  }
  // A file that ends inside a line (a writer that died mid-line, junk) gets its line end
  // in the same write.
  std::string out = !bytes.empty() && bytes.back() != '\n' ? "\n" : "";
  out += text;
  if (!WriteAll(fd, out.data(), out.size()) || fsync(fd) != 0 || (made && !SyncFolderOf(path))) {
    const int error = errno;
    (void)ftruncate(fd, static_cast<off_t>(size));
    return FailedWith(fd, error);
  }
  if (close(fd) != 0) return FailedWith(-1, errno);
  return Collected{Collection::Appended, 0, appended};
}
