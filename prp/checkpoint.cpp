// The checkpoint file "pervane.ckpt": the state of the test in progress, binary,
// little-endian, no padding, 47 + workBytes bytes:
//   offset  0  version 221             offset 27  b
//   offset  4  tag length 19           offset 31  m
//   offset  8  the 19 tag characters   offset 35  step, the last completed step
//   offset 39  the raw WorkArray (workBytes bytes, in memory order)
//   offset 39 + workBytes  elapsed seconds, signed 64 bits
// The file is replaced whole through a temporary of this process's own name, so a
// process that dies while saving leaves the previous complete checkpoint behind.
// A loaded array must be one a normalisation can leave; a checkpoint of another
// candidate is set aside under a name of its own, from which that candidate resumes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/layout.h"
#include "engine/work_array_check.h"
#include "platform/platform.h"
#include "platform/regular_file.h"
#include "prp/candidate.h"
#include "prp/prp.h"

// The work array is stored as it lies in memory, which must then be little-endian.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr size_t kHeaderBytes = 39;
constexpr size_t kElapsedBytes = 8;
constexpr char kTemporarySuffix[] = ".new";
// A stored elapsed time outside this range names no run of a test (twenty years); a
// small negative one is a clock set back while an older build saved, and counts as 0.
constexpr int64_t kMaxElapsedSeconds = int64_t{20} * 366 * 86400;
constexpr int64_t kClockSetBackSeconds = 86400;

constexpr char kVersionMismatch[] =
    "\nThe checkpoint version doesn't match current test.  Current test will be restarted\n";
constexpr char kTestMismatch[] =
    "\nThe checkpoint doesn't match current test.  Current test will be restarted\n";
constexpr char kNoStagingMemory[] =
    "\nNot enough memory to read the checkpoint.  Current test will be restarted\n";
constexpr char kNotRegular[] =
    "\npervane.ckpt is not a regular file.  Current test will be restarted\n";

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

void Pause(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string TemporaryName(const char* name) {
  return std::string(name) + "." + std::to_string(getpid()) + kTemporarySuffix;
}

FileWrite ReplaceWithPause(const char* name, const StatePiece* pieces, size_t count,
                           int pauseMs) {
  // The process id makes the name this process's own. One left by an earlier process
  // of the same id is stale; removing it first lets O_EXCL create a new file and never
  // follow a link planted under that name.
  const std::string temporary = TemporaryName(name);
  (void)unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return WriteFailed(errno);
  bool ok = true;
  for (size_t i = 0; ok && i < count; ++i) {
    ok = WriteAll(fd, pieces[i].data, pieces[i].size);
    if (ok && i == 0 && pauseMs > 0 && count > 1) {
      ok = fsync(fd) == 0;  // the half-written temporary is on disk while paused
      Pause(pauseMs);
    }
  }
  ok = ok && fsync(fd) == 0;
  // The first failing call's errno is the one reported.
  int failure = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    failure = errno;
  }
  if (ok) Pause(pauseMs);
  if (ok && std::rename(temporary.c_str(), name) != 0) {
    ok = false;
    failure = errno;
  }
  if (!ok) {
    (void)unlink(temporary.c_str());
    return WriteFailed(failure);
  }
  return FileWrite{};
}

bool ReadExact(FILE* file, void* data, size_t size) {
  return std::fread(data, 1, size, file) == size;
}

CheckpointLoad Restart(FILE* file, const char* message, Console& console) {
  console.Err(message);
  std::fclose(file);
  return CheckpointLoad::Fresh;
}

// The checkpoint of another build: its line shown and logged, no test.
CheckpointLoad AnotherBuild(FILE* file, const char* line, Console& console) {
  std::fclose(file);
  console.Out(line);
  return TryAppendResultLine(kLogFile, line).written() ? CheckpointLoad::OfAnotherBuild
                                                       : CheckpointLoad::LogUnusable;
}


// A file that may hold a whole checkpoint of b^m+1 saved at step: a candidate the
// program tests and the exact length of that candidate's checkpoint.
bool CouldBeCheckpointOf(int32_t b, uint32_t m, uint32_t step, uint64_t fileBytes) {
  if (b < 2 || (b & 1) != 0 || !IsPowerOfTwo(m) || m < kMinExponent ||
      m > kLargestExponent || step == 0) {
    return false;
  }
  return fileBytes == kHeaderBytes + WorkBytes(DefaultLayout(m)) + kElapsedBytes;
}

