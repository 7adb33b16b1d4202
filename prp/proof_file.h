// The proof file of a verdict (version 1): text lines, then B, mu_1 ... mu_p of
// resBytes bytes each, then the SHA3-256 of every byte before it.
//
//   PERVANEX PRP PROOF / VERSION=1 / HASH=SHA3-256/64 / POWER=<p> / NUMBER=<b>^<m>+1 /
//   BASE=2 / STEPS=<T> / PADDED=<T'> / RESBYTES=<n> / RES64=<residue or prime> / END
//
// The reader takes what the layout says; whether the fields agree with each other and
// the algebra is the verifier's question (prp/proof_verifier.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "prp/file_write.h"

// "<b>_<m>.proof", beside the results.
std::string ProofFileName(int32_t b, uint32_t m);

// RES64 of a result whose m digits, reduced to 0 ... b-1, are digits (-1 when minusOne):
// "prime" for 1, the verdict line's residue otherwise.
std::string ResidueField(const int32_t* digits, bool minusOne, uint32_t m);

struct ProofFile {
  uint32_t power = 0;
  int64_t b = 0;
  uint64_t m = 0;
  uint64_t steps = 0;
  uint64_t padded = 0;
  uint32_t resBytes = 0;
  std::string res64;
  // B, then mu_1 ... mu_p, resBytes each.
  std::vector<uint8_t> residues;
  const uint8_t* Result() const { return residues.data(); }
  const uint8_t* Middle(uint32_t d) const { return residues.data() + size_t{d} * resBytes; }
};

// The whole file's bytes, its checksum last.
std::vector<uint8_t> ProofBytes(const ProofFile& proof);
// Replaces name whole (prp.h ReplaceStateFile).
FileWrite WriteProofFile(const char* name, const ProofFile& proof);

enum class ProofRead {
  Read,
  Unreadable,  // the file cannot be opened or read (*error set)
  Malformed,   // not a version 1 proof: *why says where
};
// The SHA3-256 of the whole file (as the record names it) in *sha3hex when read.
ProofRead ParseProof(const std::vector<uint8_t>& bytes, ProofFile* proof, std::string* why);
ProofRead ReadProofFile(const char* name, ProofFile* proof, std::string* why,
                        int* error, std::string* sha3hex = nullptr);
// 64 lowercase hex digits of the SHA3-256 of bytes; empty when it could not be had.
std::string Sha3Hex(const std::vector<uint8_t>& bytes);
