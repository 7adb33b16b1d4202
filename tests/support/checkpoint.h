// The checkpoint file as the tests see it: its fields, assembled and read byte by byte
// from the format (version, tag length, tag, b, m, step, the raw work array, elapsed
// seconds; little-endian), and an independent reading of a stored work array.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr char kCheckpointTag[] = "x86 - 64-bit - SSE3";
inline constexpr int32_t kCheckpointFileVersion = 221;
inline constexpr size_t kCheckpointArrayAt = 39;  // after version, tag length, tag, b, m, step
inline constexpr size_t kCheckpointFrameBytes = kCheckpointArrayAt + 8;  // and the elapsed time

struct CheckpointFields {
  int32_t version = kCheckpointFileVersion;
  int32_t tagLength = 19;
  std::string tag = kCheckpointTag;
  int32_t b = 10234;
  uint32_t m = 64;
  uint32_t step = 500;
  std::string array;
  int64_t elapsed = 0;
};

std::string AssembleCheckpoint(const CheckpointFields& f);

// bytes with size bytes of data written over at: a field or a stored double replaced.
std::string Overwritten(std::string bytes, size_t at, const void* data, size_t size);

// Little-endian integers of `bytes` bytes: read at, appended, written over at.
uint64_t GetLe(const std::string& s, size_t at, int bytes);
void AppendLe(std::string* out, uint64_t v, int bytes);
void PutLe(std::string* s, size_t at, uint64_t v, int bytes);
inline uint32_t Le32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(GetLe(s, at, 4));
}

// The step of a whole checkpoint of b^m+1 (this build's header, exactly workBytes of
// array, a step of 1 ... maxStep); 0 for anything else.
uint32_t WholeCheckpointStep(const std::string& bytes, uint32_t b, uint32_t m, size_t workBytes,
                             uint32_t maxStep = UINT32_MAX);

// The stored step of a whole checkpoint of b^m+1 in dir; 0 when the file is missing;
// -1 when it is anything else.
int64_t StoredStep(const std::string& dir, int32_t b, uint32_t m, size_t workBytes);

// The step a test in dir resumes from: the stored step, or the later step the error
// check's file "pervane.check" names when a kill came between the two files' saves
// (the check file is written first; the resume runs the steps to it again). 0 when
// no checkpoint is stored.
int64_t ResumeStep(const std::string& dir, int32_t b, uint32_t m, size_t workBytes);

// True while a save of "pervane.ckpt" in dir is under way: its temporary, named
// "pervane.ckpt.new" or "pervane.ckpt.<process id>.new", is there and holds bytes
// (the folder probe before a test's first step leaves an empty one for an instant).
bool CheckpointSaveUnderWay(const std::string& dir);

// A stored work array read knowing only the storage rule: element n = k*rowLength + j
// at row k (rows of rowLength + 4 elements, two doubles each), holding the digit pair
// (a_(n+M), a_n) turned by pi*n/m; unweighted in extended precision with libm's sine
// and cosine.
struct DecodedArray {
  bool finite = true;
  bool integral = true;         // every digit within 1/64 of an integer
  bool balanced = true;         // every digit within b/2 + 1
  double worstDistance = 0;     // largest distance of a digit from its integer
  std::vector<int64_t> digits;  // a_0 ... a_(m-1), rounded
};

void LayoutFor(uint32_t m, uint32_t* rowLength, uint32_t* rowCount);
DecodedArray DecodeWorkArray(const std::string& bytes, int64_t b, uint32_t m);
