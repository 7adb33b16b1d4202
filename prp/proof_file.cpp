/*
 * Turns a proof into bytes and back, and moves those bytes to and from disk. Writing builds the
 * text header, appends the residues and closes with a digest of both. Reading loads the whole file
 * into memory, then walks the header line by line with one shared offset, which ends at the first
 * residue byte. Size and checksum are tested before the residues are copied out.
 */
#include "prp/proof_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "prp/prp.h"
#include "prp/sha3.h"

namespace {

constexpr char kMagic[] = "PERVANEX PRP PROOF";
// A proof of m = 2^22, b < 2^31 and p = 12 (13 residues of 16.3 MB) is below this.
constexpr size_t kLargestProof = size_t{256} << 20;

// ParseProof expects these lines in just this order and spelling, so a change here needs the same
// change there.
std::string Header(const ProofFile& p) {
  char text[512];
  std::snprintf(text, sizeof text,
                "%s\nVERSION=1\nHASH=SHA3-256/64\nPOWER=%u\nNUMBER=%lld^%llu+1\nBASE=2\n"
                "STEPS=%llu\nPADDED=%llu\nRESBYTES=%u\nRES64=%s\nEND\n",
                kMagic, p.power, static_cast<long long>(p.b),
                static_cast<unsigned long long>(p.m), static_cast<unsigned long long>(p.steps),
                static_cast<unsigned long long>(p.padded), p.resBytes, p.res64.c_str());
  return text;
}

// A decimal number without sign, leading zero or overflow past 2^63.
bool Decimal(const std::string& text, uint64_t* value) {
  // Nineteen digits stay below 10^19 and so below 2^64, which keeps v from wrapping in the loop.
  // "0" passes, "007" and the empty string do not, and *value is untouched on failure.
  if (text.empty() || text.size() > 19 || (text[0] == '0' && text.size() > 1)) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

// The next line of bytes from *at, without its '\n'; false when there is none.
bool NextLine(const std::vector<uint8_t>& bytes, size_t* at, std::string* line) {
  // The newline must come within 200 bytes of *at, so a line has at most 199 characters and a
  // search that runs into binary data soon ends. On failure *at stays where it was.
  for (size_t i = *at; i < bytes.size() && i < *at + 200; ++i) {
    if (bytes[i] == '\n') {
      line->assign(reinterpret_cast<const char*>(bytes.data()) + *at, i - *at);
      *at = i + 1;
      return true;
    }
  }
  return false;
}

bool Field(const std::vector<uint8_t>& bytes, size_t* at, const char* key, std::string* value) {
  std::string line;
  if (!NextLine(bytes, at, &line)) return false;
  const size_t n = std::strlen(key);
  // The '=' must follow the key at once, so "POWER2=7" is not taken for POWER; the size test comes
  // first to keep line[n] inside the line. "POWER=" passes with an empty value, which is left to
  // the caller to judge.
  if (line.compare(0, n, key) != 0 || line.size() <= n || line[n] != '=') return false;
  *value = line.substr(n + 1);
  return true;
}

ProofRead Malformed(std::string* why, const char* what) {
  *why = what;
  return ProofRead::Malformed;
}

}  // namespace

std::string ProofFileName(int32_t b, uint32_t m) {
  return std::to_string(b) + "_" + std::to_string(m) + ".proof";
}

std::string ResidueField(const int32_t* digits, bool minusOne, uint32_t m) {
  // -1 is b^m mod N, one more than m digits of 0 ... b-1 can hold, so it comes as a flag and is
  // asked before the digits are looked at.
  if (minusOne) return kMinusOneResidue;
  if (IsOne(digits, m)) return "prime";
  char residue[17];
  FormResidue(digits, m, residue);
  return residue;
}

std::string Sha3Hex(const std::vector<uint8_t>& bytes) {
  Sha3 hash;
  hash.Update(bytes.data(), bytes.size());
  Sha3Digest digest;
  if (!hash.Final(&digest)) return "";
  std::string hex;
  char pair[3];
  for (uint8_t byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

std::vector<uint8_t> ProofBytes(const ProofFile& proof) {
  const std::string header = Header(proof);
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), proof.residues.begin(), proof.residues.end());
  Sha3 hash;
  hash.Update(bytes.data(), bytes.size());
  Sha3Digest digest{};
  // An empty vector can only mean a failed hash, since the header alone is never empty;
  // WriteProofFile relies on this to report ENOMEM.
  if (!hash.Final(&digest)) return {};
  bytes.insert(bytes.end(), digest.begin(), digest.end());
  return bytes;
}

FileWrite WriteProofFile(const char* name, const ProofFile& proof) {
  const std::vector<uint8_t> bytes = ProofBytes(proof);
  if (bytes.empty()) return WriteFailed(ENOMEM);
  const StatePiece piece = {bytes.data(), bytes.size()};
  return ReplaceStateFile(name, &piece, 1);
}

// Fields go into *proof as they are read, so after Malformed it may be half filled; use it only
// when Read is returned.
ProofRead ParseProof(const std::vector<uint8_t>& bytes, ProofFile* proof, std::string* why) {
  size_t at = 0;
  std::string line;
  if (!NextLine(bytes, &at, &line) || line != kMagic) return Malformed(why, "not a proof file");
  std::string value;
  uint64_t n = 0;
  if (!Field(bytes, &at, "VERSION", &value) || value != "1") {
    return Malformed(why, "not a proof of version 1");
  }
  if (!Field(bytes, &at, "HASH", &value) || value != "SHA3-256/64") {
    return Malformed(why, "HASH is not SHA3-256/64");
  }
  if (!Field(bytes, &at, "POWER", &value) || !Decimal(value, &n) || n < 1 || n > 12) {
    return Malformed(why, "POWER is not 1 ... 12");
  }
  proof->power = static_cast<uint32_t>(n);
  if (!Field(bytes, &at, "NUMBER", &value)) return Malformed(why, "no NUMBER");
  const size_t caret = value.find('^');
  uint64_t b = 0;
  uint64_t m = 0;
  // The size test leaves room for one exponent digit and "+1", so the subtraction below cannot
  // wrap. In "10^4+1" the caret is at 2 and the size is 6, so the exponent has 6 - 2 - 3 = 1
  // character.
  if (caret == std::string::npos || value.size() < caret + 3 ||
      value.compare(value.size() - 2, 2, "+1") != 0 || !Decimal(value.substr(0, caret), &b) ||
      !Decimal(value.substr(caret + 1, value.size() - caret - 3), &m) || b > 0x7fffffffu ||
      m > 0xffffffffu) {
    return Malformed(why, "NUMBER is not b^m+1");
  }
  proof->b = static_cast<int64_t>(b);
  proof->m = m;
  if (!Field(bytes, &at, "BASE", &value) || value != "2") return Malformed(why, "BASE is not 2");
  if (!Field(bytes, &at, "STEPS", &value) || !Decimal(value, &proof->steps)) {
    return Malformed(why, "no STEPS");
  }
  if (!Field(bytes, &at, "PADDED", &value) || !Decimal(value, &proof->padded)) {
    return Malformed(why, "no PADDED");
  }
  // This limit and POWER's bound the body at 13 * 17 MiB = 221 MiB, and n fits the 32 bits of
  // resBytes.
  if (!Field(bytes, &at, "RESBYTES", &value) || !Decimal(value, &n) || n == 0 ||
      n > (size_t{17} << 20)) {
    return Malformed(why, "no RESBYTES");
  }
  proof->resBytes = static_cast<uint32_t>(n);
  if (!Field(bytes, &at, "RES64", &value)) return Malformed(why, "no RES64");
  proof->res64 = value;
  if (!NextLine(bytes, &at, &line) || line != "END") return Malformed(why, "no END");
  const size_t body = size_t{proof->resBytes} * (proof->power + 1);
  // An exact match of sizes keeps the hash and the comparison below inside bytes. With power 7 and
  // 1000 byte residues, 8 * 1000 + 32 = 8032 bytes must follow the END line.
  if (bytes.size() != at + body + 32) {
    return Malformed(why, bytes.size() < at + body + 32 ? "the file is cut short"
                                                         : "the file runs on past its checksum");
  }
  Sha3 hash;
  hash.Update(bytes.data(), at + body);
  Sha3Digest digest{};
  if (!hash.Final(&digest)) return Malformed(why, "no memory for its checksum");
  if (std::memcmp(digest.data(), bytes.data() + at + body, 32) != 0) {
    return Malformed(why, "its checksum is wrong");
  }
  proof->residues.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + body));
  return ProofRead::Read;
}

