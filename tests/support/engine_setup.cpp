/*
 * Drives one plan through the squarings for the exponent b^m, so that a test can halt at a chosen
 * step and take the state. When the plan or number could not be made, runs do nothing and results
 * are empty or zero.
 */
#include "tests/support/engine_setup.h"

EngineChain::EngineChain(uint32_t b, uint32_t m) : b_(b), m_(m) {
  mpz_ui_pow_ui(e_.v, b, m);
  // The starting value 2 accounts for the top bit: 10^2 = 100 has 7 bits, so the first step is bit
  // 5.
  next_ = static_cast<uint32_t>(mpz_sizeinbase(e_.v, 2) - 2);
  plan_ = Plan::Create(m, PlanConfig{});
  EXPECT_NE(plan_, nullptr);
  made_ = plan_ != nullptr && plan_->New(2.0, &number_) == Allocation::Made;
  EXPECT_TRUE(made_);
}

void EngineChain::RunDownTo(uint32_t lastStep) {
  if (!made_) return;
  const double s = 2.0 / static_cast<double>(m_);
  // The test against 1 leaves bit 0 to FinalDigits and keeps the unsigned next_ from wrapping.
  for (; next_ >= lastStep && next_ >= 1; --next_) {
    plan_->Square(number_);
    plan_->Normalize(number_, static_cast<int32_t>(b_), mpz_tstbit(e_.v, next_) ? s * 2.0 : s);
    plan_->MergeNormErr();
  }
}

void EngineChain::RunFor(uint32_t count) {
  if (count == 0) return;
  // With next_ at 10, a count of 3 runs steps 10, 9 and 8; a count above next_ ends at 1 instead
  // of wrapping.
  RunDownTo(count > next_ ? 1 : next_ + 1 - count);
}

std::vector<int32_t> EngineChain::FinalDigits(float* err) {
  EXPECT_EQ(next_, 0u) << "steps left before the last squaring";
  std::vector<int32_t> digits(m_);
  if (!made_) return digits;
  plan_->Square(number_);
  plan_->ToDigits(number_, static_cast<int32_t>(b_), digits.data(), err);
  return digits;
}

std::string EngineChain::Bytes() const {
  HostArray host;
  if (!made_ || plan_->Download(number_, &host) != Allocation::Made) return "";
  return std::string(reinterpret_cast<const char*>(host.data()), host.bytes());
}

std::vector<double> EngineChain::Doubles() const {
  HostArray host;
  if (!made_ || plan_->Download(number_, &host) != Allocation::Made) return {};
  return std::vector<double>(host.data(), host.data() + host.bytes() / sizeof(double));
}

std::string EngineStateAfter(uint32_t b, uint32_t m, uint32_t lastStep, float* maxErr) {
  EngineChain chain(b, m);
  chain.RunDownTo(lastStep);
  if (maxErr != nullptr) *maxErr = chain.maxErr();
  return chain.Bytes();
}
