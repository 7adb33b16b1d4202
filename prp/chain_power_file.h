// The result of a finished chain of a primality proof, kept until the proof's end so that
// a stopped proof does not compute it again: "<stem>.power", binary, little-endian:
//   offset  0  "PVXPOWER"        offset 20  the base a
//   offset  8  version 1         offset 24  the prime l of the exponent (N-1)/l, 64 bits
//   offset 12  b                 offset 32  the proof's elapsed seconds, signed 64 bits
//   offset 16  m                 offset 40  a^((N-1)/l) mod N, fully reduced, in the
//                                           residue's bytes (ResidueCodec), then a
//                                           64-bit hash of every byte before it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "prp/file_write.h"

struct ChainPower {
  int32_t b = 0;
  uint32_t m = 0;
  uint32_t base = 0;
  uint64_t prime = 0;
  int64_t elapsedSeconds = 0;
  std::vector<uint8_t> residue;
};

// Replaces name whole.
FileWrite SaveChainPower(const char* name, const ChainPower& power);

enum class ChainPowerLoad { Loaded, Missing, Unusable };
// Loaded only for a whole, intact file of that b, m, base and prime whose residue has
// residueBytes bytes; power's other fields untouched otherwise.
ChainPowerLoad LoadChainPower(const char* name, int32_t b, uint32_t m, uint32_t base,
                              uint64_t prime, uint32_t residueBytes, ChainPower* power);
