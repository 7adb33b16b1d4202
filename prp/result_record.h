// The machine-readable result of a test: one JSON object on one line of
// "pervane.jsonl", appended beside the lines of "pervane.log" and "verif.txt" for
// every verdict, round-off guard stop, failed error check and served stop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "prp/file_write.h"

inline constexpr char kRecordFile[] = "pervane.jsonl";

// "prime", "composite", "guard", "check-failed", "stopped", and "proven-prime" for a
// primality proof's certificate (--prove). All but Stopped are final: the test has
// ended for good, and a search counts its candidate done.
enum class RecordOutcome { Prime, Composite, Guard, CheckFailed, Stopped, ProvenPrime };
const char* RecordOutcomeName(RecordOutcome outcome);
inline bool IsFinalOutcome(RecordOutcome outcome) { return outcome != RecordOutcome::Stopped; }

// What a test knows of itself when it writes its record.
struct RecordContext {
  // What computed the steps: the plan's kernels and device (Plan::kernelsName,
  // deviceName).
  std::string kernels = "sse3";
  std::string device = "cpu";
  uint32_t threads = 1;
  // Squarings done so far, the earlier runs of a resumed test included.
  uint32_t steps = 0;
  // The error check: checks passed and rollbacks; 0 until the test has one.
  uint32_t checksPassed = 0;
  uint32_t rollbacks = 0;
  // The first step the error check covers (the top step: the whole chain); -1 when
  // the test runs without the check.
  int64_t checkedFromStep = -1;
  // The verdict's proof (prp/proof_file.h): its file, power and SHA3-256; empty: none.
  std::string proof;
  uint32_t proofPower = 0;
  std::string proofSha3;
  // The run's own measure of the test's time, to the millisecond, and when this run
  // began (seconds since the epoch); elapsedSeconds < 0: the caller's whole seconds,
  // runStart 0: no start time.
  double elapsedSeconds = -1;
  int64_t runStart = 0;
};

struct ResultRecord {
  int32_t b = 0;
  uint32_t m = 0;
  RecordOutcome outcome = RecordOutcome::Stopped;
  std::string residue;  // 16 characters (kMinusOneResidue for -1); empty: none
  double err = 0.0;     // the error figure; NaN is written as null
  // Whole seconds in the records of earlier builds, milliseconds since.
  double elapsedSeconds = 0;
  uint32_t steps = 0;
  uint32_t checksPassed = 0;
  uint32_t rollbacks = 0;
  int64_t checkedFromStep = -1;  // "checked_from_step"; null or absent: -1
  // "proof", "proof_power", "proof_sha3": written with a proof only.
  std::string proof;
  uint32_t proofPower = 0;
  std::string proofSha3;
  std::string version;  // kVersion and kBuildTag when written by the program
  std::string build;
  std::string kernels;  // "sse3", "avx2", "avx512" or "opencl"
  uint32_t threads = 0;
  // "device": "cpu" or "opencl:P:D NAME"; absent from the records of earlier builds
  // (all of the CPU), and then empty, so that such a record is written back as it was.
  std::string device;
  std::string host;
  std::string time;  // ISO 8601 UTC, "2026-01-31T12:34:56Z"
  // "start_time": when the run that wrote the record began, as time; null or absent
  // (records of earlier builds): empty.
  std::string startTime;
};
// The ISO 8601 UTC form of seconds since the epoch, "" where the system has none.
std::string UtcTime(int64_t seconds);

// The record of this process at time now (seconds since the epoch): version, build,
// kernels, threads and host filled from here and context; context's elapsed time and
// start, when it has them, before the caller's elapsedSeconds.
ResultRecord MakeRecord(int32_t b, uint32_t m, RecordOutcome outcome, const char* residue,
                        double err, double elapsedSeconds, const RecordContext& context,
                        int64_t now);

// One line: the JSON object and '\n'. Invalid UTF-8 in a text field is replaced, never
// thrown over.
std::string FormatRecord(const ResultRecord& record);
// A line as FormatRecord writes it (the '\n' optional) is Parsed into *record; anything
// else, a torn line, another JSON value, a field missing or of another type, is
// NotARecord, *record untouched.
enum class RecordParse { Parsed, NotARecord };
RecordParse ParseRecord(const std::string& line, ResultRecord* record);

// Appends the record to kRecordFile in the working folder as one write, synced to disk,
// on a line of its own however the file ends (TryAppendLineOfItsOwn); Failed when it did
// not reach the disk whole.
FileWrite AppendRecord(const ResultRecord& record);

// A record is a few hundred bytes: a longer line is torn or foreign, skipped unparsed
// and never held whole.
inline constexpr size_t kMaxRecordLineBytes = 64 * 1024;
// The most of a record file read, from its end: some 180,000 records, where a test
// writes one a stop and one at its end.
inline constexpr uint64_t kMaxRecordFileBytes = 64 * 1024 * 1024;

enum class RecordFileOutcome {
  Read,        // records holds its whole records
  Missing,     // no such file: no records
  NotRegular,  // a FIFO, device, socket or folder: not read
  Unreadable,  // cannot be opened or read (error set)
};
struct RecordFile {
  RecordFileOutcome outcome = RecordFileOutcome::Missing;
  int error = 0;
  std::vector<ResultRecord> records;  // every line that is a whole record, in order
  uint64_t skippedBytes = 0;          // of its start, beyond kMaxRecordFileBytes, not read
};
// Reads a record file without blocking (a FIFO or device is never opened for reading
// data) and with bounded memory: whole lines of at most kMaxRecordLineBytes, the last
// kMaxRecordFileBytes of the file, a last line without its '\n' taken as it is.
RecordFile ReadRecordFile(const std::string& path);
