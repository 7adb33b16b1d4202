/*
 * Keeps residues of a chain on disk, one file per chain position, and gives them back only when
 * they fit the chain asked for. A file is a fixed header, the digits packed at the least width
 * that holds them, and a SHA3-256 of what precedes it. Save writes this layout and ReadPoint
 * checks it for both Load and Has, so the offsets in them must change together. The file name is
 * the decimal position, which RemoveAfter relies on to decide what goes.
 */
#include "prp/proof_points.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "prp/candidate.h"
#include "prp/numbers.h"
#include "prp/prp.h"
#include "prp/sha3.h"

namespace {

constexpr char kMagic[8] = {'P', 'V', 'X', 'P', 'O', 'I', 'N', 'T'};
// Magic, b, m, t, T', whether the value is -1, the digit width.
constexpr size_t kHeaderBytes = 8 + 8 + 8 + 8 + 8 + 4 + 4;

void PutLe(uint8_t* out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t GetLe(const uint8_t* in, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | in[i];
  return v;
}

// The largest digit is b - 1, so b = 1000 needs the 10 bits of 999.
uint32_t DigitWidth(int32_t b) { return BitLength(static_cast<uint32_t>(b - 1)); }

uint64_t PayloadBytes(int32_t b, uint32_t m) {
  // Rounded up to whole bytes: 5 digits of 3 bits are 15 bits and take 2 bytes.
  return (uint64_t{m} * DigitWidth(b) + 7) / 8;
}

bool ReadWhole(const std::string& name, std::vector<uint8_t>* bytes, size_t size) {
  // O_NONBLOCK keeps the open from waiting on a FIFO of that name; the check for a regular file
  // then turns it away.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The exact size is required before anything is read, so callers can index the header and the
  // digest without checking lengths again.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != size) {
    close(fd);
    return false;
  }
  bytes->resize(size);
  size_t got = 0;
  // A read may return less than asked or be interrupted, so it goes on until the size is reached;
  // a file that ends early fails the last comparison.
  while (got < size) {
    const ssize_t n = read(fd, bytes->data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  return got == size;
}

}  // namespace

PointStore::PointStore(int32_t b, uint32_t m)
    : b_(b), m_(m), folder_(std::to_string(b) + "_" + std::to_string(m) + ".points") {}

uint64_t PointStore::PointBytes(int32_t b, uint32_t m) {
  return kHeaderBytes + PayloadBytes(b, m) + 32;
}

std::string PointStore::Name(uint64_t t) const { return folder_ + "/" + std::to_string(t); }

FileWrite PointStore::Save(const Plan& plan, const Number& x, uint64_t t, uint64_t padded) {
  // The folder is there already from the second point on, so EEXIST is no failure.
  if (mkdir(folder_.c_str(), 0777) != 0 && errno != EEXIST) return WriteFailed(errno);
  std::vector<int32_t> digits(m_);
  const bool minusOne = !ReducedDigits(plan, x, b_, digits.data());
  const uint32_t width = DigitWidth(b_);
  std::vector<uint8_t> bytes(PointBytes(b_, m_), 0);
  std::memcpy(bytes.data(), kMagic, 8);
  PutLe(bytes.data() + 8, static_cast<uint64_t>(b_), 8);
  PutLe(bytes.data() + 16, m_, 8);
  PutLe(bytes.data() + 24, t, 8);
  PutLe(bytes.data() + 32, padded, 8);
  PutLe(bytes.data() + 40, minusOne ? 1 : 0, 4);
  PutLe(bytes.data() + 44, width, 4);
  // Digit i in bits i*width ... of the payload, little-endian.
  uint8_t* payload = bytes.data() + kHeaderBytes;
  uint64_t bits = 0;
  uint32_t held = 0;
  for (uint32_t i = 0; i < m_; ++i) {
    // Fewer than 8 bits are left over from the digit before, so 64 bits have room for the next. At
    // width 10 the first digit sends out one byte and leaves 2 bits, the second makes 12, sends
    // out one and leaves 4. The value -1 is stored as zeros, its flag in the header saying the
    // rest.
    bits |= uint64_t{minusOne ? 0u : static_cast<uint32_t>(digits[i])} << held;
    for (held += width; held >= 8; held -= 8, bits >>= 8) *payload++ = static_cast<uint8_t>(bits);
  }
  // The last partial byte; PayloadBytes rounded up to make room for it.
  if (held > 0) *payload = static_cast<uint8_t>(bits);
  Sha3 hash;
  hash.Update(bytes.data(), bytes.size() - 32);
  Sha3Digest digest{};
  if (!hash.Final(&digest)) return WriteFailed(ENOMEM);
  std::memcpy(bytes.data() + bytes.size() - 32, digest.data(), 32);
  const StatePiece piece = {bytes.data(), bytes.size()};
  return ReplaceStateFile(Name(t).c_str(), &piece, 1);
}

bool PointStore::ReadPoint(uint64_t t, uint64_t padded, std::vector<uint8_t>* read) const {
  std::vector<uint8_t>& bytes = *read;
  if (!ReadWhole(Name(t), &bytes, PointBytes(b_, m_))) return false;
  Sha3 hash;
  hash.Update(bytes.data(), bytes.size() - 32);
  Sha3Digest digest{};
  if (!hash.Final(&digest) || std::memcmp(digest.data(), bytes.data() + bytes.size() - 32, 32) != 0) {
    return false;
  }
  const uint32_t width = DigitWidth(b_);
  // The digest shows only that the file is whole. These fields tie it to this b, m, position and
  // padded length, so an intact point of another chain is refused too. The flag is held to 0 or 1
  // because Load tests it for 1.
  return std::memcmp(bytes.data(), kMagic, 8) == 0 && GetLe(bytes.data() + 8, 8) == uint64_t(b_) &&
         GetLe(bytes.data() + 16, 8) == m_ && GetLe(bytes.data() + 24, 8) == t &&
         GetLe(bytes.data() + 32, 8) == padded && GetLe(bytes.data() + 40, 4) <= 1 &&
         GetLe(bytes.data() + 44, 4) == width;
}

PointStore::Read PointStore::Load(Plan& plan, Number& x, uint64_t t, uint64_t padded) const {
  std::vector<uint8_t> bytes;
  if (!ReadPoint(t, padded, &bytes)) return Read::Missing;
  const uint32_t width = DigitWidth(b_);
  std::vector<int32_t> digits(m_, 0);
  if (GetLe(bytes.data() + 40, 4) == 1) {
    // The flag alone gives -1, as a lowest digit of -1 with zeros above; the payload is not looked
    // at.
    digits[0] = -1;
  } else {
    const uint8_t* payload = bytes.data() + kHeaderBytes;
    const uint64_t mask = (uint64_t{1} << width) - 1;
    uint64_t bits = 0;
    uint32_t held = 0;
    for (uint32_t i = 0; i < m_; ++i) {
      // Bytes are taken only when a digit lacks bits, so m digits use up the rounded payload size
      // and no more.
      for (; held < width; held += 8) bits |= uint64_t{*payload++} << held;
      const uint32_t d = static_cast<uint32_t>(bits & mask);
      bits >>= width;
      held -= width;
      // The width can hold more than b - 1: with b = 1000, ten bits reach 1023, and 1000 to 1023
      // are no digits.
      if (d >= static_cast<uint32_t>(b_)) return Read::Missing;
      digits[i] = static_cast<int32_t>(d);
    }
    BalanceDigits(digits.data(), m_, b_);
  }
  plan.SetDigits(x, digits.data());
  return Read::Loaded;
}

bool PointStore::Has(uint64_t t, uint64_t padded) const {
  std::vector<uint8_t> bytes;
  return ReadPoint(t, padded, &bytes);
}

uint64_t PointStore::StoredPadded() const {
  DIR* dir = opendir(folder_.c_str());
  if (dir == nullptr) return 0;
  uint64_t padded = 0;
  while (const dirent* e = readdir(dir)) {
    std::vector<uint8_t> bytes;
    if (e->d_name[0] == '.') continue;
    if (ReadWhole(folder_ + "/" + e->d_name, &bytes, PointBytes(b_, m_)) &&
        std::memcmp(bytes.data(), kMagic, 8) == 0) {
      padded = GetLe(bytes.data() + 32, 8);
      break;
    }
  }
  closedir(dir);
  return padded;
}

void PointStore::RemoveAfter(uint64_t t) const {
  DIR* dir = opendir(folder_.c_str());
  if (dir == nullptr) return;
  // The names are gathered first and unlinked after the folder is closed, since readdir gives no
  // firm promise about entries changed while it runs.
  std::vector<std::string> doomed;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    char* end = nullptr;
    const unsigned long long at = std::strtoull(e->d_name, &end, 10);
    // Temporaries of a save that died, and points of states not reached.
    if (end == e->d_name || *end != '\0' || at > t) doomed.push_back(folder_ + "/" + e->d_name);
  }
  closedir(dir);
  for (const std::string& name : doomed) unlink(name.c_str());
}

void PointStore::RemoveAll() const {
  RemoveAfter(0);
  // rmdir takes only an empty folder, so it has to follow the removal of the files.
  rmdir(folder_.c_str());
}
