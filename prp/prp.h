// PRP test of b^m+1: the driver, the verdict and residue, the checkpoint, and the
// log and result files. A test squares on a plan of its own (engine/plan.h), made from
// the engine choice the front end hands down.
//
// The convention of prp/'s interface: a function that can fail returns an enum class
// of its outcomes by value, what it makes through out-parameters or beside the outcome
// in a small struct, and there too the errno of a failed call where a caller reports it
// (FileWrite), never a bool, a null pointer, a sentinel value or errno itself.
// Nothing in prp/ prints or ends the process: the lines of its messages go to the
// caller's Console (platform/console.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <initializer_list>
#include <string>

#include "engine/plan.h"
#include "platform/console.h"
#include "prp/fault_injection.h"
#include "prp/file_write.h"
#include "prp/result_record.h"

// Every exit status of the program.
enum ExitStatus : int {
  ExitOk = 0,                // normal end and orderly stops
  ExitFileUnusable = 1,      // list file, result file or the folder's lock file not usable
  ExitBadExpression = 2,     // -q missing or malformed
  ExitBadSetting = 2,        // a PERVANEX_DEVICE that names no device this run can use
  ExitResidueMismatch = 3,   // the residue test met a residue other than the known one
  ExitRoundingMode = 4,      // SSE rounding not to nearest
  ExitImpossibleResult = 5,  // a test ended in a value 2^k mod b^m+1 cannot take
  ExitCheckFailed = 6,       // the product check failed three times at one point
  ExitInstanceRunning = 7,   // another instance holds this folder's lock: nothing done
  // --verify: the proof establishes that the number is composite, or is valid but its
  // result is a root of unity of small order, or is invalid; or no verdict came (a
  // stop, no memory, the engine's own check). A probable prime gives ExitOk.
  ExitProofComposite = 8,
  ExitProofSuspicious = 9,
  ExitProofInvalid = 10,
  ExitProofNoVerdict = 11,
  // --compare: two results that differ, or one that cannot be read; agreeing, ExitOk.
  ExitResultsDiffer = 1,
  ExitResultsUnreadable = 2,
  // A test that gave no verdict where a verdict is the job (round-off, no memory).
  ExitNoVerdict = 11,
  // --check-result, --append-result: the result is no checked one (no verdict record,
  // a proof that fails or names another result); a file that cannot be read or written
  // is ExitFileUnusable, a proof not judged here (a stop, no memory) ExitProofNoVerdict.
  ExitResultNotChecked = 16,
  // The OpenCL device failed: its kernels did not build, its memory ran out, or one of
  // its calls failed. No verdict; the checkpoint is kept.
  ExitDeviceFailed = 17,
};

// The 19-character build tag printed in the banner and stored in checkpoints.
inline constexpr char kBuildTag[] = "x86 - 64-bit - SSE3";
inline constexpr int kBuildTagLength = 19;
inline constexpr char kVersion[] = "2.2.1";
inline constexpr int32_t kCheckpointVersion = 221;
inline constexpr char kCheckpointFile[] = "pervane.ckpt";
// The product check's state beside the checkpoint (prp/check_file.h).
inline constexpr char kCheckFile[] = "pervane.check";
inline constexpr char kLogFile[] = "pervane.log";
inline constexpr char kVerifFile[] = "verif.txt";
// Held (flock, exclusive) by the one instance that works in a folder.
inline constexpr char kLockFile[] = "pervane.lock";

// How a test that returned ended; its messages are on the console already, but for
// the one of an unusable result file, which is the caller's.
enum class TestOutcome {
  Verdict,                 // probable prime or composite, reported and logged
  Refused,                 // the candidate cannot be tested (message on the error stream)
  GuardStop,               // round-off error above the limit: no verdict, logged
  ImpossibleResult,        // the final value is one no test can reach: no verdict, logged
  Stopped,                 // a stop request served; the checkpoint holds the state
  OutOfMemory,             // the test could not get its memory (message on the error stream)
  AnotherBuildCheckpoint,  // "pervane.ckpt" was saved by another build: no test, the
                           // file left in place, the line shown and logged
  ResultFileUnusable,      // a line of unusableFile did not reach the disk: the test
                           // ends there, before the checkpoint is removed
  CheckFailed,             // the product check failed three times at one verified
                           // point: no verdict, logged, the checkpoint and check file kept
  FolderUnusable,          // unusableFile cannot be written or made in the folder, found
                           // before the set-up (message on the error stream): nothing done
  DeviceFailed,            // the plan's device failed (message on the error stream and in
                           // the log): no verdict, the checkpoint and check file kept
};