// Opens name for reading without blocking on it; nullptr when it is missing, cannot
// be opened, or is not a regular file (*notRegular set then, and when it cannot be told).
FILE* OpenStateFile(const char* name, bool* notRegular) {
  const RegularFile opened = OpenRegularFile(name);
  *notRegular = opened.outcome == RegularOpen::NotRegular ||
                opened.outcome == RegularOpen::StatFailed;
  if (opened.outcome != RegularOpen::Opened) return nullptr;
  FILE* file = fdopen(opened.fd, "rb");
  if (file == nullptr) close(opened.fd);
  return file;
}

// The stored step of a kept checkpoint of b^m+1, or 0 when name holds none.
uint32_t KeptStep(const std::string& name, int32_t b, uint32_t m) {
  bool notRegular = false;
  FILE* file = OpenStateFile(name.c_str(), &notRegular);
  if (file == nullptr) return 0;
  unsigned char header[kHeaderBytes];
  struct stat st;
  const bool read = ReadExact(file, header, sizeof header) && fstat(fileno(file), &st) == 0;
  std::fclose(file);
  if (!read || GetLe32(header) != static_cast<uint32_t>(kCheckpointVersion) ||
      std::memcmp(header + 8, kBuildTag, kBuildTagLength) != 0 ||
      static_cast<int32_t>(GetLe32(header + 27)) != b || GetLe32(header + 31) != m ||
      !CouldBeCheckpointOf(b, m, GetLe32(header + 35), static_cast<uint64_t>(st.st_size))) {
    return 0;
  }
  return GetLe32(header + 35);
}

// Moves "pervane.ckpt" of another candidate to that candidate's own name, unless a
// checkpoint kept there already is further on (a lower step).
void SetAside(const ForeignCheckpoint& foreign, Console& console) {
  const std::string kept = SetAsideName(foreign.b, foreign.m);
  const uint32_t keptStep = KeptStep(kept, foreign.b, foreign.m);
  if (keptStep != 0 && keptStep < foreign.step) return;
  if (std::rename(kCheckpointFile, kept.c_str()) != 0) return;
  // The check's state goes with its checkpoint (or a stale one of the kept goes).
  const std::string keptCheck = CheckSetAsideName(foreign.b, foreign.m);
  if (std::rename(kCheckFile, keptCheck.c_str()) != 0) (void)std::remove(keptCheck.c_str());
  char line[200];
  std::snprintf(line, sizeof line,
                "The checkpoint of %d^%u+1 is kept as %s; a test of it here resumes from it.\n",
                foreign.b, foreign.m, kept.c_str());
  console.Err(line);
}

