// The program run in the background, to be signalled or killed at a chosen point of
// its test, and readers of the checkpoint and progress it leaves.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/test_util.h"

struct Running {
  pid_t pid = -1;
  std::string outPath;
  std::string errPath;
  bool ended = false;
  int status = -1;  // exit status, or 128 + signal number
};

// Starts the program in dir with standard input empty and standard output and error
// in files of dir. pauseMs >= 0 sets the checkpoint fault-injection pause.
inline Running StartProgram(const std::string& dir, const std::vector<std::string>& args,
                            int pauseMs = -1) {
  static int serial = 0;
  Running r;
  const std::string stem = dir + "/.spawn" + std::to_string(serial++);
  r.outPath = stem + ".out";
  r.errPath = stem + ".err";
  r.pid = fork();
  if (r.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(r.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(r.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The test runner may have blocked or ignored signals; the program starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    if (pauseMs >= 0) {
      setenv("PERVANEX_CHECKPOINT_TEST_DELAY_MS", std::to_string(pauseMs).c_str(), 1);
    } else {
      unsetenv("PERVANEX_CHECKPOINT_TEST_DELAY_MS");
    }
    ExecProgram(args);
  }
  return r;
}

inline void RecordEnd(Running* r, int ws) {
  r->ended = true;
  r->status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

inline int WaitForEnd(Running* r) {
  if (!r->ended) {
    int ws = 0;
    waitpid(r->pid, &ws, 0);
    RecordEnd(r, ws);
  }
  return r->status;
}

inline void SleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Polls cond until it holds (true) or the program has ended without it (false). A
// program that neither ends nor meets cond within minutes is killed: a hang guard only.
inline bool WaitUntil(Running* r, const std::function<bool()>& cond) {
  for (int polls = 0; polls < 300000; ++polls) {
    if (cond()) return true;
    if (!r->ended) {
      int ws = 0;
      if (waitpid(r->pid, &ws, WNOHANG) == r->pid) RecordEnd(r, ws);
    }
    if (r->ended) return cond();
    SleepMs(1);
  }
  kill(r->pid, SIGKILL);
  WaitForEnd(r);
  return false;
}

inline void Signal(Running* r, int signo) {
  if (!r->ended) kill(r->pid, signo);
}

inline std::string OutputOf(const Running& r) { return ReadFile(r.outPath); }
inline std::string ErrorsOf(const Running& r) { return ReadFile(r.errPath); }

inline uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// The stored step of a whole checkpoint of b^m+1 (47 + workBytes bytes, header of this
// build and candidate); 0 when the file is missing; -1 when it is anything else.
inline int64_t StoredStep(const std::string& dir, int32_t b, uint32_t m, size_t workBytes) {
  const std::string path = dir + "/pervane.ckpt";
  if (!FileExists(path)) return 0;
  const std::string s = ReadFile(path);
  if (s.size() != 47 + workBytes || Le32(s, 0) != 221 || Le32(s, 4) != 19 ||
      s.compare(8, 19, "x86 - 64-bit - SSE3") != 0 ||
      Le32(s, 27) != static_cast<uint32_t>(b) || Le32(s, 31) != m || Le32(s, 35) == 0) {
    return -1;
  }
  return Le32(s, 35);
}

// The "steps to go" figures of the progress lines, in the order printed.
inline std::vector<int64_t> ProgressSteps(const std::string& out) {
  static const std::regex line("\rTesting [0-9]+\\^[0-9]+\\+1\\.\\.\\.  ([0-9]+) steps to go ");
  std::vector<int64_t> steps;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    steps.push_back(std::stoll((*it)[1].str()));
  }
  return steps;
}

// The verdict line's text "b^m+1 is ... (RES=...)" or "b^m+1 is a probable prime.".
inline std::vector<std::string> VerdictsIn(const std::string& out) {
  static const std::regex line("\r([0-9]+\\^[0-9]+\\+1 is (composite\\. \\(RES=[0-9a-f]{16}\\)|"
                               "a probable composite\\. \\(RES=[0-9a-f]{16}\\)|"
                               "a probable prime\\.))");
  std::vector<std::string> verdicts;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    verdicts.push_back((*it)[1].str());
  }
  return verdicts;
}
