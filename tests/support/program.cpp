/*
 * Launches a child by fork with its three standard streams redirected, then follows it through a
 * Running record until its wait status has been collected. StartAs does the launch for both Start
 * and Run, and the parent later reads the output back from the stream files. WaitForEnd and
 * StillRunning both reap through RecordEnd, whose ended flag keeps a process from being waited for
 * twice. A Running must therefore be passed by pointer to the same object from launch to Finish.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

// An exit with 3 gives 3, and a death by SIGKILL (9) gives 128 + 9 = 137.
int StatusOf(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

void ExecProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(PERVANEX_BIN));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(PERVANEX_BIN, argv.data());
  // Reached only when execv fails; _exit keeps the forked copy from running the test process's
  // exit handlers.
  _exit(127);
}

namespace {

// Stream files of one child: the pid and a serial keep those of forked workers apart.
std::string StreamStem(const Launch& how, const char* kind) {
  static std::atomic<int> serial{0};
  const std::string& folder = how.streamsDir.empty() ? how.dir : how.streamsDir;
  return folder + "/." + kind + std::to_string(getpid()) + "-" + std::to_string(serial++);
}

Running StartAs(const Launch& how, const std::function<int()>& body, const char* kind) {
  Running r;
  const std::string stem = StreamStem(how, kind);
  r.outPath = stem + ".out";
  r.errPath = stem + ".err";
  if (!how.keepInputOpen && !how.input.empty()) {
    r.inPath = stem + ".in";
    WriteFile(r.inPath, how.input);
  }
  int inPipe[2] = {-1, -1};
  // On a failed pipe the pid stays -1, so WaitForEnd returns status -1 without waiting.
  if (how.keepInputOpen && pipe(inPipe) != 0) return r;
  // Buffered output of the test must not reach the child's files twice.
  std::fflush(stdout);
  std::fflush(stderr);
  r.pid = fork();
  if (r.pid == 0) {
    const int in = how.keepInputOpen ? inPipe[0]
                   : r.inPath.empty() ? open("/dev/null", O_RDONLY)
                                      : open(r.inPath.c_str(), O_RDONLY);
    const int out = open(r.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(r.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The chdir comes after the opens, so relative stream paths resolve against the parent's
    // working folder, as they do when the parent reads them.
    if (in < 0 || out < 0 || err < 0 || chdir(how.dir.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // The child must drop its copy of the pipe's write end, or it would never see end of file on
    // its own input. The test fd > 2 spares the standard streams and skips the -1 of an unused
    // pipe.
    for (int fd : {in, out, err, inPipe[1]}) {
      if (fd > 2) close(fd);
    }
    // A blocked mask and ignored signals survive exec, so they are reset here, before the program
    // starts.
    if (how.defaultSignals) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) signal(s, SIG_DFL);
    }
    // The tests look for the checkpoints of periodic points: a save at every one,
    // unless the test names the variable itself.
    setenv("PERVANEX_SAVE_SECONDS", "0", 0);
    // Proofs are the proof tests' to ask for: the others see the files and lines they
    // always did.
    setenv("PERVANEX_PROOF_POWER", "0", 0);
    // Applied after the two defaults above, so the caller's values win; those defaults also leave
    // an inherited value alone.
    for (const auto& [name, value] : how.env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    if (how.alarmSeconds > 0) alarm(how.alarmSeconds);
    if (!body) ExecProgram(how.args);
    const int status = body();
    // _exit does not flush stdio, so what body printed is written out first.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
  }
  if (how.keepInputOpen) {
    close(inPipe[0]);
    r.in = inPipe[1];
  }
  return r;
}

}  // namespace

Running Start(const Launch& how, const std::function<int()>& body) {
  return StartAs(how, body, "spawn");
}

RunResult Finish(Running* r) {
  // Closing comes before waiting: a child that reads to end of file would otherwise never finish.
  if (r->in >= 0) {
    close(r->in);
    r->in = -1;
  }
  RunResult result;
  result.status = WaitForEnd(r);
  result.out = OutputOf(*r);
  result.err = ErrorsOf(*r);
  return result;
}

bool LimitAddressSpaceGrowth(size_t headroom) {
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  size_t pages = 0;
  const bool read = std::fscanf(statm, "%zu", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  // The first statm field is the total size in pages: 1000 pages of 4096 bytes and a headroom of
  // 1000000 give a limit of 5096000 bytes.
  const size_t now = pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const rlimit limit{now + headroom, now + headroom};
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

RunResult Run(const Launch& how, const std::function<int()>& body) {
  Running r = StartAs(how, body, "run");
  const RunResult result = Finish(&r);
  for (const std::string& path : {r.inPath, r.outPath, r.errPath}) {
    if (!path.empty()) unlink(path.c_str());
  }
  return result;
}

RunResult RunProgram(const std::string& dir, const std::vector<std::string>& args,
                     const std::string& stdinText) {
  return Run(Launch{.dir = dir, .args = args, .input = stdinText});
}

Running StartProgram(const std::string& dir, const std::vector<std::string>& args, int pauseMs) {
  Launch how{.dir = dir, .args = args, .defaultSignals = true};
  // A negative pauseMs actively removes the variable, so a value inherited from the test's
  // environment has no effect.
  how.env.emplace_back("PERVANEX_CHECKPOINT_TEST_DELAY_MS",
                       pauseMs >= 0 ? std::optional<std::string>(std::to_string(pauseMs))
                                    : std::nullopt);
  return Start(how);
}

void RecordEnd(Running* r, int waitStatus) {
  r->ended = true;
  r->status = StatusOf(waitStatus);
}

int WaitForEnd(Running* r) {
  if (!r->ended && r->pid > 0) {
    int ws = 0;
    waitpid(r->pid, &ws, 0);
    RecordEnd(r, ws);
  }
  return r->status;
}

bool StillRunning(Running* r) {
  int ws = 0;
  // With WNOHANG, waitpid returns 0 while the child runs, so only a real end is recorded.
  if (!r->ended && waitpid(r->pid, &ws, WNOHANG) == r->pid) RecordEnd(r, ws);
  return !r->ended;
}

void SleepMs(int ms) {
  // Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

bool WaitUntil(Running* r, const std::function<bool()>& cond) {
  for (int polls = 0; polls < 300000; ++polls) {
    if (cond()) return true;
    // The child may have met cond between the check above and its end, so cond is asked once more.
    if (!StillRunning(r)) return cond();
    SleepMs(1);
  }
  kill(r->pid, SIGKILL);
  WaitForEnd(r);
  return false;
}

void Signal(Running* r, int signo) {
  // Once reaped, the pid may belong to another process, so no signal is sent.
  if (!r->ended) kill(r->pid, signo);
}

std::string OutputOf(const Running& r) { return ReadFile(r.outPath); }
std::string ErrorsOf(const Running& r) { return ReadFile(r.errPath); }

void SetEnv(const char* name, const char* value) {
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

ScopedEnv::ScopedEnv(const std::string& n, const std::string& value) : name(n) {
  setenv(name.c_str(), value.c_str(), 1);
}
// Unsets the variable whatever it held before; an earlier value is not restored.
ScopedEnv::~ScopedEnv() { unsetenv(name.c_str()); }