// name is "<state>.new" (earlier builds) or "<state>.<process id>.new".
bool IsTemporaryOf(const std::string& name, const std::string& state) {
  const std::string suffix = kTemporarySuffix;
  if (name.size() <= state.size() + suffix.size() || name.compare(0, state.size(), state) != 0 ||
      name[state.size()] != '.' ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  if (name.size() == state.size() + suffix.size()) return true;
  for (size_t i = state.size() + 1; i < name.size() - suffix.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

FileWrite ReplaceStateFile(const char* name, const StatePiece* pieces, size_t count) {
  return ReplaceWithPause(name, pieces, count, 0);
}

FileWrite ProbeStateFile(const char* name) {
  const std::string temporary = TemporaryName(name);
  (void)unlink(temporary.c_str());
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return WriteFailed(errno);
  (void)close(fd);
  if (unlink(temporary.c_str()) != 0) return WriteFailed(errno);
  return FileWrite{};
}

FolderCheck CheckFolderTakes(std::initializer_list<const char*> appended, const char* replaced) {
  const char* firstMissing = nullptr;
  for (const char* name : appended) {
    bool missing = false;
    const FileWrite opened = ProbeResultFile(name, &missing);
    if (!opened.written()) return FolderCheck{name, opened.error};
    if (missing && firstMissing == nullptr) firstMissing = name;
  }
  // Every file made in the folder is made as the replacement's temporary is.
  const FileWrite made = ProbeStateFile(replaced);
  if (!made.written()) {
    return FolderCheck{firstMissing != nullptr ? firstMissing : replaced, made.error};
  }
  return FolderCheck{};
}

FileWrite SaveCheckpoint(int32_t b, uint32_t m, uint32_t step, const HostArray& array,
                         int64_t startTime, uint32_t pauseMs) {
  return SaveCheckpointAs(kCheckpointFile, b, m, step, array, startTime, pauseMs);
}

FileWrite SaveCheckpointAs(const char* name, int32_t b, uint32_t m, uint32_t step,
                           const HostArray& array, int64_t startTime, uint32_t pauseMs) {
  // A clock set back while the test ran must not store a time the reader refuses.
  const int64_t elapsed = std::max<int64_t>(NowSeconds() - startTime, 0);
  unsigned char header[kHeaderBytes];
  PutLe32(header, static_cast<uint32_t>(kCheckpointVersion));
  PutLe32(header + 4, static_cast<uint32_t>(kBuildTagLength));
  std::memcpy(header + 8, kBuildTag, kBuildTagLength);
  PutLe32(header + 27, static_cast<uint32_t>(b));
  PutLe32(header + 31, m);
  PutLe32(header + 35, step);
  unsigned char tail[kElapsedBytes];
  PutLe64(tail, static_cast<uint64_t>(elapsed));
  const StatePiece pieces[] = {
      {header, sizeof header}, {array.data(), array.bytes()}, {tail, sizeof tail}};
  // A save that fails keeps the previous checkpoint.
  return ReplaceWithPause(name, pieces, 3, static_cast<int>(pauseMs));
}

CheckpointLoad LoadCheckpoint(int32_t b, uint32_t m, HostArray* array, size_t workBytes,
                              int64_t* startTime, uint32_t* step, FILE* file,
                              Console& console, ForeignCheckpoint* foreign) {
  unsigned char field[kBuildTagLength];
  if (!ReadExact(file, field, 4) ||
      GetLe32(field) != static_cast<uint32_t>(kCheckpointVersion)) {
    return Restart(file, kVersionMismatch, console);
  }

  // A file that ends inside the tag length or the tag is as short as any other.
  if (!ReadExact(file, field, 4)) return Restart(file, kTestMismatch, console);
  const int32_t tagLength = static_cast<int32_t>(GetLe32(field));
  if (tagLength != kBuildTagLength) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "Checkpoint saved by another build of pervane (%d %d).  This version cannot "
                  "restart with it.",
                  tagLength, kBuildTagLength);
    return AnotherBuild(file, line, console);
  }
  if (!ReadExact(file, field, kBuildTagLength)) return Restart(file, kTestMismatch, console);
  if (std::memcmp(field, kBuildTag, kBuildTagLength) != 0) {
    char tag[kBuildTagLength + 1];
    std::memcpy(tag, field, kBuildTagLength);
    tag[kBuildTagLength] = '\0';
    char line[160];
    std::snprintf(line, sizeof line,
                  "\nCheckpoint saved by pervane %s.  This version cannot restart with it\n", tag);
    return AnotherBuild(file, line, console);
  }

  unsigned char ids[12];
  if (!ReadExact(file, ids, sizeof ids)) return Restart(file, kTestMismatch, console);
  const int32_t storedB = static_cast<int32_t>(GetLe32(ids));
  const uint32_t storedM = GetLe32(ids + 4);
  const uint32_t storedStep = GetLe32(ids + 8);
  if (storedB != b || storedM != m) {
    if (foreign != nullptr) {
      struct stat st;
      foreign->b = storedB;
      foreign->m = storedM;
      foreign->step = storedStep;
      foreign->whole = fstat(fileno(file), &st) == 0 &&
                       CouldBeCheckpointOf(storedB, storedM, storedStep,
                                           static_cast<uint64_t>(st.st_size));
    }
    return Restart(file, kTestMismatch, console);
  }
  // Only 1 ... the initial step, which the caller's step holds, name a completed step.
  if (storedStep == 0 || storedStep > *step) return Restart(file, kTestMismatch, console);

  // The array is staged so that a short file leaves the caller's array untouched.
  HostArray staging;
  if (HostArray::Make(workBytes, &staging) != Allocation::Made) {
    return Restart(file, kNoStagingMemory, console);
  }
  unsigned char tail[kElapsedBytes];
  if (!ReadExact(file, staging.data(), workBytes) || !ReadExact(file, tail, sizeof tail)) {
    return Restart(file, kTestMismatch, console);
  }
  int64_t elapsed = static_cast<int64_t>(GetLe64(tail));
  if (elapsed < 0 && elapsed >= -kClockSetBackSeconds) elapsed = 0;
  // Only an array a normalisation of this candidate's layout can leave: integral
  // balanced digits, finite, not the value 0 (2^k modulo b^m+1 never is).
  const Layout layout = DefaultLayout(m);
  int64_t resumedStart = 0;
  if (elapsed < 0 || elapsed > kMaxElapsedSeconds ||
      __builtin_sub_overflow(*startTime, elapsed, &resumedStart) ||
      workBytes != WorkBytes(layout) ||
      CheckWorkArray(staging.data(), b, layout) != WorkArrayFault::None) {
    return Restart(file, kTestMismatch, console);
  }

  std::fclose(file);
  ClearSpareElements(staging.data(), layout);
  *array = std::move(staging);
  *step = storedStep - 1;
  *startTime = resumedStart;
  return CheckpointLoad::Resumed;
}

std::string SetAsideName(int32_t b, uint32_t m) {
  return "pervane-" + std::to_string(b) + "-" + std::to_string(m) + ".ckpt";
}

std::string CheckSetAsideName(int32_t b, uint32_t m) {
  return "pervane-" + std::to_string(b) + "-" + std::to_string(m) + ".check";
}

CheckpointLoad ResumeCheckpoint(int32_t b, uint32_t m, HostArray* array, size_t workBytes,
                                int64_t* startTime, uint32_t* step, Console& console) {
  bool notRegular = false;
  if (FILE* file = OpenStateFile(kCheckpointFile, &notRegular); file != nullptr) {
    ForeignCheckpoint foreign;
    const CheckpointLoad load =
        LoadCheckpoint(b, m, array, workBytes, startTime, step, file, console, &foreign);
    // Resumed, or another build's file, which ends the test where it lies.
    if (load != CheckpointLoad::Fresh) return load;
    if (foreign.whole) SetAside(foreign, console);
  } else if (notRegular) {
    console.Err(kNotRegular);
  }
  // "pervane.ckpt" holds nothing of this candidate: take up the one set aside for it.
  const std::string kept = SetAsideName(b, m);
  bool keptNotRegular = false;
  FILE* probe = OpenStateFile(kept.c_str(), &keptNotRegular);
  if (probe == nullptr) return CheckpointLoad::Fresh;
  std::fclose(probe);
  if (std::rename(kept.c_str(), kCheckpointFile) != 0) return CheckpointLoad::Fresh;
  char line[200];
  std::snprintf(line, sizeof line, "Taking up the checkpoint of %d^%u+1 kept as %s.\n", b, m,
                kept.c_str());
  console.Err(line);
  // Its check state with it; a check file of another test there names no such state.
  const std::string keptCheck = CheckSetAsideName(b, m);
  if (std::rename(keptCheck.c_str(), kCheckFile) != 0) (void)std::remove(kCheckFile);
  FILE* file = OpenStateFile(kCheckpointFile, &notRegular);
  if (file == nullptr) return CheckpointLoad::Fresh;
  return LoadCheckpoint(b, m, array, workBytes, startTime, step, file, console);
}

CheckpointLoad LoadCheckpointNamed(const char* name, int32_t b, uint32_t m, HostArray* array,
                                   size_t workBytes, int64_t* startTime, uint32_t* step,
                                   Console& console) {
  bool notRegular = false;
  FILE* file = OpenStateFile(name, &notRegular);
  if (file != nullptr) {
    return LoadCheckpoint(b, m, array, workBytes, startTime, step, file, console);
  }
  if (notRegular) {
    console.Err(std::string("\n") + name + " is not a regular file.  It is not resumed.\n");
  }
  return CheckpointLoad::Fresh;
}

bool IsChainStateName(const std::string& name) {
  static constexpr const char* kEnds[] = {".ckpt", ".check", ".power"};
  const size_t at = name.find(kChainStateMark);
  if (at == std::string::npos || at == 0) return false;
  for (const char* end : kEnds) {
    const size_t n = std::strlen(end);
    if (name.size() > at + n && name.compare(name.size() - n, n, end) == 0) return true;
  }
  return false;
}

void RemoveStaleTemporaries() {
  // Run under the folder lock: no other instance is saving, so every temporary of a
  // state file is left by a process that died while saving.
  DIR* folder = opendir(".");
  if (folder == nullptr) return;
  const std::string states[] = {kCheckpointFile, kListResumeFile, kCheckFile};
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    for (const std::string& state : states) {
      if (IsTemporaryOf(name, state)) (void)unlink(name.c_str());
    }
    // A chain's state files: "<state>.<process id>.new".
    const size_t dot = name.size() > 4 ? name.rfind('.', name.size() - 5) : std::string::npos;
    if (dot != std::string::npos && IsChainStateName(name.substr(0, dot)) &&
        IsTemporaryOf(name, name.substr(0, dot))) {
      (void)unlink(name.c_str());
    }
  }
  closedir(folder);
}
