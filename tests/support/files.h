// Scratch folders and whole-file reads and writes for the tests.
#pragma once

#include <map>
#include <string>
#include <vector>

// True when the tests run under the sanitizer build (PERVANEX_TEST_SMALL set):
// the large cases skip themselves there.
bool SmallOnly();

// A fresh empty directory under the build's temporary area, removed by nothing:
// each test gets its own so that checkpoint, log and result files never collide.
std::string MakeScratchDir(const std::string& tag);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// The working directory moved into a fresh scratch directory for the object's life,
// for the routines that write their files where they stand.
class ScratchWorkingDir {
 public:
  explicit ScratchWorkingDir(const std::string& tag);
  ~ScratchWorkingDir();
  ScratchWorkingDir(const ScratchWorkingDir&) = delete;
  ScratchWorkingDir& operator=(const ScratchWorkingDir&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  std::string home_;
  std::string dir_;
};

// The names in dir other than "." and "..", in directory order.
std::vector<std::string> NamesIn(const std::string& dir);

// Every entry of dir: its name, then its type and, for a regular file, its bytes.
std::map<std::string, std::string> FolderSnapshot(const std::string& dir);
