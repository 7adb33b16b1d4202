// Scratch folders and whole-file reads and writes for the tests.
#pragma once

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

// The names in dir other than "." and "..", in directory order.
std::vector<std::string> NamesIn(const std::string& dir);
