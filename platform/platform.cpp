// POSIX and x86 forms of the platform layer: signals for the console events,
// nice values for the priority, inline assembly for the two control registers.
#include "platform/platform.h"

#include <cpuid.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

namespace {

// Read from the signal handler; written once before the signals are routed to it.
std::atomic<bool (*)(int)> interruptCallback{nullptr};

// Every signal that asks the program to stop: the interrupt key, the console closing,
// and the stop and early warnings that batch systems send ahead of a time limit.
constexpr int kStopSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGUSR1, SIGUSR2};

// *set <- the stop signals alone.
void AddStopSignals(sigset_t* set) {
  sigemptyset(set);
  for (int signo : kStopSignals) sigaddset(set, signo);
}

int EventOfSignal(int signo) {
  return signo == SIGINT ? kCtrlInterruptEvent : kCtrlCloseEvent;
}

void OnSignal(int signo) {
  const int savedErrno = errno;
  bool (*handler)(int) = interruptCallback.load();
  if (handler != nullptr && handler(EventOfSignal(signo))) {
    errno = savedErrno;
    return;
  }
  // Declined: end the process exactly as the default action would. The signal is
  // blocked while we run, so the raised one is delivered when the handler returns.
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signo, &action, nullptr);
  raise(signo);
  errno = savedErrno;
}

}  // namespace

void LowerPriority(int nice) {
  // On Linux the nice value of PRIO_PROCESS 0 is that of the calling thread, which
  // at start-up is the only one, so process and thread are lowered together. A
  // process already at a lower priority stays there (raising it needs privilege).
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, 0);
  if (errno == 0 && current >= nice) return;
  (void)setpriority(PRIO_PROCESS, 0, nice);
}

void InstallInterruptHandler(bool (*handler)(int ctrlType)) {
  interruptCallback.store(handler);
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  // The signals are served one at a time; interrupted reads and writes resume.
  AddStopSignals(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signo : kStopSignals) sigaction(signo, &action, nullptr);
}

bool WriteAll(int fd, const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void WriteSignalSafe(const char* text) {
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, text, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    left -= static_cast<size_t>(n);
  }
}

namespace {
sigset_t maskBeforeBlock;
}  // namespace

void BlockInterruptSignals() {
  sigset_t block;
  AddStopSignals(&block);
  pthread_sigmask(SIG_BLOCK, &block, &maskBeforeBlock);
}

void RestoreInterruptSignals() { pthread_sigmask(SIG_SETMASK, &maskBeforeBlock, nullptr); }

bool CpuHasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool CpuHasAvx512() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return false;
  constexpr unsigned kFeatures = bit_AVX512F | bit_AVX512DQ | bit_AVX512VL | bit_AVX512BW;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || (b & kFeatures) != kFeatures) return false;
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  // SSE, AVX, the mask registers, the upper halves of ZMM0-15 and ZMM16-31
  constexpr unsigned kState = 0x2 | 0x4 | 0x20 | 0x40 | 0x80;
  return (low & kState) == kState;
}

void AdviseHugePages(void* p, size_t bytes) { (void)madvise(p, bytes, MADV_HUGEPAGE); }

uint16_t ReadX87ControlWord() {
  uint16_t word = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(word));
  return word;
}

void WriteX87ControlWord(uint16_t word) {
  __asm__ __volatile__("fldcw %0" : : "m"(word) : "memory");
}

uint32_t ReadMxcsr() {
  uint32_t value = 0;
  __asm__ __volatile__("stmxcsr %0" : "=m"(value));
  return value;
}

void WriteMxcsr(uint32_t value) {
  __asm__ __volatile__("ldmxcsr %0" : : "m"(value) : "memory");
}

int32_t SaveE02() {
  // Precision control to a 64-bit significand, rounding control to nearest.
  uint16_t cw = ReadX87ControlWord();
  cw = static_cast<uint16_t>((cw & 0xF0FF) | 0x300);
  WriteX87ControlWord(cw);
  return static_cast<int32_t>(ReadMxcsr() & 0x6000);
}

int64_t ElapsedMilliseconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }
