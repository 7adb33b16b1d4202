/*
 * Adds windows of an exponent's bits into a fixed multi-word sum, with carries between words, and
 * reads the total back in pieces.
 */
#include "prp/exponent_blocks.h"

namespace {

bool LimbBit(const uint32_t* E, uint32_t limbs, uint64_t position) {
  if (position >= uint64_t{32} * limbs) return false;
  return ((E[position >> 5] >> (position & 31)) & 1) != 0;
}

}  // namespace

void BlockSum::Add(const uint32_t* E, uint32_t limbs, uint64_t k, uint32_t L) {
  uint64_t carry = 0;
  for (uint32_t w = 0; w < words_.size(); ++w) {
    uint32_t word = 0;
    for (uint32_t i = 0; i < 32; ++i) {
      const uint64_t offset = uint64_t{w} * 32 + i;
      if (offset < L && LimbBit(E, limbs, k + offset)) word |= 1u << i;
    }
    // The last carry is dropped: sums within the class's bound stay below 2^2059, and 66 words
    // hold 2112 bits.
    const uint64_t sum = uint64_t{words_[w]} + word + carry;
    words_[w] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
}

uint32_t BlockSum::Bits(uint32_t from, uint32_t count) const {
  uint32_t v = 0;
  for (uint32_t i = 0; i < count && i < 32; ++i) {
    if (Bit(from + i)) v |= 1u << i;
  }
  return v;
}
