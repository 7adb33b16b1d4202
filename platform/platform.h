// The layer over the operating system and the processor's control registers.
// Knows nothing of the program above it.
#pragma once

#include <cstddef>
#include <cstdint>

// The nice value the program runs at unless told otherwise, and the highest one.
constexpr int kDefaultNice = 10;
constexpr int kMaxNice = 19;
// Lowers process and thread priority to nice value nice (0 ... kMaxNice); one already
// lower stays; failures are ignored.
void LowerPriority(int nice = kDefaultNice);

// Console control events as the program understands them.
constexpr int kCtrlInterruptEvent = 0;  // the interrupt key (SIGINT)
constexpr int kCtrlCloseEvent = 2;      // console closed (SIGHUP), batch stop (SIGTERM, SIGUSR1/2)

// Installs handler for SIGINT, SIGHUP, SIGTERM, SIGUSR1 and SIGUSR2. handler runs in
// signal context with the event code; when it returns false the signal's default
// action is restored and the signal raised again, so the process ends as it would
// without us.
void InstallInterruptHandler(bool (*handler)(int ctrlType));

// Blocks the five signals of InstallInterruptHandler in the calling thread until
// RestoreInterruptSignals puts its earlier mask back; threads created in between
// start with them blocked, so the handler keeps running on the main thread.
void BlockInterruptSignals();
void RestoreInterruptSignals();

// Writes all size bytes to fd, resuming after interruptions; false (errno set) when a
// write fails.
bool WriteAll(int fd, const void* data, size_t size);

// Async-signal-safe write of a NUL-terminated text to standard output.
void WriteSignalSafe(const char* text);

// True when the processor and the operating system support AVX2 (cpuid and xgetbv).
bool CpuHasAvx2();
// True when the processor has AVX-512 F, DQ, VL and BW (cpuid) and the operating system
// saves the ZMM state with the vector state (xgetbv: XCR0 bits 1, 2, 5, 6 and 7).
bool CpuHasAvx512();

// Asks the system to back [p, p + bytes) with huge pages; a hint, failures ignored.
void AdviseHugePages(void* p, size_t bytes);

// x87 control word and the SSE control and status register of this thread.
uint16_t ReadX87ControlWord();
void WriteX87ControlWord(uint16_t word);
uint32_t ReadMxcsr();
void WriteMxcsr(uint32_t value);
// Sets the x87 unit to a 64-bit significand with rounding to nearest, and returns
// MXCSR's rounding field (0 = to nearest).
int32_t SaveE02();

// Milliseconds of elapsed real time from a monotonic clock.
int64_t ElapsedMilliseconds();
// Seconds since the epoch.
int64_t NowSeconds();

// One instance per folder: an exclusive flock on a file of the working directory.
enum class FolderLockOutcome {
  Taken,       // held by this process until it ends
  Held,        // another process holds it
  Unwritable,  // the file cannot be created, the folder is not writable (EACCES, EROFS)
  NotRegular,  // the name is taken by something other than a regular file
  Failed,      // any other failure; error tells which
};
struct FolderLock {
  FolderLockOutcome outcome;
  int error;  // errno of the failing call for Failed, else 0
};
// Opens or creates name and locks it without waiting. The descriptor stays open (and
// is not inherited over exec), so the kernel releases the lock when the process dies.
// A file this process has locked already is Taken again.
FolderLock LockFolder(const char* name);
// True when the lock of name (a regular file, not a link) is held by another process
// (or another descriptor); false when it is free or there is nothing to lock. Nothing
// is created, and the probe holds the lock only for its own moment.
bool FolderLockHeld(const char* name);
// The absolute path of the working directory; false when it cannot be told.
bool CurrentFolder(char* path, size_t size);

// Processes. The cores this process may run on (its affinity), at least 1.
uint32_t CoresAvailable();
// The path of this process's own program file; false when it cannot be told.
bool OwnProgramFile(char* path, size_t size);
// Sleeps for ms milliseconds of real time; a signal ends it early.
void SleepMilliseconds(uint32_t ms);

// A child process: program with arguments (argv[0] first, nullptr last), in folder, its
// standard input /dev/null and its standard output and error appended to outFile and
// errFile in that folder (made when missing), with one environment variable set
// ("NAME=value", or nullptr for none) and no signal blocked.
struct ChildLaunch {
  const char* program;
  const char* const* argv;
  const char* folder;
  const char* outFile;
  const char* errFile;
  const char* variable;
};
// Starts the child; its id, or -1 (errno set) when no process could be made. The child
// enters its folder without following a link put there; one that cannot, or cannot open
// its streams, ends with status 126, one that cannot run the program with 127. It gets
// SIGTERM when this process dies, however it dies, so that it outlives no parent.
int StartChild(const ChildLaunch& launch);
// How a child ended: by exit with status, or by signal.
struct ChildEnd {
  int id;
  bool exited;
  int status;
  int signal;
};
// Reaps one child of this process that has ended, without waiting; false when none has.
bool ReapEndedChild(ChildEnd* end);
// Asks a child to stop: SIGTERM, which it may serve as a stop.
void AskChildToStop(int id);
