// Folders for the tests of the files the program keeps: a small tmpfs, filled or made
// read-only; a run whose standard streams live elsewhere, since RunProgram keeps its
// own in the working folder; and the sign of a checkpoint save under way.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/test_util.h"

// A 64 KiB tmpfs on a fresh directory, detached when it goes (a lock this process
// keeps there holds it busy until the process ends). mounted is false where the
// system refuses (no privilege); why then tells, and the test skips.
struct SmallDisk {
  std::string dir = MakeScratchDir("disk");
  bool mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
  std::string why = mounted ? "" : std::strerror(errno);

  SmallDisk() = default;
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk() {
    if (mounted) umount2(dir.c_str(), MNT_DETACH);
  }

  // Takes every free byte with the file "fill".
  void Fill() const {
    const int fd = open((dir + "/fill").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "x", 1) > 0) {
    }
    close(fd);
  }
  void Free() const { unlink((dir + "/fill").c_str()); }
  bool MakeReadOnly() const {
    return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
};

// RunProgram with standard input empty and the output streams in a folder of their own.
inline RunResult RunWithStreamsElsewhere(const std::string& dir,
                                         const std::vector<std::string>& args) {
  const std::string streams = MakeScratchDir("streams");
  const std::string outPath = streams + "/out", errPath = streams + "/err";
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(dir.c_str()) != 0 || in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    ExecProgram(args);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  RunResult r;
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  rmdir(streams.c_str());
  return r;
}

// True while a save of "pervane.ckpt" in dir is under way: its temporary, named
// "pervane.ckpt.new" or "pervane.ckpt.<process id>.new", is there.
inline bool CheckpointSaveUnderWay(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  const std::string prefix = "pervane.ckpt.", suffix = ".new";
  bool found = false;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
        name.ends_with(suffix)) {
      found = true;
    }
  }
  closedir(d);
  return found;
}
