// The exponent's blocks as a check of the chain reads them. Step j reads bit j of
// E = b^m, so the L steps from state k + L down to state k take x to x^(2^L) * 2^c, c
// the integer of E's bits k ... k + L - 1 (bit k its lowest). A check that squares its
// running product L times a block corrects it by 2 to a sum of such c: BlockSum holds
// one.
#pragma once

#include <array>
#include <cstdint>

class BlockSum {
 public:
  // Blocks of at most this many bits; a sum of at most that many such blocks stays
  // below kMaxBlock * 2^kMaxBlock.
  static constexpr uint32_t kMaxBlock = 2048;

  void Clear() { words_.fill(0u); }
  // Adds the integer of bits k ... k + L - 1 of E, limbs 32-bit words least
  // significant first (bits above them 0); L <= kMaxBlock.
  void Add(const uint32_t* E, uint32_t limbs, uint64_t k, uint32_t L);
  bool Bit(uint32_t position) const {
    return position < 32 * words_.size() &&
           ((words_[position >> 5] >> (position & 31)) & 1) != 0;
  }
  // count <= 32 bits of the sum from position from, as an integer.
  uint32_t Bits(uint32_t from, uint32_t count) const;

 private:
  std::array<uint32_t, kMaxBlock / 32 + 2> words_{};
};
