// Starting the built program (or a function of the test in a forked child) with
// arguments, standard input, environment and signal dispositions chosen by the caller,
// in the foreground (Run) or the background (Start), its output kept in files.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

struct Launch {
  std::string dir;                // working folder of the child
  std::vector<std::string> args;  // after the program's name
  std::string input;              // standard input; empty: /dev/null
  bool keepInputOpen = false;     // standard input a pipe whose write end Running::in holds
  std::string streamsDir;         // folder of the output files; empty: dir
  // Variables set in the child, or removed where the value is nullopt.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // Signals unblocked and at their default actions, whatever the test runner set.
  bool defaultSignals = false;
  unsigned alarmSeconds = 0;  // an alarm the child inherits; 0: none
};

struct Running {
  pid_t pid = -1;
  int in = -1;  // write end of standard input (keepInputOpen), else -1
  std::string inPath;
  std::string outPath;
  std::string errPath;
  bool ended = false;
  int status = -1;  // exit status, or 128 + signal number
};

// The status as RunResult gives it, from a waitpid status.
int StatusOf(int waitStatus);

// In a forked child: replaces it with the built program and these arguments.
[[noreturn]] void ExecProgram(const std::vector<std::string>& args);

// Starts the child: the built program with how.args, or body (whose return is the exit
// status) when given. Its stream files are ".spawn*" in how.streamsDir or how.dir.
Running Start(const Launch& how, const std::function<int()>& body = {});

// Closes standard input if kept open, waits for the end, and reads both streams.
RunResult Finish(Running* r);

// In a forked child (a body given to Start or Run): its address space may grow by only
// headroom bytes beyond what it holds now; false where the limit cannot be set.
bool LimitAddressSpaceGrowth(size_t headroom);

// Start and Finish, the stream files (".run*") removed again.
RunResult Run(const Launch& how, const std::function<int()>& body = {});

// Runs the built program with the given arguments in dir, feeding stdinText.
RunResult RunProgram(const std::string& dir, const std::vector<std::string>& args,
                     const std::string& stdinText = "");

// The program in the background in dir with standard input empty and default signal
// actions; pauseMs >= 0 sets the checkpoint fault-injection pause, otherwise none.
Running StartProgram(const std::string& dir, const std::vector<std::string>& args,
                     int pauseMs = -1);

void RecordEnd(Running* r, int waitStatus);
int WaitForEnd(Running* r);
// Reaps the run if it has ended; true while it runs.
bool StillRunning(Running* r);
void SleepMs(int ms);

// Polls cond until it holds (true) or the program has ended without it (false). A
// program that neither ends nor meets cond within minutes is killed: a hang guard only.
bool WaitUntil(Running* r, const std::function<bool()>& cond);

void Signal(Running* r, int signo);
std::string OutputOf(const Running& r);
std::string ErrorsOf(const Running& r);

// Sets name to value for the programs a test runs, or removes it where value is nullptr.
void SetEnv(const char* name, const char* value);

// Sets a variable for the programs a test runs, and removes it again.
struct ScopedEnv {
  std::string name;
  ScopedEnv(const std::string& n, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};
