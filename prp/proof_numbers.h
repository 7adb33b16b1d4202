// The numbers of a proof on a plan: residues in and out as bytes, products, powers and
// the chain's steps over given bits. Every operation normalises into the plan's product
// figures, so the chain's figures stay as the squarings of a test leave them.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/plan.h"
#include "prp/residue_codec.h"

class ProofNumbers {
 public:
  enum class Creation { Made, OutOfMemory };
  static Creation Create(Plan& plan, int32_t b, std::unique_ptr<ProofNumbers>* numbers);

  Plan& plan() { return plan_; }
  const ResidueCodec& codec() const { return *codec_; }
  // *x <- a number of the plan holding value; OutOfMemory when memory cannot be had.
  Allocation New(double value, Number* x) { return plan_.New(value, x); }
  void SetSmall(Number& x, double value) { plan_.Set(x, value); }
  // x <- the residue in bytes (x unchanged when they hold N or more).
  ResidueRead Set(Number& x, const uint8_t* bytes);
  // bytes <- x fully reduced.
  void Get(const Number& x, uint8_t* bytes);
  // a <- a * b (b may be a).
  void Multiply(Number& a, const Number& b);
  // x <- x^e, e the bits of limbs (32-bit, least significant first) below bit count.
  void Power(Number& x, const uint32_t* limbs, uint32_t count);
  void Power(Number& x, uint64_t e);
  // x <- x^(2^count) * 2^v, v the integer of the count bits of limbs: the test's steps.
  void Steps(Number& x, const uint32_t* limbs, uint32_t count);
  // The products' largest error is within the limit and x holds finite values.
  bool Sound(const Number& x) const;

 private:
  ProofNumbers(Plan& plan, int32_t b) : plan_(plan), b_(b) {}
  Plan& plan_;
  int32_t b_;
  std::unique_ptr<ResidueCodec> codec_;
  std::unique_ptr<int32_t[]> digits_;
  Number transform_;
};