// What a test returned: its outcome, and for a verdict the verdict itself.
struct TestResult {
  TestOutcome outcome = TestOutcome::Refused;
  // Verdict: a probable prime or not, the residue text (kMinusOneResidue for -1,
  // sixteen zeros for a probable prime), the error figure, and whether the expected
  // residue, when one was given, is the residue.
  bool probablePrime = false;
  char residue[17] = {};
  float err = 0.0f;
  bool residueMatched = true;
  // ResultFileUnusable: the file (kLogFile, kVerifFile or kRecordFile); FolderUnusable:
  // that or kCheckpointFile.
  const char* unusableFile = nullptr;
  // Every test that started its steps: the seconds of its runs so far, the earlier
  // ones of a resumed test included, and the squarings done.
  int64_t elapsedSeconds = 0;
  uint32_t steps = 0;
  // The product check (all 0 when it is off): comparisons that agreed, and rollbacks
  // to the last verified point.
  uint32_t checksPassed = 0;
  uint32_t rollbacks = 0;
};

// The points of a test's progress, as the console shows them.
enum class ProgressKind {
  SettingUp,  // the candidate is accepted; the exponent and the plan are being made
              // (step 0)
  Fresh,      // the steps start from the seed 2; step: the first one
  Resumed,    // the steps go on from a checkpoint; step: the next one
  Periodic,   // step, a multiple of 4096, is done; the guard and the save follow
};
struct ProgressPoint {
  ProgressKind kind;
  int32_t b;
  uint32_t m;
  uint32_t step;
};
// Called by the test at each of its progress points, on the test's thread. It may set
// stopRequested: set at SettingUp, the test stops before its first step and saves
// nothing; set later, it stops after the step that reads it (the next one, or for a
// periodic point the step just done, after its save), with a save.
using ProgressCallback = std::function<void(const ProgressPoint&)>;

// The flags shared by the interrupt handler and the test loop, lock-free 32-bit words.
// testInProgress is 1 while a test or a proof runs that saves its state at a stop,
// kWorkWithoutCheckpoint while work runs that keeps none (a verification); stopRequested, once set, ends the test at its
// next step with a save. A test that returns Stopped leaves both set (the run ends on
// it, still serving signals as stops); a caller that goes on clears them.
extern std::atomic<int32_t> testInProgress;
inline constexpr int32_t kWorkWithoutCheckpoint = 2;
extern std::atomic<int32_t> stopRequested;

// How the plans of a run are made, chosen once at start-up by the front end: the
// kernel set, the thread count, and a notice the front end holds back until the first
// plan that could share work among threads (a refused thread count is reported then);
// and the pause of every checkpoint save of its tests (fault injection, 0: none); the
// product check over the whole run (on unless turned off to measure its cost) and the
// faults injected into it (tests only; none by default).
struct EngineChoice {
  KernelSet kernelSet = KernelSet::Sse3;
  uint32_t threads = 1;
  // The device the plans run on (PERVANEX_DEVICE); none: the CPU, with the kernel set
  // and the threads above.
  std::shared_ptr<PlanDevice> device;
  std::string pendingNotice;
  uint32_t checkpointPauseMs = 0;
  // A periodic point saves only when this many seconds have passed since the last
  // save (0: at every point); stops and the end of the steps always save.
  uint32_t saveSeconds = 60;
  // The caller's say over the periodic saves, for a host that decides when its work
  // saves: when set, asked at every periodic point in place of saveSeconds; every save
  // it answered yes to, and every other, is followed by saved(whether both files
  // reached the disk).
  std::function<bool()> saveDue;
  std::function<void(bool written)> saved;
  bool productCheck = true;
  FaultPlan faults;
  // A proof with the verdict (prp/proof_recorder.h): off unless the mode asks; power 0
  // takes the default for the test's steps; the residues it keeps take at most
  // proofBudgetBytes of disk.
  bool proof = false;
  uint32_t proofPower = 0;
  uint64_t proofBudgetBytes = uint64_t{4096} << 20;
};

