/*
 * Replays the squaring chain on the real engine, stopping where a test asks. next_ carries the
 * position between calls: the constructor sets it, the runs lower it, and FinalDigits expects it
 * at 0. If the plan or array could not be made, the runs do nothing and the readers return empty
 * or zero results.
 */
#include "tests/support/engine_setup.h"

EngineChain::EngineChain(uint32_t b, uint32_t m) : b_(b), m_(m) {
  mpz_ui_pow_ui(e_.v, b, m);
  next_ = static_cast<uint32_t>(mpz_sizeinbase(e_.v, 2) - 2);
  plan_ = Plan::Create(m, PlanConfig{});
  EXPECT_NE(plan_, nullptr);
  if (plan_ != nullptr) array_ = plan_->NewArray(2.0);
  EXPECT_NE(array_, nullptr);
}

void EngineChain::RunDownTo(uint32_t lastStep) {
  if (array_ == nullptr) return;
  const double s = 2.0 / static_cast<double>(m_);
  for (; next_ >= lastStep && next_ >= 1; --next_) {
    plan_->Square(array_.get());
    plan_->Normalize(array_.get(), static_cast<int32_t>(b_),
                     mpz_tstbit(e_.v, next_) ? s * 2.0 : s);
    plan_->MergeNormErr();
  }
}

void EngineChain::RunFor(uint32_t count) {
  if (count == 0) return;
  // From next_ = 10, a count of 3 runs steps 10, 9 and 8, so lastStep is 8. The comparison comes
  // first because the unsigned subtraction would wrap for a larger count.
  RunDownTo(count > next_ ? 1 : next_ + 1 - count);
}

std::vector<int32_t> EngineChain::FinalDigits(float* err) {
  EXPECT_EQ(next_, 0u) << "steps left before the last squaring";
  std::vector<int32_t> digits(m_);
  if (array_ == nullptr) return digits;
  plan_->Square(array_.get());
  plan_->ToDigits(array_.get(), static_cast<int32_t>(b_), digits.data(), err);
  return digits;
}

std::string EngineChain::Bytes() const {
  if (array_ == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(array_.get()), plan_->workBytes());
}

std::vector<double> EngineChain::Doubles() const {
  if (array_ == nullptr) return {};
  return std::vector<double>(array_.get(), array_.get() + plan_->workBytes() / sizeof(double));
}

std::string EngineStateAfter(uint32_t b, uint32_t m, uint32_t lastStep, float* maxErr) {
  EngineChain chain(b, m);
  chain.RunDownTo(lastStep);
  if (maxErr != nullptr) *maxErr = chain.maxErr();
  return chain.Bytes();
}
