// A small tmpfs for the tests of the files the program keeps, filled or made read-only,
// and a run whose standard streams live outside the folder under test.
#pragma once

#include <sys/mount.h>

#include <string>
#include <vector>

#include "tests/support/program.h"

// A 64 KiB tmpfs on a fresh directory, detached when it goes (a lock this process
// keeps there holds it busy until the process ends). mounted is false where the
// system refuses (no privilege); why then tells, and the test skips.
struct SmallDisk {
  std::string dir;
  bool mounted = false;
  std::string why;

  SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  ~SmallDisk();

  // Takes every free byte with the file "fill".
  void Fill() const;
  void Free() const;
  bool MakeReadOnly() const;
};

// The program in dir with standard input empty and the output streams in a folder of
// their own, so that a full or read-only dir does not lose them.
RunResult RunWithStreamsElsewhere(
    const std::string& dir, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::optional<std::string>>>& env = {});