// The plan configuration of choice: its kernel set, threads and device.
PlanConfig PlanConfigOf(const EngineChoice& choice);
// "cpu", or the device's tag ("opencl:P:D NAME").
std::string DeviceNameOf(const EngineChoice& choice);

// The plan of m under choice and a number of it holding seed, as a test, the benchmark
// and the limit search begin. The pending notice goes to the console's error stream
// (once) when the plan has the two-pass layout, and a line when the system started
// fewer threads than asked. OutOfMemory and DeviceFailed (*deviceFailure, when given,
// holds the device's reason) leave nothing allocated.
enum class PlanStart { Started, OutOfMemory, DeviceFailed };
PlanStart StartPlan(uint32_t m, double seed, EngineChoice* choice, Console& console,
                    std::unique_ptr<Plan>* plan, Number* number,
                    std::string* deviceFailure = nullptr);

// One probable-prime test of b^m+1 under choice; expected is the known residue or
// nullptr; its messages go to console; progress, when given, is called at the test's
// progress points. Every way the test ends is returned.
TestResult TestGfn(int32_t b, uint32_t m, const char* expected, EngineChoice* choice,
                   Console& console, const ProgressCallback& progress = {});

// The limbs of an exponent, 64-byte aligned (AlignedAlloc).
struct LimbsDeleter {
  void operator()(uint32_t* p) const { AlignedFree(p); }
};
using ExponentLimbs = std::unique_ptr<uint32_t[], LimbsDeleter>;
// E = b^m as *limbCount limbs in *E, least significant first, top limb non-zero for
// b >= 1. OutOfMemory leaves both untouched.
enum class ExponentBuild { Built, OutOfMemory };
ExponentBuild BuildExponent(uint32_t b, uint32_t m, ExponentLimbs* E, uint32_t* limbCount);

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

// Verdict lines on the console, files and expected-residue check; clears
// testInProgress. Returns Verdict (residueMatched false after a mismatch line), or
// ResultFileUnusable when a line of a result file did not reach the disk (nothing more
// is shown or removed). A result of 0, which 2^k modulo b^m+1 never is, gives no
// verdict: a message on the error stream and in the log, the checkpoint kept, and
// ImpossibleResult.
// With record, the verdict's line of kRecordFile follows the log line, before the
// checkpoint goes: a test is done in a folder once its record is there.
TestResult ReportVerdict(int32_t b, uint32_t m, int32_t* digits, float err, int64_t startTime,
                         const char* expected, Console& console,
                         const RecordContext* record = nullptr);

// Result files: opened for appending and closed around every line.
// Appends text to name, checked through write, flush, close and fsync; Failed when the
// line did not reach the disk whole; a line cut short is taken back off a regular file.
// The caller decides what a lost line means: the test returns ResultFileUnusable, the
// front end ends the run with status 1 ("Cannot write results to <name>"), a lost save
// notice is let go.
FileWrite TryAppendResultLine(const char* name, const char* text);
// The same, but the line always starts a line of its own: after a file that does not
// end in '\n', the write begins with one.
FileWrite TryAppendLineOfItsOwn(const char* name, const char* text);
// Whether name as it stands takes a line: opened for appending as a line would be, but
// never created, nothing written. *missing when there is no such file (Written then):
// whether it can be made is the folder's question (ProbeStateFile).
FileWrite ProbeResultFile(const char* name, bool* missing);

