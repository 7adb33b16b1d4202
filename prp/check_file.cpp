// The product check's file: written through the state files' temporary and rename,
// read only whole and intact.
#include "prp/check_file.h"

#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/work_array_check.h"
#include "platform/regular_file.h"
#include "prp/prp.h"

// Numbers and digits are copied to the file as they lie in memory, so its byte order is the
// host's.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr char kMagic[8] = {'P', 'V', 'X', 'C', 'H', 'E', 'C', 'K'};
constexpr uint32_t kFileVersion = 3;
// Version 1 had no checked-from step, version 2 no error figures.
constexpr size_t kHeaderBytes = 120;
// Each version extends the one before: 64 bytes, then checkedFrom and a zero word make 72, then
// two blocks of figures of 24 bytes each make 120.
constexpr size_t kVersion1HeaderBytes = 64;
constexpr size_t kVersion2HeaderBytes = 72;

size_t HeaderBytesOf(uint32_t version) {
  return version == 1 ? kVersion1HeaderBytes
                      : version == 2 ? kVersion2HeaderBytes : kHeaderBytes;
}

void Put32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t Get32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Fills 24 bytes: two 8-byte values, the bits of maxErr and a zero word. The zero is part of the
// format, since the loader compares it too.
void PutFigures(unsigned char* p, const ErrorFigures& e) {
  std::memcpy(p, &e.normErr[0], 8);
  std::memcpy(p + 8, &e.normErr[1], 8);
  Put32(p + 16, std::bit_cast<uint32_t>(e.maxErr));
  Put32(p + 20, 0);
}
ErrorFigures GetFigures(const unsigned char* p) {
  ErrorFigures e;
  std::memcpy(&e.normErr[0], p, 8);
  std::memcpy(&e.normErr[1], p + 8, 8);
  e.maxErr = std::bit_cast<float>(Get32(p + 16));
  return e;
}

// Figures a chain can have: every rounding error lies within 0 ... 0.5 (NaN fails).
bool PlausibleFigures(const ErrorFigures& e) {
  const double values[] = {e.normErr[0], e.normErr[1], static_cast<double>(e.maxErr)};
  for (double v : values) {
    if (!(v >= 0.0 && v <= 0.5)) return false;
  }
  return true;
}

// Figures only rise along a chain.
bool AtMost(const ErrorFigures& a, const ErrorFigures& b) {
  return a.normErr[0] <= b.normErr[0] && a.normErr[1] <= b.normErr[1] && a.maxErr <= b.maxErr;
}

// Saving writes these bytes; loading rebuilds them from the fields it has read, in the file's own
// version, and compares. A new field therefore needs the same offset here and in LoadCheckFile, or
// the loader refuses the files written with it.
void Header(unsigned char* h, uint32_t version, int32_t b, uint32_t m, Layout layout,
            const CheckRecord& r) {
  std::memcpy(h, kMagic, 8);
  Put32(h + 8, version);
  Put32(h + 12, static_cast<uint32_t>(b));
  Put32(h + 16, m);
  Put32(h + 20, layout.rowLength);
  Put32(h + 24, layout.rowCount);
  Put32(h + 28, r.blockLength);
  Put32(h + 32, r.verified);
  Put32(h + 36, r.boundary);
  Put32(h + 40, r.state);
  Put32(h + 44, r.passed);
  Put32(h + 48, r.rollbacks);
  Put32(h + 52, std::bit_cast<uint32_t>(r.largestError));
  std::memcpy(h + 56, &r.arrayHash, 8);
  if (version >= 2) {
    Put32(h + 64, r.checkedFrom);
    Put32(h + 68, 0);
  }
  if (version >= 3) {
    PutFigures(h + 72, r.chain);
    PutFigures(h + 96, r.chainAtV);
  }
}

}  // namespace

// The chain power file is sealed with this hash as well, so a change to it makes stored files of
// both kinds unusable.
uint64_t CheckFileHash(const void* header, size_t headerBytes, const void* digits,
                       size_t digitBytes) {
  Hasher hasher;
  hasher.Bytes(header, headerBytes);
  hasher.Bytes(digits, digitBytes);
  return hasher.Final();
}

FileWrite SaveCheckFile(const char* name, const Plan& plan, int32_t b,
                        const CheckRecord& record, const Number& u0, const Number& d,
                        int32_t* scratch) {
  const uint32_t m = plan.m();
  // A caller may lend room for 2m digits, which stays its own; otherwise the buffer is allocated
  // here and freed on return. The nothrow form lets a lack of memory come back as ENOMEM instead
  // of an exception.
  std::unique_ptr<int32_t[]> own(scratch != nullptr ? nullptr
                                                    : new (std::nothrow) int32_t[2 * size_t{m}]);
  int32_t* const digits = scratch != nullptr ? scratch : own.get();
  if (digits == nullptr) return WriteFailed(ENOMEM);
  plan.Digits(u0, digits);
  plan.Digits(d, digits + m);
  // Widening m first keeps the product from wrapping in 32 bits: m = 2^29 would give 2^32 bytes.
  const size_t digitBytes = 2 * size_t{m} * sizeof(int32_t);
  unsigned char header[kHeaderBytes];
  Header(header, kFileVersion, b, m, plan.layout(), record);
  const uint64_t sum = CheckFileHash(header, sizeof header, digits, digitBytes);
  const StatePiece pieces[] = {{header, sizeof header}, {digits, digitBytes}, {&sum, sizeof sum}};
  return ReplaceStateFile(name, pieces, 3);
}

