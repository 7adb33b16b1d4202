/*
 * Does a proof's arithmetic modulo b^m+1 on a borrowed plan. A residue comes in as bytes, is
 * turned into digits by the codec, balanced and loaded into a plan number; it leaves by way of
 * reduced digits. Set and Get share one digit buffer and Power keeps the base's transform in a
 * member, so calls on one object must not overlap. The plan must outlive the object, which holds
 * only a reference to it.
 */
#include "prp/proof_numbers.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "prp/candidate.h"
#include "prp/numbers.h"

ProofNumbers::Creation ProofNumbers::Create(Plan& plan, int32_t b,
                                            std::unique_ptr<ProofNumbers>* numbers) {
  std::unique_ptr<ProofNumbers> n(new (std::nothrow) ProofNumbers(plan, b));
  if (n == nullptr ||
      ResidueCodec::Create(b, plan.m(), &n->codec_) != ResidueCodec::Creation::Made) {
    return Creation::OutOfMemory;
  }
  n->digits_.reset(new (std::nothrow) int32_t[plan.m()]);
  if (n->digits_ == nullptr || plan.New(1.0, &n->transform_) != Allocation::Made) {
    return Creation::OutOfMemory;
  }
  // The products' scratch is made here, not inside a computation.
  if (plan.Multiply(n->transform_, n->transform_) != Allocation::Made) {
    return Creation::OutOfMemory;
  }
  *numbers = std::move(n);
  return Creation::Made;
}

ResidueRead ProofNumbers::Set(Number& x, const uint8_t* bytes) {
  if (codec_->ToDigits(bytes, digits_.get()) != ResidueRead::Read) return ResidueRead::NotReduced;
  BalanceDigits(digits_.get(), plan_.m(), b_);
  plan_.SetDigits(x, digits_.get());
  return ResidueRead::Read;
}

void ProofNumbers::Get(const Number& x, uint8_t* bytes) {
  // False means the value is b^m, that is -1, which m digits below b cannot hold; the codec takes
  // it as a flag.
  const bool fits = ReducedDigits(plan_, x, b_, digits_.get());
  codec_->FromDigits(digits_.get(), !fits, bytes);
}

void ProofNumbers::Multiply(Number& a, const Number& b) {
  (void)plan_.Multiply(a, b);  // its scratch is there since Create
  plan_.NormalizeProduct(a, b_, 2.0 / static_cast<double>(plan_.m()));
}

void ProofNumbers::Power(Number& x, const uint32_t* limbs, uint32_t count) {
  while (count > 0 && ((limbs[(count - 1) / 32] >> ((count - 1) % 32)) & 1) == 0) --count;
  if (count == 0) {
    SetSmall(x, 1.0);
    return;
  }
  const double s = 2.0 / static_cast<double>(plan_.m());
  plan_.Forward(x, transform_);
  for (uint32_t i = count - 1; i-- > 0;) {
    plan_.Square(x);
    plan_.NormalizeProduct(x, b_, s);
    if (((limbs[i / 32] >> (i % 32)) & 1) != 0) {
      plan_.MultiplyByTransform(x, transform_);
      plan_.NormalizeProduct(x, b_, s);
    }
  }
}

void ProofNumbers::Power(Number& x, uint64_t e) {
  const uint32_t limbs[2] = {static_cast<uint32_t>(e), static_cast<uint32_t>(e >> 32)};
  Power(x, limbs, 64);
}

void ProofNumbers::Steps(Number& x, const uint32_t* limbs, uint32_t count) {
  // Step j reads bit j: the value's bits one place up, steps count ... 1.
  std::vector<uint32_t> shifted(count / 32 + 2, 0u);
  // With count = 3 and v = 5, bits 101 become 1010, so steps 3, 2 and 1 read 1, 0 and 1.
  for (uint32_t i = 0; i < count; ++i) {
    if (((limbs[i / 32] >> (i % 32)) & 1) != 0) shifted[(i + 1) / 32] |= 1u << ((i + 1) % 32);
  }
  StepHooks hooks;
  hooks.productFigures = true;
  plan_.Steps(x, b_, ExponentBits::OfLimbs(shifted.data()), count, 1, hooks);
}

bool ProofNumbers::Sound(const Number& x) const {
  // The error figure belongs to the plan, not to x: one bad product since its last reset fails
  // each number asked about.
  return static_cast<double>(plan_.productErrors().maxErr) <= kErrorLimit && plan_.Finite(x);
}
