// PRP test of b^m+1: the driver, the verdict and residue, the checkpoint, and the
// log and result files. A test squares on a plan of its own (engine/plan.h), made from
// the engine choice the front end hands down.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "engine/plan.h"

// Every exit status of the program.
enum ExitStatus : int {
  ExitOk = 0,                // normal end and orderly stops
  ExitFileUnusable = 1,      // list file or result file not usable
  ExitBadExpression = 2,     // -q missing or malformed
  ExitResidueMismatch = 3,   // the residue test met a residue other than the known one
  ExitRoundingMode = 4,      // SSE rounding not to nearest
  ExitImpossibleResult = 5,  // a test ended in a value 2^k mod b^m+1 cannot take
  ExitInstanceRunning = 1,   // another instance holds this folder's lock
};

// The 19-character build tag printed in the banner and stored in checkpoints.
inline constexpr char kBuildTag[] = "x86 - 64-bit - SSE3";
inline constexpr int kBuildTagLength = 19;
inline constexpr char kVersion[] = "2.2.1";
inline constexpr int32_t kCheckpointVersion = 221;
inline constexpr char kCheckpointFile[] = "pervane.ckpt";
inline constexpr char kLogFile[] = "pervane.log";
inline constexpr char kVerifFile[] = "verif.txt";
// Held (flock, exclusive) by the one instance that works in a folder.
inline constexpr char kLockFile[] = "pervane.lock";

// How a test that returned ended; its messages are printed already.
enum class TestOutcome {
  Verdict,           // probable prime or composite, reported and logged
  Refused,           // the candidate cannot be tested (message on stderr)
  GuardStop,         // round-off error above the limit: no verdict, logged
  ImpossibleResult,  // the final value is one no test can reach: no verdict, logged
  Stopped,           // a stop request served; the checkpoint holds the state
  OutOfMemory,       // the test could not get its memory (message on stderr)
};

// The flags shared by the interrupt handler and the test loop, lock-free 32-bit words. testInProgress is 1 while a test runs;
// stopRequested, once set, ends the test at its next step with a save.
extern std::atomic<int32_t> testInProgress;
extern std::atomic<int32_t> stopRequested;

// How the plans of a run are made, chosen once at start-up by the front end: the
// kernel set, the thread count, and a notice the front end holds back until the first
// plan that could share work among threads (a refused thread count is reported then);
// and the pause of every checkpoint save of its tests (fault injection, 0: none).
struct EngineChoice {
  KernelSet kernelSet = KernelSet::Sse3;
  uint32_t threads = 1;
  std::string pendingNotice;
  uint32_t checkpointPauseMs = 0;
};

// The plan of m under choice and an array of it holding seed, as a test, the benchmark
// and the limit search begin. The pending notice goes to stderr (once) when the plan
// has the two-pass layout, and a line when the system started fewer threads than
// asked. false when memory cannot be had; nothing is left allocated then.
bool StartPlan(uint32_t m, double seed, EngineChoice* choice, std::unique_ptr<Plan>* plan,
               WorkArray* array);

// One probable-prime test of b^m+1 under choice; expected is the known residue or
// nullptr. Ends the process on an unwritable result file or a checkpoint of another
// build.
TestOutcome TestGfn(int32_t b, uint32_t m, const char* expected, EngineChoice* choice);

// p[j] += q[j]*a with carry, j = 0 ... n-1; returns the carry limb.
uint32_t MulAddLimbs(uint32_t* p, uint32_t a, const uint32_t* q, uint32_t n);
// E = b^m as *limbCount limbs, least significant first, top limb non-zero (AlignedAlloc).
uint32_t* BuildExponent(uint32_t b, uint32_t m, uint32_t* limbCount);

