// Residues modulo N = b^m+1 as a proof holds them: 0 <= x < N, little-endian, in
// ResidueBytes(b, m) bytes; and the m reduced base-b digits of a plan's number. The
// conversions divide and conquer over the powers b^(2^k) with GMP, so that a residue of
// millions of bits converts in a fraction of a second.
#pragma once

#include <gmp.h>

#include <cstdint>
#include <memory>

// RESBYTES: the bytes of N's bit length.
uint32_t ResidueBytes(int32_t b, uint32_t m);

// Whether a residue's bytes hold a number below N.
enum class ResidueRead { Read, NotReduced };

class ResidueCodec {
 public:
  enum class Creation { Made, OutOfMemory };
  static Creation Create(int32_t b, uint32_t m, std::unique_ptr<ResidueCodec>* codec);
  ~ResidueCodec();
  ResidueCodec(const ResidueCodec&) = delete;
  ResidueCodec& operator=(const ResidueCodec&) = delete;

  uint32_t bytes() const { return bytes_; }
  // digits: m digits 0 ... b-1, least significant first, or -1 (b^m) when minusOne.
  void FromDigits(const int32_t* digits, bool minusOne, uint8_t* out) const;
  // The m digits of a residue, 0 ... b-1, or for N - 1 the balanced -1 (digit 0 = -1,
  // the others 0).
  ResidueRead ToDigits(const uint8_t* in, int32_t* digits) const;
  // Whether x < N.
  bool Reduced(const uint8_t* x) const;
  // Whether the count residues at x, x + bytes(), ... are all units modulo N: their
  // product shares no factor with N. A residue 0 modulo a factor q of N would make
  // every claim hold modulo q.
  bool AllUnits(const uint8_t* x, uint32_t count) const;

 private:
  ResidueCodec() = default;
  void Import(const uint8_t* in, mpz_t out) const;
  void Export(mpz_srcptr x, uint8_t* out) const;
  void Join(const int32_t* digits, uint32_t length, uint32_t level, mpz_t out) const;
  void Split(mpz_t x, uint32_t length, uint32_t level, int32_t* digits) const;

  int32_t b_ = 0;
  uint32_t m_ = 0;
  uint32_t bytes_ = 0;
  mpz_t N_;
  // powers_[k] = b^(2^k), k < levels_ = log2 m.
  std::unique_ptr<__mpz_struct[]> powers_;
  uint32_t levels_ = 0;
  bool ready_ = false;
};
