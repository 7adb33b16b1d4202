/*
 * Stores one finished power as a 40-byte header, the residue and a hash over both, and reads it
 * back. Header serves both directions: saving writes its bytes, while loading builds the header
 * the caller's b, m, base and prime call for and compares it with the file's in one step. The
 * caller's record is assigned only after length, header, elapsed time and hash have passed.
 */
#include "prp/chain_power_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/regular_file.h"
#include "prp/check_file.h"
#include "prp/prp.h"

namespace {

constexpr char kMagic[8] = {'P', 'V', 'X', 'P', 'O', 'W', 'E', 'R'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderBytes = 40;

// Shifting fixes the low byte first on any host: 0x0102 in 4 bytes is stored as 02 01 00 00.
void Put(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t Get(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void Header(const ChainPower& power, uint8_t* h) {
  std::memcpy(h, kMagic, sizeof kMagic);
  Put(h + 8, kVersion, 4);
  Put(h + 12, static_cast<uint32_t>(power.b), 4);
  Put(h + 16, power.m, 4);
  Put(h + 20, power.base, 4);
  Put(h + 24, power.prime, 8);
  Put(h + 32, static_cast<uint64_t>(power.elapsedSeconds), 8);
}

}  // namespace

FileWrite SaveChainPower(const char* name, const ChainPower& power) {
  uint8_t header[kHeaderBytes];
  Header(power, header);
  uint8_t hash[8];
  Put(hash, CheckFileHash(header, sizeof header, power.residue.data(), power.residue.size()),
      8);
  const StatePiece pieces[] = {
      {header, sizeof header}, {power.residue.data(), power.residue.size()}, {hash, 8}};
  return ReplaceStateFile(name, pieces, 3);
}

ChainPowerLoad LoadChainPower(const char* name, int32_t b, uint32_t m, uint32_t base,
                              uint64_t prime, uint32_t residueBytes, ChainPower* power) {
  const RegularFile opened = OpenRegularFile(name);
  if (opened.outcome == RegularOpen::Missing) return ChainPowerLoad::Missing;
  if (opened.outcome != RegularOpen::Opened) return ChainPowerLoad::Unusable;
  // One byte more than a whole file: a longer one is no such file.
  std::vector<uint8_t> bytes(kHeaderBytes + residueBytes + 8 + 1);
  size_t have = 0;
  // A read may return less than asked, so the loop runs to the end of the file, an error or a full
  // buffer. An error simply ends it; the length check below then refuses a short result.
  for (;;) {
    const ssize_t n = read(opened.fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
    if (have == bytes.size()) break;
  }
  close(opened.fd);
  if (have != kHeaderBytes + residueBytes + 8) return ChainPowerLoad::Unusable;
  ChainPower read;
  read.b = b;
  read.m = m;
  read.base = base;
  read.prime = prime;
  // The elapsed time is the one header field the caller cannot foretell. It is copied from the
  // file into the expected header and so matches itself there; the sign test and the hash are what
  // check it.
  read.elapsedSeconds = static_cast<int64_t>(Get(bytes.data() + 32, 8));
  uint8_t expected[kHeaderBytes];
  Header(read, expected);
  const uint8_t* residue = bytes.data() + kHeaderBytes;
  if (std::memcmp(expected, bytes.data(), kHeaderBytes) != 0 || read.elapsedSeconds < 0 ||
      Get(residue + residueBytes, 8) !=
          CheckFileHash(bytes.data(), kHeaderBytes, residue, residueBytes)) {
    return ChainPowerLoad::Unusable;
  }
  read.residue.assign(residue, residue + residueBytes);
  *power = std::move(read);
  return ChainPowerLoad::Loaded;
}
