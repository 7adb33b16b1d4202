// The checkpoint file "pervane.ckpt": the state of the test in progress, binary,
// little-endian, no padding, 47 + workBytes bytes:
//   offset  0  version 221             offset 27  b
//   offset  4  tag length 19           offset 31  m
//   offset  8  the 19 tag characters   offset 35  step, the last completed step
//   offset 39  the raw WorkArray (workBytes bytes, in memory order)
//   offset 39 + workBytes  elapsed seconds, signed 64 bits
// The file is replaced whole through "pervane.ckpt.new", so a process that dies while
// saving leaves the previous complete checkpoint behind.
#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "platform/platform.h"
#include "prp/prp.h"

// The work array is stored as it lies in memory, which must then be little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr size_t kHeaderBytes = 39;
constexpr size_t kElapsedBytes = 8;
constexpr char kTemporarySuffix[] = ".new";
// Fault-injection runs widen the window in which a save is under way: the half-written
// temporary and the complete one not yet renamed are each held this many milliseconds.
constexpr char kPauseVariable[] = "PERVANEX_CHECKPOINT_TEST_DELAY_MS";
constexpr int kMaxPauseMs = 60000;

constexpr char kVersionMismatch[] =
    "\nThe checkpoint version doesn't match current test.  Current test will be restarted\n";
constexpr char kTestMismatch[] =
    "\nThe checkpoint doesn't match current test.  Current test will be restarted\n";
constexpr char kNoStagingMemory[] =
    "\nNot enough memory to read the checkpoint.  Current test will be restarted\n";

void PutLe32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutLe64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint32_t GetLe32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

uint64_t GetLe64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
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

// The pause of a fault-injection run: the variable's decimal value, at most
// kMaxPauseMs; 0 when it is unset or not a plain number.
int PauseFromEnvironment() {
  const char* text = std::getenv(kPauseVariable);
  if (text == nullptr || *text == '\0') return 0;
  int ms = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    ms = ms * 10 + (*p - '0');
    if (ms > kMaxPauseMs) ms = kMaxPauseMs;
  }
  return ms;
}

void Pause(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool ReplaceWithPause(const char* name, const StatePiece* pieces, size_t count, int pauseMs) {
  const std::string temporary = std::string(name) + kTemporarySuffix;
  // A temporary left by a process that died while saving is stale; removing it first
  // lets O_EXCL create a new file and never follow a link planted under that name.
  (void)unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t i = 0; ok && i < count; ++i) {
    ok = WriteAll(fd, pieces[i].data, pieces[i].size);
    if (ok && i == 0 && pauseMs > 0 && count > 1) {
      ok = fsync(fd) == 0;  // the half-written temporary is on disk while paused
      Pause(pauseMs);
    }
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) Pause(pauseMs);
  ok = ok && std::rename(temporary.c_str(), name) == 0;
  if (!ok) (void)unlink(temporary.c_str());
  return ok;
}

bool ReadExact(FILE* file, void* data, size_t size) {
  return std::fread(data, 1, size, file) == size;
}

int Restart(FILE* file, const char* message) {
  std::fputs(message, stderr);
  std::fclose(file);
  return 0;
}

}  // namespace

bool ReplaceStateFile(const char* name, const StatePiece* pieces, size_t count) {
  return ReplaceWithPause(name, pieces, count, 0);
}

void SaveCheckpoint(int32_t b, uint32_t m, uint32_t step, const double* array,
                    int64_t startTime) {
  const int64_t elapsed = NowSeconds() - startTime;
  const size_t workBytes =
      engineState.workBytes > 0 ? static_cast<size_t>(engineState.workBytes) : 0;
  unsigned char header[kHeaderBytes];
  PutLe32(header, static_cast<uint32_t>(kCheckpointVersion));
  PutLe32(header + 4, static_cast<uint32_t>(kBuildTagLength));
  std::memcpy(header + 8, kBuildTag, kBuildTagLength);
  PutLe32(header + 27, static_cast<uint32_t>(b));
  PutLe32(header + 31, m);
  PutLe32(header + 35, step);
  unsigned char tail[kElapsedBytes];
  PutLe64(tail, static_cast<uint64_t>(elapsed));
  const StatePiece pieces[] = {{header, sizeof header}, {array, workBytes}, {tail, sizeof tail}};
  // A save that fails keeps the previous checkpoint; the test goes on without a word.
  (void)ReplaceWithPause(kCheckpointFile, pieces, 3, PauseFromEnvironment());
}

int LoadCheckpoint(int32_t b, uint32_t m, double* array, int64_t* startTime,
                   uint32_t* step, FILE* file) {
  unsigned char field[kBuildTagLength];
  if (!ReadExact(file, field, 4) ||
      GetLe32(field) != static_cast<uint32_t>(kCheckpointVersion)) {
    return Restart(file, kVersionMismatch);
  }

  // A file that ends inside the tag length or the tag is as short as any other.
  if (!ReadExact(file, field, 4)) return Restart(file, kTestMismatch);
  const int32_t tagLength = static_cast<int32_t>(GetLe32(field));
  if (tagLength != kBuildTagLength) {
    std::fclose(file);
    LogMessage("Checkpoint saved by another build of pervane (%d %d).  This version cannot "
               "restart with it.",
               tagLength, kBuildTagLength);
    std::exit(ExitOk);
  }
  if (!ReadExact(file, field, kBuildTagLength)) return Restart(file, kTestMismatch);
  if (std::memcmp(field, kBuildTag, kBuildTagLength) != 0) {
    char tag[kBuildTagLength + 1];
    std::memcpy(tag, field, kBuildTagLength);
    tag[kBuildTagLength] = '\0';
    std::fclose(file);
    LogMessage("\nCheckpoint saved by pervane %s.  This version cannot restart with it\n", tag);
    std::exit(ExitOk);
  }

  unsigned char ids[12];
  if (!ReadExact(file, ids, sizeof ids)) return Restart(file, kTestMismatch);
  const int32_t storedB = static_cast<int32_t>(GetLe32(ids));
  const uint32_t storedM = GetLe32(ids + 4);
  const uint32_t storedStep = GetLe32(ids + 8);
  if (storedB != b || storedM != m) return Restart(file, kTestMismatch);
  // Only 1 ... the initial step, which the caller's step holds, name a completed step.
  if (storedStep == 0 || storedStep > *step) return Restart(file, kTestMismatch);

  // The array is staged so that a short file leaves the caller's array untouched.
  const size_t workBytes =
      engineState.workBytes > 0 ? static_cast<size_t>(engineState.workBytes) : 0;
  void* staging = AlignedAlloc(workBytes);
  if (staging == nullptr) return Restart(file, kNoStagingMemory);
  unsigned char tail[kElapsedBytes];
  int64_t resumedStart = 0;
  if (!ReadExact(file, staging, workBytes) || !ReadExact(file, tail, sizeof tail) ||
      __builtin_sub_overflow(*startTime, static_cast<int64_t>(GetLe64(tail)), &resumedStart)) {
    AlignedFree(staging);
    return Restart(file, kTestMismatch);
  }

  std::fclose(file);
  std::memcpy(array, staging, workBytes);
  AlignedFree(staging);
  *step = storedStep - 1;
  *startTime = resumedStart;
  return 1;
}
