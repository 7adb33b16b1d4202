// A single test's progress on a terminal: the share done, the time per step and the
// time left after the plain line, which a file or a pipe gets alone, byte for byte;
// the step count of a test against GMP; -h and --help.
#include <fcntl.h>
#include <gmp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "front/progress_line.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/text.h"

namespace {

TEST(ProgressLine, StepsOfATestAreGmpsBitLengthLessOne) {
  struct Case {
    int32_t b;
    uint32_t m;
  };
  // Powers of ten, the largest base and size, bases next to powers of two, where
  // m log2 b lies closest to an integer.
  const Case kCases[] = {{10, 32},          {1000, 4096},       {100014, 32},
                         {2485064, 4096},   {2147483646, 32},   {2147483646, 4194304},
                         {1073741822, 4194304}, {6, 4194304},   {65534, 1048576},
                         {65538, 1048576},  {24518, 262144},    {1000000, 4194304}};
  for (const Case& c : kCases) {
    if (c.m > 262144 && SmallOnly()) continue;
    SCOPED_TRACE(std::to_string(c.b) + "^" + std::to_string(c.m) + "+1");
    Mpz e;
    mpz_ui_pow_ui(e.v, static_cast<unsigned long>(c.b), c.m);
    EXPECT_EQ(StepsOfTest(c.b, c.m), mpz_sizeinbase(e.v, 2) - 1);
  }
}

TEST(ProgressLine, Extras) {
  struct Case {
    uint32_t toGo;
    uint32_t total;
    double secondsPerStep;
    const char* text;
  };
  const Case kCases[] = {
      {87017, 87018, 0, "(0.0% done) "},
      {43509, 87018, 0, "(50.0% done) "},
      {4096, 40960, 2.5e-6, "(90.0% done, 2.50 us a step, 0:00:00 to go) "},
      {3000000, 4000000, 4.56e-5, "(25.0% done, 45.6 us a step, 0:02:17 to go) "},
      {7200000, 9600000, 1.5e-3, "(25.0% done, 1500 us a step, 3:00:00 to go) "},
  };
  for (const Case& c : kCases) {
    char out[96];
    FormatProgressExtras(out, sizeof out, c.toGo, c.total, c.secondsPerStep);
    EXPECT_EQ(std::string(out), c.text);
  }
}

// The program's standard output on a terminal of its own (a pseudo-terminal).
std::string OnTerminal(const std::string& dir, const std::vector<std::string>& args) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "";
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(slave, STDOUT_FILENO);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDERR_FILENO);
    close(master);
    if (chdir(dir.c_str()) != 0) _exit(126);
    ExecProgram(args);
  }
  close(slave);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return out;
}

TEST(ProgressLine, TerminalShowsShareAndTimeAPipeThePlainLine) {
  // 285064^4096+1: 74223 steps, 18 periodic points, 16 of them after one that times
  // the steps.
  const std::string expr = "285064^4096+1";
  const std::string ptyDir = MakeScratchDir("progress-pty");
  std::string terminal = OnTerminal(ptyDir, {"-q", expr});
  ASSERT_TRUE(Contains(terminal, "is composite. (RES=f81ed37ab6df33f9)")) << terminal;
  const std::regex extras(
      R"((\d+) steps to go \((\d+\.\d)% done, [0-9.]+ us a step, \d+:\d\d:\d\d to go\) \x1b\[K)");
  int shown = 0;
  for (auto it = std::sregex_iterator(terminal.begin(), terminal.end(), extras);
       it != std::sregex_iterator(); ++it) {
    ++shown;
    const double toGo = std::stod((*it)[1].str());
    EXPECT_NEAR(std::stod((*it)[2].str()), 100.0 * (1.0 - toGo / 74223), 0.051) << it->str();
  }
  EXPECT_EQ(shown, 16) << terminal;
  // The last periodic line clears the extras before the verdict is written over it.
  EXPECT_TRUE(Contains(terminal, "4096 steps to go \x1b[K\r285064^4096+1 is composite."))
      << terminal.substr(terminal.size() > 400 ? terminal.size() - 400 : 0);

  const std::string pipeDir = MakeScratchDir("progress-pipe");
  const RunResult piped = RunProgram(pipeDir, {"-q", expr});
  ASSERT_EQ(piped.status, 0);
  EXPECT_FALSE(Contains(piped.out, "done")) << "a pipe gets the plain line alone";
  EXPECT_FALSE(Contains(piped.out, "\x1b"));
  EXPECT_TRUE(Contains(piped.out, "\rTesting 285064^4096+1...  8192 steps to go \rTesting "));
}

TEST(Help, UsageAndStatusZero) {
  for (const char* option : {"-h", "--help"}) {
    SCOPED_TRACE(option);
    const std::string dir = MakeScratchDir("help");
    const RunResult r = RunProgram(dir, {option});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(Contains(r.out, "Usage: Pervanex -b            run bench\n"));
    EXPECT_TRUE(Contains(r.out, "       Pervanex               use interactive mode\n"));
    EXPECT_TRUE(Contains(r.out, "Pervanex --search <list> <folder>"));
    EXPECT_TRUE(Contains(r.out, "Pervanex --summary <folder>"));
    EXPECT_FALSE(Contains(r.out, "A program for finding")) << "no mode runs";
    EXPECT_FALSE(FileExists(dir + "/pervane.lock")) << "no lock taken: nothing is done";
  }
}

}  // namespace