// *error is set only with Unreadable and *why only with Malformed, so the caller must look at the
// result to know which one to report.
ProofRead ReadProofFile(const char* name, ProofFile* proof, std::string* why, int* error,
                        std::string* sha3hex) {
  // Never blocks on a fifo or a device.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return ProofRead::Unreadable;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A folder, FIFO or device holds no proof to judge: it cannot be read as one.
    *error = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return ProofRead::Unreadable;
  }
  // Tested before the buffer is allocated, so a huge file costs no memory.
  if (static_cast<uint64_t>(st.st_size) > kLargestProof) {
    close(fd);
    return Malformed(why, "larger than any proof");
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // read may return fewer bytes than asked, hence the loop; a signal only repeats the call, while
  // an error or an early end of file leaves got short.
  while (got < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Taken before close, which may change errno.
  const int readError = errno;
  close(fd);
  if (got != bytes.size()) {
    *error = readError != 0 ? readError : EIO;
    return ProofRead::Unreadable;
  }
  // From here on the name read is this result and hides the system call used above.
  const ProofRead read = ParseProof(bytes, proof, why);
  // This digest also covers the 32 checksum bytes at the end, so it differs from the checksum
  // stored in the file.
  if (read == ProofRead::Read && sha3hex != nullptr) *sha3hex = Sha3Hex(bytes);
  return read;
}
