/*
 * Provides scratch folders, whole-file reads and writes, a foreground run of the built program,
 * and GMP's own probable prime test to compare it with. RunProgram passes the streams through
 * files in the run's folder: it writes the input, forks, waits, reads both outputs and deletes the
 * files. GmpPrp computes its verdict and residue independently of the program.
 */
#include "tests/test_util.h"

#include <fcntl.h>
#include <gmp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Only the variable's presence counts: an empty value or "0" also selects the small cases.
bool SmallOnly() { return std::getenv("PERVANEX_TEST_SMALL") != nullptr; }

std::string MakeScratchDir(const std::string& tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base ? base : "/tmp") + "/pervanex-" + tag + "-XXXXXX";
  // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  return buf.data();
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is closed on return, so a child forked afterwards finds all the bytes in the file.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void ExecProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(PERVANEX_BIN));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(PERVANEX_BIN, argv.data());
  _exit(127);
}

RunResult RunProgram(const std::string& dir, const std::vector<std::string>& args,
                     const std::string& stdinText) {
  static std::atomic<int> serial{0};
  // The pid separates parallel test processes, the serial the runs within one process.
  std::string stem = dir + "/.run" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  std::string inPath = stem + ".in", outPath = stem + ".out", errPath = stem + ".err";
  WriteFile(inPath, stdinText);
  RunResult r;
  pid_t pid = fork();
  if (pid == 0) {
    // The stream paths are opened after this change of folder, so dir has to be an absolute path.
    if (chdir(dir.c_str()) != 0) _exit(127);
    int in = open(inPath.c_str(), O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    ExecProgram(args);
  }
  int ws = 0;
  waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  unlink(inPath.c_str());
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

// With a non-null residue, m must be at least 8. The residue is filled for a probable prime too: r
// = 1 with m above 8 gives sixteen zeros.
bool GmpPrp(uint32_t b, uint32_t m, std::string* residue) {
  mpz_t n, e, r, base2;
  mpz_inits(n, e, r, base2, nullptr);
  mpz_ui_pow_ui(e, b, m);
  mpz_add_ui(n, e, 1);
  mpz_set_ui(base2, 2);
  mpz_powm(r, base2, e, n);
  bool prp = mpz_cmp_ui(r, 1) == 0;
  if (residue != nullptr) {
    // digit t of r in base b is floor(r / b^t) mod b; the top eight digits are r / b^(m-8).
    mpz_t top, d;
    mpz_inits(top, d, nullptr);
    mpz_ui_pow_ui(d, b, m - 8);
    mpz_fdiv_q(top, r, d);
    char text[17];
    for (int k = 0; k < 8; ++k) {
      // The division leaves the quotient in top and returns the remainder, so digits come out from
      // m-8 upwards. With b = 1000, a digit 999 = 0x3e7 is written as "e7". Each snprintf ends
      // with a null that the next pair overwrites; the last one fills text[16].
      unsigned long digit = mpz_fdiv_q_ui(top, top, b);
      std::snprintf(text + 2 * k, 3, "%02x", static_cast<unsigned>(digit & 0xff));
    }
    *residue = text;
    mpz_clears(top, d, nullptr);
  }
  mpz_clears(n, e, r, base2, nullptr);
  return prp;
}