// Verdict pieces (the tail of TestGfn).
// Brings digits to 0 ... b-1 modulo b^m+1. Returns false when the value is -1
// (b^m, which has no such representation); the digits then hold b-1 everywhere.
bool ReduceDigits(int32_t* digits, uint32_t m, int32_t b);
bool IsOne(const int32_t* digits, uint32_t m);
// 16 hex digits from the low bytes of digits m-8 ... m-1, and a terminator.
void FormResidue(const int32_t* digits, uint32_t m, char residue[17]);
// Residue text shown for a result congruent to -1.
inline constexpr char kMinusOneResidue[] = "-000000000000001";
double Lambda(int32_t b, uint32_t m);
uint32_t DecimalLength(int32_t b, uint32_t m);
struct Elapsed { int32_t hours, minutes, seconds; };
Elapsed SplitElapsed(int32_t secs);
// Time of day hh:mm:ss of t, as positions 11 ... 18 of its standard text form.
void TimeOfDay(const std::tm& t, char out[9]);

// Verdict lines, files and expected-residue check; clears testInProgress.
// Every mismatch line printed raises residueMismatches. A result of 0, which 2^k
// modulo b^m+1 never is, gives no verdict: a message on stderr and in the log, the
// checkpoint kept, and false.
extern uint32_t residueMismatches;
bool ReportVerdict(int32_t b, uint32_t m, int32_t* digits, float err, int64_t startTime,
                   const char* expected);

// Result files: opened for appending and closed around every line.
// Appends text to name, checked through write, flush, close and fsync; on failure
// prints "Cannot write results to <name>" and ends the process with status 1.
void AppendResultLine(const char* name, const char* text);
// The same append for lines whose loss must not stop a test: false on failure,
// nothing printed.
bool TryAppendResultLine(const char* name, const char* text);
// Prints the formatted message and appends it to the log.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// State files are replaced whole: the pieces go to name + ".new", every write checked,
// flushed to disk, then renamed over name, so that name holds its previous or its new
// complete content at every instant. false when a step fails: the temporary is removed
// and name is untouched.
struct StatePiece {
  const void* data;
  size_t size;
};
bool ReplaceStateFile(const char* name, const StatePiece* pieces, size_t count);

// Checkpoint file; workBytes: the length of the array (the layout's WorkBytes). A save
// returns false (errno set) when the file could not be replaced; the previous
// checkpoint then stays. pauseMs > 0 holds the half-written temporary and the complete
// one not yet renamed that long each, so that tests can stop a save inside.
bool SaveCheckpoint(int32_t b, uint32_t m, uint32_t step, const double* array,
                    size_t workBytes, int64_t startTime, uint32_t pauseMs = 0);
// *step holds the candidate's initial step on entry: a stored step must lie in
// 1 ... *step. Returns 1 when array, *step (stored step - 1) and *startTime were
// restored, 0 for a fresh start with all three untouched. Closes file on every path
// that returns.
// A refused file's array, stored step and elapsed time are checked too: the array
// must be one a normalisation of b^m+1 can leave (engine CheckWorkArray), the time
// 0 ... 20 years (a negative one of at most a day, a clock set back, counts as 0).
int LoadCheckpoint(int32_t b, uint32_t m, double* array, size_t workBytes,
                   int64_t* startTime, uint32_t* step, FILE* file);
// The candidate of a checkpoint that names another one; whole when the file has the
// exact length of a checkpoint of that candidate.
struct ForeignCheckpoint {
  int32_t b = 0;
  uint32_t m = 0;
  uint32_t step = 0;
  bool whole = false;
};
int LoadCheckpoint(int32_t b, uint32_t m, double* array, size_t workBytes,
                   int64_t* startTime, uint32_t* step, FILE* file,
                   ForeignCheckpoint* foreign);
// The test's resume: "pervane.ckpt" when it is this candidate's; a whole checkpoint of
// another candidate there is first set aside under SetAsideName of its candidate (a
// line on stderr says so), and this candidate's own set-aside file is taken up.
// Never blocks on a file that is not a regular one (refused with a message).
int ResumeCheckpoint(int32_t b, uint32_t m, double* array, size_t workBytes,
                     int64_t* startTime, uint32_t* step);
std::string SetAsideName(int32_t b, uint32_t m);
// Removes temporaries of the state files left by processes that died while saving;
// only under the folder lock.
void RemoveStaleTemporaries();
inline constexpr char kListResumeFile[] = "pervane.ini";