CheckFileLoad LoadCheckFile(const char* name, Plan& plan, int32_t b, uint32_t blockLength,
                            uint32_t top, CheckRecord* record, Number& u0, Number& d,
                            int32_t* scratch) {
  const uint32_t m = plan.m();
  // Never blocks on a FIFO or device planted under the name.
  const RegularFile opened = OpenRegularFile(name);
  if (opened.outcome == RegularOpen::Missing) return CheckFileLoad::Missing;
  if (opened.outcome != RegularOpen::Opened) return CheckFileLoad::Unusable;
  // From here the stream owns the descriptor and fclose closes it; only when fdopen fails must it
  // be closed by hand.
  FILE* file = fdopen(opened.fd, "rb");
  if (file == nullptr) {
    close(opened.fd);
    return CheckFileLoad::Unusable;
  }
  std::unique_ptr<int32_t[]> own(scratch != nullptr ? nullptr
                                                    : new (std::nothrow) int32_t[2 * size_t{m}]);
  int32_t* const digits = scratch != nullptr ? scratch : own.get();
  const size_t digitBytes = 2 * size_t{m} * sizeof(int32_t);
  unsigned char header[kHeaderBytes] = {};
  // The version is known only after a first read, so the shortest header is read first and the
  // rest once the version tells its length.
  size_t headerBytes = kVersion1HeaderBytes;
  CheckRecord r;
  bool ok = digits != nullptr &&
            std::fread(header, 1, kVersion1HeaderBytes, file) == kVersion1HeaderBytes;
  const uint32_t version = ok ? Get32(header + 8) : 0;
  if (ok && version >= 2 && version <= kFileVersion) {
    headerBytes = HeaderBytesOf(version);
    ok = std::fread(header + kVersion1HeaderBytes, 1, headerBytes - kVersion1HeaderBytes,
                    file) == headerBytes - kVersion1HeaderBytes;
  }
  if (ok) {
    r.blockLength = Get32(header + 28);
    r.verified = Get32(header + 32);
    r.boundary = Get32(header + 36);
    r.state = Get32(header + 40);
    r.passed = Get32(header + 44);
    r.rollbacks = Get32(header + 48);
    r.largestError = std::bit_cast<float>(Get32(header + 52));
    std::memcpy(&r.arrayHash, header + 56, 8);
    // Version 1 does not record this step, so top is taken, the largest value the range check
    // below admits.
    r.checkedFrom = version >= 2 ? Get32(header + 64) : top;
    if (version >= 3) {
      r.figures = true;
      r.chain = GetFigures(header + 72);
      r.chainAtV = GetFigures(header + 96);
      ok = PlausibleFigures(r.chain) && PlausibleFigures(r.chainAtV) &&
           AtMost(r.chainAtV, r.chain);
    }
    // The digits are read only for a header of this candidate, layout and block length.
    unsigned char expect[kHeaderBytes] = {};
    // An unknown version is given the current one here, so the comparison fails at offset 8 and
    // the file is refused.
    Header(expect, version >= 1 && version <= kFileVersion ? version : kFileVersion, b, m,
           plan.layout(), r);
    // Fields just read match themselves; what this comparison tests is the magic, version, b, m,
    // layout and zero words. The block length also came from the file, hence its own test against
    // the caller's.
    ok = ok && std::memcmp(expect, header, headerBytes) == 0 && r.blockLength == blockLength;
  }
  uint64_t sum = 0;
  char extra;
  // The chain stops at the first failure, so digits is not touched when its allocation failed. The
  // last read must find nothing: a file with bytes after the hash is refused.
  ok = ok && std::fread(digits, 1, digitBytes, file) == digitBytes &&
       std::fread(&sum, 1, sizeof sum, file) == sizeof sum &&
       std::fread(&extra, 1, 1, file) == 0;
  std::fclose(file);
  if (!ok) return CheckFileLoad::Unusable;
  // Hashing headerBytes, not the full 120, lets files of versions 1 and 2 match the sum they were
  // written with.
  if (CheckFileHash(header, headerBytes, digits, digitBytes) != sum) {
    return CheckFileLoad::Unusable;
  }
  // L divides below, so blockLength must not be 0. With L = 1000 and a boundary of 3000, state
  // must lie in 2001 ... 3000 and checkedFrom in state - 1 ... top. A boundary of 0 leaves no
  // valid state and is refused.
  const uint32_t L = blockLength;
  // V and d's boundary on block boundaries, d's at or below V, the checkpoint's state
  // in the block that ends at d's boundary.
  if (r.verified % L != 0 || r.boundary % L != 0 || r.boundary > r.verified ||
      r.state > r.boundary || r.state + L <= r.boundary || r.state == 0 ||
      r.checkedFrom > top || r.checkedFrom + 1 < r.state) {
    return CheckFileLoad::Unusable;
  }
  // Digits a normalisation leaves (digits 2 and m/2+2 with the wrapped carry's rest);
  // 2^k modulo b^m+1, and so any product of such, is never 0.
  const DigitBounds bounds = NormalizedDigitBounds(b, plan.layout());
  // The first half holds u0's digits, the second d's; each must be within bounds and not all zero.
  for (int half = 0; half < 2; ++half) {
    bool zero = true;
    for (uint32_t i = 0; i < m; ++i) {
      const long double v = digits[half * size_t{m} + i];
      // For m = 1024 the wider bound applies at digits 2 and 514.
      const long double bound = i == 2 || i == m / 2 + 2 ? bounds.wrap : bounds.digit;
      if (v > bound || v < -bound) return CheckFileLoad::Unusable;
      zero = zero && v == 0;
    }
    if (zero) return CheckFileLoad::Unusable;
  }
  // Only now are u0, d and the record overwritten, so a refused file leaves them as they were. A
  // lent scratch buffer may already hold the refused digits.
  plan.SetDigits(u0, digits);
  plan.SetDigits(d, digits + m);
  *record = r;
  return CheckFileLoad::Loaded;
}
