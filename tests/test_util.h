// Helpers shared by the tests: scratch directories, running the built program,
// and the independent big-integer oracle.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// True when the tests run under the sanitizer build (PERVANEX_TEST_SMALL set):
// the large cases skip themselves there.
bool SmallOnly();

// A fresh empty directory under the build's temporary area, removed by nothing:
// each test gets its own so that checkpoint, log and result files never collide.
std::string MakeScratchDir(const std::string& tag);

struct RunResult {
  int status = -1;      // exit status, or 128 + signal number
  std::string out;      // standard output
  std::string err;      // standard error
};

// In a forked child: replaces it with the built program and these arguments.
[[noreturn]] void ExecProgram(const std::vector<std::string>& args);

// Runs the built program with the given arguments in dir, feeding stdinText.
RunResult RunProgram(const std::string& dir, const std::vector<std::string>& args,
                     const std::string& stdinText = "");

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// GMP's 2^(b^m) mod b^m+1: true for a probable prime (result 1); otherwise
// residue gets the 16 hex digits formed from the low bytes of base-b digits m-8 ... m-1.
bool GmpPrp(uint32_t b, uint32_t m, std::string* residue);
