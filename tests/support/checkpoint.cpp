/*
 * Builds checkpoint files byte by byte and reads back what the program stored. WholeCheckpointStep
 * judges the frame of one file, StoredStep applies it to the file in a folder, and ResumeStep sets
 * that answer against the check file. DecodeWorkArray takes the raw array apart with its own
 * arithmetic, LayoutFor giving the row shape. Nothing is shared between calls, and GetLe and PutLe
 * rely on the caller for offsets inside the string.
 */
#include "tests/support/checkpoint.h"

#include <sys/stat.h>

#include <cmath>
#include <cstring>

#include "tests/support/files.h"

uint64_t GetLe(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  // The cast keeps a byte of 0x80 or more from sign-extending over the bytes already gathered.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

void AppendLe(std::string* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

void PutLe(std::string* s, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

std::string AssembleCheckpoint(const CheckpointFields& f) {
  std::string out;
  AppendLe(&out, static_cast<uint32_t>(f.version), 4);
  AppendLe(&out, static_cast<uint32_t>(f.tagLength), 4);
  out += f.tag;
  AppendLe(&out, static_cast<uint32_t>(f.b), 4);
  AppendLe(&out, f.m, 4);
  AppendLe(&out, f.step, 4);
  out += f.array;
  AppendLe(&out, static_cast<uint64_t>(f.elapsed), 8);
  return out;
}

std::string Overwritten(std::string bytes, size_t at, const void* data, size_t size) {
  std::memcpy(bytes.data() + at, data, size);
  return bytes;
}

uint32_t WholeCheckpointStep(const std::string& s, uint32_t b, uint32_t m, size_t workBytes,
                             uint32_t maxStep) {
  // The size is compared first, so the fixed offsets after it cannot run past a short file. The
  // 19-byte tag at 8 puts b at 27, m at 31 and the step at 35.
  if (s.size() != kCheckpointFrameBytes + workBytes || Le32(s, 0) != kCheckpointFileVersion ||
      Le32(s, 4) != 19 || s.compare(8, 19, kCheckpointTag) != 0 || Le32(s, 27) != b ||
      Le32(s, 31) != m || Le32(s, 35) == 0 || Le32(s, 35) > maxStep) {
    return 0;
  }
  return Le32(s, 35);
}

int64_t StoredStep(const std::string& dir, int32_t b, uint32_t m, size_t workBytes) {
  const std::string path = dir + "/pervane.ckpt";
  if (!FileExists(path)) return 0;
  const uint32_t step = WholeCheckpointStep(ReadFile(path), static_cast<uint32_t>(b), m, workBytes);
  return step == 0 ? -1 : step;
}

int64_t ResumeStep(const std::string& dir, int32_t b, uint32_t m, size_t workBytes) {
  const int64_t stored = StoredStep(dir, b, m, workBytes);
  if (stored <= 0) return 0;
  // The check file's header: "PVXCHECK", version, b, m, ..., at 40 the checkpoint's step.
  const std::string path = dir + "/pervane.check";
  const std::string check = FileExists(path) ? ReadFile(path) : std::string();
  if (check.size() < 72 || check.compare(0, 8, "PVXCHECK") != 0 ||
      Le32(check, 12) != static_cast<uint32_t>(b) || Le32(check, 16) != m) {
    return stored;
  }
  const int64_t named = Le32(check, 40);
  // Steps count down, so the smaller number is the later one: with 500 stored, a named 480 gives
  // 480 and a named 520 gives 500.
  return named > 0 && named < stored ? named : stored;
}

bool CheckpointSaveUnderWay(const std::string& dir) {
  const std::string prefix = "pervane.ckpt.", suffix = ".new";
  for (const std::string& name : NamesIn(dir)) {
    // A save's temporary holds its first piece while paused; the folder probe at a
    // test's start makes an empty one and removes it at once.
    struct stat st;
    if (name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) &&
        name.ends_with(suffix) && stat((dir + "/" + name).c_str(), &st) == 0 && st.st_size > 0) {
      return true;
    }
  }
  return false;
}

void LayoutFor(uint32_t m, uint32_t* rowLength, uint32_t* rowCount) {
  const uint32_t n = m / 2;
  if (n <= 2048) {
    *rowLength = n;
    *rowCount = 1;
    return;
  }
  // k becomes the exponent of the smallest power of two not below n. For m = 8192, n = 4096 gives
  // k = 12 and h = 5: 32 rows of 128.
  uint32_t k = 0;
  while ((1u << k) < n) ++k;
  const uint32_t h = (k - 1) / 2;
  *rowCount = 1u << h;
  *rowLength = 1u << (k - h);
}

DecodedArray DecodeWorkArray(const std::string& bytes, int64_t b, uint32_t m) {
  uint32_t rowLength = 0;
  uint32_t rowCount = 0;
  LayoutFor(m, &rowLength, &rowCount);
  const uint32_t M = m / 2;
  DecodedArray out;
  out.digits.assign(m, 0);
  const long double pi = 3.14159265358979323846264338327950288L;
  for (uint32_t n = 0; n < M; ++n) {
    // Steps over the 4 extra elements of each earlier row: with rows of 128, element 130 is row 1,
    // place 2, at byte 16 * (132 + 2) = 2144.
    const size_t at = 16 * (static_cast<size_t>(n / rowLength) * (rowLength + 4) + n % rowLength);
    double z[2];
    std::memcpy(z, bytes.data() + at, 16);
    if (!std::isfinite(z[0]) || !std::isfinite(z[1])) {
      out.finite = false;
      continue;
    }
    const long double t = pi * n / m;
    const long double s = sinl(t), c = cosl(t);
    // Multiplying z[0] + i*z[1] by e^(i*t) undoes the stored turn; the real part is digit n + M,
    // the imaginary part digit n.
    const long double up = c * z[0] - s * z[1];
    const long double low = s * z[0] + c * z[1];
    const long double values[2] = {low, up};
    for (int lane = 0; lane < 2; ++lane) {
      const long double v = values[lane];
      // Written as a negation so that a NaN fails too; the limit keeps the later cast to int64_t
      // in range. A refused digit stays 0.
      if (!(fabsl(v) < 1e18L)) {
        out.balanced = false;
        out.integral = false;
        continue;
      }
      const long double r = nearbyintl(v);
      const double d = static_cast<double>(fabsl(v - r));
      if (d > out.worstDistance) out.worstDistance = d;
      if (d > 1.0 / 64) out.integral = false;
      if (fabsl(r) > static_cast<long double>(b) / 2 + 1) out.balanced = false;
      out.digits[n + (lane == 0 ? 0 : M)] = static_cast<int64_t>(r);
    }
  }
  return out;
}
