// Processes: this one's cores and program file, and children started in a folder of
// their own, reaped without waiting and asked to stop.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"

extern char** environ;

uint32_t CoresAvailable() {
  cpu_set_t set;
  // The affinity mask honours a narrower core set given to the process. The call fails with EINVAL
  // when the kernel's mask is wider than cpu_set_t; the count of online processors then stands in,
  // and 1 if that is unknown too.
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<uint32_t>(CPU_COUNT(&set));
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint32_t>(n) : 1;
}

bool OwnProgramFile(char* path, size_t size) {
  if (size == 0) return false;
  // readlink adds no terminator, so one byte is held back for the NUL; a longer path is cut to
  // size - 1 bytes without an error.
  const ssize_t n = readlink("/proc/self/exe", path, size - 1);
  if (n <= 0) return false;
  path[n] = '\0';
  return true;
}

void SleepMilliseconds(uint32_t ms) {
  // tv_nsec must stay below 10^9, hence the split: 2500 ms becomes 2 s and 500000000 ns.
  const timespec pause{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  nanosleep(&pause, nullptr);
}

int StartChild(const ChildLaunch& launch) {
  // The environment is made before the fork: the child only makes system calls.
  std::vector<char*> env;
  const char* equals = launch.variable != nullptr ? std::strchr(launch.variable, '=') : nullptr;
  // The length takes in the '=', so "AB=1" displaces an inherited "AB=0" but leaves "ABC=0". It is
  // 0 without a '=', and then no entry is dropped.
  const size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - launch.variable) + 1 : 0;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (nameLength == 0 || std::strncmp(*e, launch.variable, nameLength) != 0) env.push_back(*e);
  }
  if (launch.variable != nullptr) env.push_back(const_cast<char*>(launch.variable));
  env.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent died before the line above: nothing would stop this child.
  if (getppid() != parent) _exit(0);
  // A blocked mask survives both fork and execve. Without this, a child started between
  // BlockInterruptSignals and RestoreInterruptSignals would keep SIGTERM pending instead of acting
  // on it.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int here = open(launch.folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (here < 0 || fchdir(here) != 0) _exit(126);
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(launch.outFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  const int err = open(launch.errFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  // The copies made by dup2 lack close-on-exec, so the three streams outlive execve while the
  // descriptors opened above close.
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  execve(launch.program, const_cast<char* const*>(launch.argv), env.data());
  // Reached only when execve fails. _exit leaves alone the stdio buffers copied from the parent,
  // which exit would write a second time.
  _exit(127);
}

bool ReapEndedChild(ChildEnd* end) {
  int status = 0;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (pid <= 0) return false;
  *end = ChildEnd{pid, WIFEXITED(status), WIFEXITED(status) ? WEXITSTATUS(status) : 0,
                  WIFSIGNALED(status) ? WTERMSIG(status) : 0};
  return true;
}

void AskChildToStop(int id) { kill(id, SIGTERM); }
