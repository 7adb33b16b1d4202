// Front end: the start-up choices (floating-point set-up, kernel set, thread count),
// the command line, the menu and the modes that drive the PRP test and the engine.
// The choices are made once and handed down to every mode as an EngineChoice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <optional>

#include "prp/prp.h"

int PervanexMain(int argc, char** argv);

// The search's commands: "--search", "--search-tasks", "--summary" and "--search-done"
// as the first argument (no list file is named so), run by the search layer (search/);
// each returns its exit status. Their lines of the usage text, for -h and --help.
bool IsSearchCommand(const char* firstArgument);
int RunSearchCommand(int argc, char** argv);
void PrintSearchUsage(std::FILE* to);

// "--verify FILE": the verdict a proof file establishes, or why it is invalid; its exit
// status says which (ExitProof...). PERVANEX_PROOF_POWER (0: no proof; 1 ... 12) and
// PERVANEX_PROOF_MB (the disk the residues of a proof may take) for the modes that
// prove their verdicts.
int RunVerifyCommand(int argc, char** argv, const EngineChoice& choice);

// "--compare A B": 0 when the final records of the two record files (each candidate's
// last) name the same candidates with the same outcomes and residues, ExitResultsDiffer
// (what differs on stdout) when not, ExitResultsUnreadable when one cannot be read or
// holds none.
int RunCompareCommand(int argc, char** argv);
// "b^m+1, composite (RES=...)" of a record.
std::string ResultWords(const ResultRecord& record);
// "--check-result RECORDS [PROOF...]": 0 when the record file's final records are
// verdicts and every proof given verifies to the verdict of its candidate's record (a
// proof for each candidate); ExitResultNotChecked, ExitFileUnusable or
// ExitProofNoVerdict otherwise, the reason on stderr. "--append-result RESULTS RECORDS
// [PROOF...]": the same check, then the final records appended to the file RESULTS,
// each once and whole (0 also when they are there already); ExitFileUnusable when
// RESULTS does not take them.
int RunCheckResultCommand(int argc, char** argv, const EngineChoice& choice);
int RunAppendResultCommand(int argc, char** argv, const EngineChoice& choice);

// An expression b^m+1 as -q reads it: both numbers within 32 bits and nothing after
// "+1" but white space; else the line -q refuses it with.
struct CandidateExpression {
  bool read = false;
  uint32_t b = 0;
  uint32_t m = 0;
  std::string bDigits;
  std::string mDigits;
  std::string message;
};
CandidateExpression ReadCandidateExpression(const std::string& text);
// "--prove b^m+1": the primality proof of an N-1 certificate (prp/prime_proof.h); status
// 0 for a prime, ExitProofComposite, ExitCheckFailed, ExitProofNoVerdict, and
// ExitBadExpression for a candidate refused as -q refuses it.
int RunProveCommand(int argc, char** argv, EngineChoice* choice);
void ChooseProof(EngineChoice* choice);
// "--devices": the CPU (its kernel set and threads) and every OpenCL device with its
// place P:D, name, type, double precision and memory; ExitOk.
int RunDevicesCommand(const EngineChoice& choice);

// Console event handler: acts only while a test runs.
bool ConsoleInterruptHandler(int ctrlType);

// Menu answer conversion: leading white space, optional sign, digits up to the
// first other character; no digits give 0; clamped to the signed 32-bit range.
int32_t ParseMenuInteger(const char* text);
// Smallest power of two not below v, at least 16; false when none fits 32 bits.
bool RoundExponentAnswer(uint32_t v, uint32_t* m);

// The console's line of a test's progress point ("Testing b^m+1...\r" as it is set up,
// then "\rTesting b^m+1...  <step> steps to go " or "\rResuming b^m+1 from a
// checkpoint\n"), flushed but for the first.
void PrintProgressPoint(const ProgressPoint& point);
// One test as the modes run it: TestGfn on the program's console (StdioConsole) with
// its progress lines.
TestResult RunTest(int32_t b, uint32_t m, const char* expected, EngineChoice* choice);
// "Cannot write results to <name>" on stderr; returns the status the run ends with,
// ExitFileUnusable.
int EndOnUnusableResultFile(const char* name);
// A test's result as a mode acts on it: the status the run ends with, or none for a
// mode that goes on. A served stop and another build's checkpoint end it with status 0,
// an impossible result with ExitImpossibleResult, a failed error check with
// ExitCheckFailed, an unusable result file with its message and ExitFileUnusable, the
// round-off guard with status 0 unless guardGoesOn (a list file counts the line and goes
// on); standard output is flushed before a status but for the unusable file's.
std::optional<int> ActOnOutcome(const TestResult& result, bool guardGoesOn);

