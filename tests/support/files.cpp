/*
 * Gives tests their own folders on disk and moves whole files in and out of memory as byte
 * strings. A ScratchWorkingDir takes its folder from MakeScratchDir, remembers where the process
 * stood and returns there when destroyed. The working directory belongs to the whole process, so
 * nested objects must end in the reverse order of their making.
 */
#include "tests/support/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

bool SmallOnly() { return std::getenv("PERVANEX_TEST_SMALL") != nullptr; }

std::string MakeScratchDir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/pervanex-" + tag + "-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable copy ending in a NUL.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return buf.data();
}

// Without its folder a test would write where another runs: nothing sensible goes on.
ScratchWorkingDir::ScratchWorkingDir(const std::string& tag) : dir_(MakeScratchDir(tag)) {
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr || chdir(dir_.c_str()) != 0) {
    std::perror("ScratchWorkingDir");
    std::abort();
  }
  home_ = here;
}

ScratchWorkingDir::~ScratchWorkingDir() {
  if (chdir(home_.c_str()) != 0) {
    std::perror("~ScratchWorkingDir");
    std::abort();
  }
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as "", just like an empty one.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  return names;
}

std::map<std::string, std::string> FolderSnapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const std::string& name : NamesIn(dir)) {
    struct stat st;
    // lstat does not follow links: a symbolic link is recorded by its own mode, not its target's
    // bytes. An entry gone since the listing is left out.
    if (lstat((dir + "/" + name).c_str(), &st) != 0) continue;
    entries[name] = S_ISREG(st.st_mode) ? "file " + ReadFile(dir + "/" + name)
                                        : "mode " + std::to_string(st.st_mode);
  }
  return entries;
}