// State files are replaced whole: the pieces go to a temporary of this process's own
// beside name ("<name>.<process id>.new"), every write checked, flushed to disk, then
// renamed over name, so that name holds its previous or its new complete content at
// every instant. Failed when a step fails: the temporary is removed and name is
// untouched.
struct StatePiece {
  const void* data;
  size_t size;
};
FileWrite ReplaceStateFile(const char* name, const StatePiece* pieces, size_t count);
// Whether a replacement of name can be made: its temporary created as a save creates
// it, then removed; name is untouched.
FileWrite ProbeStateFile(const char* name);
// The files a run writes, tried before it starts: a folder that does not take them
// would otherwise say so at its end. Each of appended as ProbeResultFile tries it, then
// replaced as ProbeStateFile does; nothing is written and nothing is left. The first
// file that fails and why (a missing appended file for a folder that cannot make the
// replaced one), or no file.
struct FolderCheck {
  const char* file = nullptr;
  int error = 0;
};
FolderCheck CheckFolderTakes(std::initializer_list<const char*> appended, const char* replaced);

// Checkpoint file; array: a number in the CPU layout (Plan::Download), the layout's
// WorkBytes long. A save
// that fails keeps the previous checkpoint. pauseMs > 0 holds the half-written
// temporary and the complete one not yet renamed that long each, so that tests can
// stop a save inside.
FileWrite SaveCheckpoint(int32_t b, uint32_t m, uint32_t step, const HostArray& array,
                         int64_t startTime, uint32_t pauseMs = 0);
// The same file under another name: the state of a chain other than the test's.
FileWrite SaveCheckpointAs(const char* name, int32_t b, uint32_t m, uint32_t step,
                           const HostArray& array, int64_t startTime, uint32_t pauseMs = 0);
// What a checkpoint reader found.
enum class CheckpointLoad {
  Fresh,           // nothing to resume: a fresh start
  Resumed,         // the state restored
  OfAnotherBuild,  // saved by another build: no test; the line shown and logged, the
                   // file left in place
  LogUnusable,     // the same, but the log line did not reach the disk
};
// The candidate of a checkpoint that names another one; whole when the file has the
// exact length of a checkpoint of that candidate.
struct ForeignCheckpoint {
  int32_t b = 0;
  uint32_t m = 0;
  uint32_t step = 0;
  bool whole = false;
};
// *step holds the candidate's initial step on entry: a stored step must lie in
// 1 ... *step. Returns Resumed when *array (an array of workBytes in the CPU layout, for
// Plan::Upload), *step (stored step - 1) and *startTime were restored, otherwise all
// three are untouched. Closes file on every path that returns.
// A refused file's array, stored step and elapsed time are checked too: the array
// must be one a normalisation of b^m+1 can leave (engine CheckWorkArray), the time
// 0 ... 20 years (a negative one of at most a day, a clock set back, counts as 0).
// Its message goes to console; foreign, when given, receives the candidate of a file
// that names another one.
CheckpointLoad LoadCheckpoint(int32_t b, uint32_t m, HostArray* array, size_t workBytes,
                              int64_t* startTime, uint32_t* step, FILE* file,
                              Console& console, ForeignCheckpoint* foreign = nullptr);
// The test's resume: "pervane.ckpt" when it is this candidate's; a whole checkpoint of
// another candidate there is first set aside under SetAsideName of its candidate (a
// line on the error stream says so), and this candidate's own set-aside file is taken
// up. Never blocks on a file that is not a regular one (refused with a message).
CheckpointLoad ResumeCheckpoint(int32_t b, uint32_t m, HostArray* array, size_t workBytes,
                                int64_t* startTime, uint32_t* step, Console& console);
std::string SetAsideName(int32_t b, uint32_t m);
// LoadCheckpoint of the file name, opened without blocking; a missing file is a fresh
// start, one that is no regular file too, with a message.
CheckpointLoad LoadCheckpointNamed(const char* name, int32_t b, uint32_t m, HostArray* array,
                                   size_t workBytes, int64_t* startTime, uint32_t* step,
                                   Console& console);
// The state files of a chain other than the test's hold this in their names
// ("<b>_<m>.chain-...") and end in ".ckpt", ".check" or ".power".
inline constexpr char kChainStateMark[] = ".chain-";
bool IsChainStateName(const std::string& name);
// The check file (kCheckFile) set aside with that checkpoint, and taken up with it.
std::string CheckSetAsideName(int32_t b, uint32_t m);
// Removes temporaries of the state files left by processes that died while saving;
// only under the folder lock.
void RemoveStaleTemporaries();
inline constexpr char kListResumeFile[] = "pervane.ini";