// Modes, each under the run's engine choice; those that return an int return the
// run's exit status.
int RunQuickExpression(int argc, char** argv, EngineChoice* choice);
// startTime: the local time the program started at, which the list's first line shows.
int RunListFile(const char* name, const std::tm& startTime, EngineChoice* choice);
int RunTestList(EngineChoice* choice);
// The built-in residue list: ExitResidueMismatch when a residue was not the known one,
// unless a test's outcome ended the run with a status of its own.
int RunResidueTest(EngineChoice* choice);
// Entries of a residue list, each tested against its known residue (the low bytes of
// base-b digits m-8 ... m-1 of 2^(b^m) mod b^m+1), those with m above
// PERVANEX_RESIDUE_MAX_M left out: the count of mismatches, and the status a test's
// outcome ended the list with (none when it ran to its end).
struct ResidueEntry {
  int32_t b;
  uint32_t m;
  const char* residue;
};
struct ResidueRun {
  uint32_t mismatches = 0;
  std::optional<int> ended;
};
ResidueRun RunResidueEntries(const ResidueEntry* entries, size_t count, EngineChoice* choice);
// -b and -l: ExitOk, or ExitDeviceFailed once the device failed (said on stderr; the
// sizes after it are not run).
int RunBench(EngineChoice* choice);
int RunLimits(EngineChoice* choice);

// A size cap from the environment variable name: the largest m a mode runs, for
// short runs in tests and CI. Unset or empty, kNoSizeCap; a malformed value is
// reported on stderr and ignored.
inline constexpr uint32_t kNoSizeCap = UINT32_MAX;
inline constexpr char kTestMaxMVariable[] = "PERVANEX_TEST_MAX_M";
inline constexpr char kResidueMaxMVariable[] = "PERVANEX_RESIDUE_MAX_M";
inline constexpr char kBenchMaxMVariable[] = "PERVANEX_BENCH_MAX_M";
inline constexpr char kLimitsMaxMVariable[] = "PERVANEX_LIMITS_MAX_M";
uint32_t SizeCapFromEnvironment(const char* name);

// The sizes of the benchmark and the limit search: size i < kModeSizes has
// m = 2^(8+i) and 2^(16-i) timed or trial squarings.
inline constexpr uint32_t kModeSizes = 14;
inline uint32_t ModeExponent(uint32_t i) { return uint32_t{1} << (8 + i); }
inline uint32_t ModeCount(uint32_t i) { return uint32_t{1} << (16 - i); }
// Calls size(i, ModeExponent(i), ModeCount(i)) for every size in order whose m is within
// the size cap capVariable names; a size above it is left out with "Skipping m = <m>:
// above <capVariable> = <cap>." on stderr.
void ForEachModeSize(const char* capVariable,
                     const std::function<void(uint32_t i, uint32_t m, uint32_t count)>& size);
// The same line on the console and, when it opened, in the report file; both flushed,
// so that an interrupted run keeps the sizes already measured.
void EmitReportLine(FILE* file, const char* line);

// Benchmark (its base of size m: BenchBase, prp/candidate.h).
// Seconds of count timed squarings of b^m+1 after IntLog2(m)+1 warm-up squarings;
// *err receives the run's largest rounding error. Negative (after a message on
// stderr, nothing left allocated) when memory cannot be obtained or the device failed
// (*deviceFailure, when given, then says how).
double BenchOne(int32_t b, uint32_t m, uint32_t count, float* err, EngineChoice* choice,
                std::string* deviceFailure = nullptr);
// One report line; t is seconds per squaring, shown in s, ms or us.
void FormatBenchLine(char* line, size_t size, int32_t b, uint32_t m, double t, float err,
                     uint32_t digits);
// The last line of -b and -l, after their sizes: "Kernels: <set>, <n> thread(s)", the
// set as the records name it (KernelSetName) and the threads asked for; on a device,
// "Kernels: opencl, device opencl:P:D NAME".
void FormatKernelsLine(char* line, size_t size, const EngineChoice& choice);

// Limit search. The start value of size m (a multiple of 10000) and the threshold of
// size index i (m = 2^(8+i)).
int32_t LimitStart(uint32_t m);
float LimitThreshold(uint32_t i);
// The largest rounding error of a trial of count squarings of b^m+1, stopped early
// once it exceeds threshold. Negative (after a message on stderr, nothing left
// allocated) when memory cannot be obtained or the device failed (*deviceFailure).
float LimitOne(int32_t b, uint32_t m, uint32_t count, float threshold, EngineChoice* choice,
               std::string* deviceFailure = nullptr);
// Candidates are tried from b0 - 5000 down in steps of 5000, none below this.
inline constexpr int32_t kLowestLimitCandidate = 5000;
struct LimitResult {
  int32_t bound = 0;         // the first candidate whose error is within the threshold; 0: none
  float boundErr = 0.0f;
  int32_t lastFailed = 0;    // the last (smallest) candidate above the threshold; 0: none
  float lastFailedErr = 0.0f;
  int32_t lastAbove499 = 0;  // the last candidate whose error exceeded 0.499; 0: none
  bool outOfMemory = false;  // a trial could not get its memory; the search stopped
  std::string deviceFailure; // the device failed (said on stderr); the search stopped
};
// The downward search of one size against threshold, with its progress lines.
LimitResult SearchLimit(uint32_t m, uint32_t count, int32_t b0, float threshold,
                        EngineChoice* choice);
// The two result lines of a size, each of at most size bytes; a search that found no
// bound says so in the first.
void FormatLimitLines(char* first, char* second, size_t size, uint32_t m, int32_t b0,
                      const LimitResult& r);
