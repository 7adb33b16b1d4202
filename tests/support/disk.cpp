/*
 * Gives the tests a tiny file system to fill, free or turn read-only, and a run whose output
 * survives that. A refused mount leaves a plain folder on the ordinary disk, so mounted must be
 * checked before Fill.
 */
#include "tests/support/disk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Members initialise in declaration order, so errno is read straight after the failed mount.
SmallDisk::SmallDisk()
    : dir(MakeScratchDir("disk")),
      mounted(mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0),
      why(mounted ? "" : std::strerror(errno)) {}

SmallDisk::~SmallDisk() {
  if (mounted) umount2(dir.c_str(), MNT_DETACH);
}

void SmallDisk::Fill() const {
  const int fd = open((dir + "/fill").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  const std::string block(4096, 'x');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  // Single bytes use up what is left once block writes fail.
  while (write(fd, "x", 1) > 0) {
  }
  close(fd);
}

void SmallDisk::Free() const { unlink((dir + "/fill").c_str()); }

bool SmallDisk::MakeReadOnly() const {
  return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

RunResult RunWithStreamsElsewhere(
    const std::string& dir, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  const std::string streams = MakeScratchDir("streams");
  Launch how;
  how.dir = dir;
  how.args = args;
  how.streamsDir = streams;
  how.env = env;
  const RunResult r = Run(how);
  rmdir(streams.c_str());
  return r;
}
