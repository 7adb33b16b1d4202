// The product check: the running product at block boundaries, its recomputation, the
// comparison on reduced digits, rollback, and the check's side of a resume.
#include "prp/product_check.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "prp/candidate.h"
#include "prp/check_file.h"
#include "prp/numbers.h"
#include "prp/prp.h"

namespace {

constexpr uint32_t kFailuresAllowed = 3;

// The digit a fault at step k moves: spread over the number by an odd multiplier.
uint32_t FaultDigit(uint64_t k, uint32_t m) {
  return static_cast<uint32_t>((k * 2654435761u) & (m - 1));
}

}  // namespace

uint32_t ProductCheck::BlockLength(uint32_t steps) {
  // A multiply every L steps and L squarings every L^2 steps: about 2/L of the work
  // each, least near L = sqrt(steps). Up to 2048, which still divides 4096.
  uint32_t L = 16;
  while (L < 2048 && uint64_t{2 * L} * (2 * L) <= steps) L *= 2;
  return L;
}

ProductCheck::ProductCheck(const Context& c)
    : plan_(*c.plan),
      b_(c.b),
      m_(c.plan->m()),
      E_(c.exponent),
      limbs_(c.limbCount),
      top_(c.top),
      faults_(c.faults),
      console_(*c.console),
      L_(c.blockLength != 0 ? c.blockLength : BlockLength(c.top + 1)),
      seed_(c.seed),
      base_(c.base),
      checkFile_(c.checkFile != nullptr ? c.checkFile : kCheckFile) {
  K_ = (c.top + 1 + L_ - 1) / L_ * L_;
}

ProductCheck::Creation ProductCheck::Create(const Context& context,
                                        std::unique_ptr<ProductCheck>* made) {
  std::unique_ptr<ProductCheck> check(new (std::nothrow) ProductCheck(context));
  if (check == nullptr) return Creation::OutOfMemory;
  Plan& plan = *context.plan;
  for (Number* x : {&check->u0_, &check->d_, &check->y_, &check->f_}) {
    if (plan.New(1.0, x) != Allocation::Made) return Creation::OutOfMemory;
  }
  // No allocation of a test throws: memory that cannot be had is the caller's message.
  // The two comparands side by side: the check file's digits at a save or resume.
  check->digits_.reset(new (std::nothrow) int32_t[2 * size_t{check->m_}]);
  if (check->digits_ == nullptr) return Creation::OutOfMemory;
  check->digitsA_ = check->digits_.get();
  check->digitsB_ = check->digitsA_ + check->m_;
  // The first product takes its transform scratch here, not inside a block.
  if (plan.Multiply(check->y_, check->u0_) != Allocation::Made) return Creation::OutOfMemory;
  *made = std::move(check);
  return Creation::Made;
}

// a <- a*b, normalised with the products' figures.
void ProductCheck::MultiplyInto(Number& a, const Number& b) {
  (void)plan_.Multiply(a, b);  // its scratch is there since Create
  plan_.NormalizeProduct(a, b_, 2.0 / static_cast<double>(m_));
}

// d <- d * x_k, with the faults a test may inject there.
void ProductCheck::MultiplyIntoRunning(uint32_t k, const Number& x) {
  (void)plan_.Multiply(d_, x);
  if (faults_ != nullptr && faults_->Fires(FaultTarget::Rounding, k, uint64_t{k} + L_)) {
    // Half a unit less a little in element 0's real part once scaled: a digit the
    // normalisation can only round with an error near 0.49.
    plan_.AddToFirstElement(d_, 0.49 * static_cast<double>(m_) / 2.0);
  }
  plan_.NormalizeProduct(d_, b_, 2.0 / static_cast<double>(m_));
  if (faults_ != nullptr && faults_->Fires(FaultTarget::Product, k, uint64_t{k} + L_)) {
    plan_.AddToDigit(d_, FaultDigit(k, m_), 1);
  }
  B_ = k;
}

bool ProductCheck::FiguresWithinLimit(float* err) const {
  *err = plan_.productErrors().maxErr;
  return static_cast<double>(*err) <= kErrorLimit;
}

bool ProductCheck::Same(const Number& a, const Number& b) {
  if (!plan_.Finite(a) || !plan_.Finite(b)) return false;
  return SameNumber(plan_, a, b, b_, digits_.get());
}

void ProductCheck::Note(bool out, const char* format, ...) const {
  // The line end first: behind the progress line, which ends without one.
  char line[401];
  line[0] = '\n';
  va_list args;
  va_start(args, format);
  std::vsnprintf(line + 1, sizeof line - 1, format, args);
  va_end(args);
  if (out) {
    console_.Out(line);
    console_.Flush();
  } else {
    console_.Err(line);
  }
  (void)TryAppendResultLine(kLogFile, line + 1);
}

void ProductCheck::Restart() {
  C_.Clear();
  failures_ = 0;
  chainAtV_ = plan_.errors();
  plan_.SetProductErrors(ErrorFigures{});
}

void ProductCheck::StartFresh() {
  pending_ = false;
  V_ = B_ = K_;
  // The value at K: 1 above the top bit, the seed itself when K is its state.
  if (seed_ != nullptr) {
    plan_.Copy(*seed_, u0_);
  } else {
    plan_.Set(u0_, K_ == top_ + 1 ? static_cast<double>(base_) : 1.0);
  }
  plan_.Copy(u0_, d_);
  checkedFrom_ = top_;
  Restart();
}

void ProductCheck::FallBack(Number& x, uint32_t* next, const CheckRecord* file,
                            bool* fresh) {
  int symbol = 0;
  if (file != nullptr && V_ <= top_ + 1 &&
      JacobiSymbol(plan_, u0_, b_, &symbol) == JacobiOutcome::Computed && symbol == 1) {
    Note(false, "Going back to the verified step %u of %d^%u+1.\n", V_, b_, m_);
    // The chain's figures as they were at V; Restart keeps them for a rollback.
    if (file->figures) plan_.SetErrors(file->chainAtV);
    plan_.Copy(u0_, x);
    plan_.Copy(u0_, d_);
    B_ = V_;
    *next = V_ - 1;
    ++rollbacks_;
  } else {
    Note(false, "No verified state of %d^%u+1 to go back to: the test starts afresh.\n", b_,
         m_);
    plan_.Set(x, static_cast<double>(base_));
    *next = top_;
    *fresh = true;
    plan_.ResetErrors();
    StartFresh();
    return;
  }
  pending_ = false;
  Restart();
}

void ProductCheck::ResumeWith(const CheckRecord& r) {
  pending_ = false;
  B_ = r.boundary;
  // The whole run's figures, those of the steps before the checkpoint included.
  if (r.figures) plan_.SetErrors(r.chain);
  Restart();
  if (r.figures) chainAtV_ = r.chainAtV;
  for (uint32_t k = V_ - L_; k + L_ > B_ && k < V_; k -= L_) C_.Add(E_, limbs_, k, L_);
}

void ProductCheck::Resume(Number& x, uint32_t* next, uint64_t arrayHash, bool* fresh,
                          bool* replayed) {
  const uint32_t s = *next + 1;
  *fresh = false;
  *replayed = false;
  CheckRecord r;
  const CheckFileLoad load =
      LoadCheckFile(checkFile_, plan_, b_, L_, top_, &r, u0_, d_, digitsA_);
  const bool haveFile = load == CheckFileLoad::Loaded;
  if (haveFile) {
    V_ = r.verified;
    passed_ = r.passed;
    rollbacks_ = r.rollbacks;
    largest_ = r.largestError;
    checkedFrom_ = r.checkedFrom;
  }
  // State s holds base^(E >> s), whose symbol is (base / N) to that power: 1 for base 2.
  // Without memory for it the symbol proves nothing either way: the resume goes on.
  const int baseSymbol = base_ == 2 ? 1 : BaseJacobi(b_, m_, base_);
  const bool oddPower = s / 32 < limbs_ && ((E_[s / 32] >> (s % 32)) & 1) != 0;
  const int expected = baseSymbol == -1 && oddPower ? -1 : 1;
  int symbol = expected;
  if (baseSymbol != 0 && JacobiSymbol(plan_, x, b_, &symbol) == JacobiOutcome::Computed &&
      symbol != expected) {
    if (base_ == 2) {
      Note(false,
           "The checkpoint of %d^%u+1 holds a value whose Jacobi symbol is %d, which no 2^k "
           "has: it is corrupt.\n",
           b_, m_, symbol);
    } else {
      Note(false,
           "The checkpoint of %d^%u+1 holds a value whose Jacobi symbol is %d, not the %d "
           "of its state: it is corrupt.\n",
           b_, m_, symbol, expected);
    }
    FallBack(x, next, haveFile ? &r : nullptr, fresh);
    return;
  }
  if (haveFile && r.state < s) {
    // A crash between the two saves: the file names the checkpoint that was being
    // written. The steps from the checkpoint to it, run again, give that array or
    // the checkpoint is not the one the file follows.
    StepHooks replay;
    replay.base = base_;
    plan_.Steps(x, b_, ExponentBits::OfLimbs(E_), s - 1, r.state, replay);
    if (plan_.Hash(x) == r.arrayHash) {
      *next = r.state - 1;
      *replayed = true;
      ResumeWith(r);
      return;
    }
    Note(false,
         "The checkpoint of %d^%u+1 at step %u does not lead to the state its error check "
         "names at step %u.\n",
         b_, m_, s, r.state);
    FallBack(x, next, haveFile ? &r : nullptr, fresh);
    return;
  }
  if (haveFile && r.state != s) {
    // A checkpoint newer than its check file: a fault in the steps after V would pass
    // unseen if the check took x as verified.
    Note(false,
         "The error check's file of %d^%u+1 belongs to step %u, not to the checkpoint's "
         "step %u.\n",
         b_, m_, r.state, s);
    FallBack(x, next, haveFile ? &r : nullptr, fresh);
    return;
  }
  if (haveFile) {
    if (r.arrayHash != arrayHash) {
      Note(false,
           "The checkpoint of %d^%u+1 at step %u is not the array that was saved: it is "
           "corrupt.\n",
           b_, m_, s);
      FallBack(x, next, haveFile ? &r : nullptr, fresh);
      return;
    }
    ResumeWith(r);
    return;
  }
  // No state of the check for this checkpoint: it starts from the loaded value, the
  // steps done before it unchecked.
  Note(true,
       "The error check's file %s of %d^%u+1 is %s: the error check starts again from "
       "step %u: the steps before it are not checked.\n",
       checkFile_, b_, m_, load == CheckFileLoad::Missing ? "missing" : "unusable", s - 1);
  passed_ = rollbacks_ = 0;
  largest_ = 0.0f;
  checkedFrom_ = s - 1;
  V_ = B_ = s;
  pending_ = s % L_ != 0;
  plan_.Copy(x, u0_);
  plan_.Copy(x, d_);
  Restart();
}

ProductCheck::Event ProductCheck::Pass(uint32_t k, const Number& x, float err) {
  if (err > largest_) largest_ = err;
  ++passed_;
  failures_ = 0;
  pending_ = false;
  V_ = B_ = k;
  plan_.Copy(x, u0_);
  plan_.Copy(x, d_);
  Restart();
  return Event::Going;
}

void ProductCheck::RollBack(Number& x, uint32_t* next) {
  ++rollbacks_;
  plan_.SetErrors(chainAtV_);
  plan_.SetProductErrors(ErrorFigures{});
  C_.Clear();
  if (V_ > top_ + 1) {
    // The first boundary above the seed: the steps start again from the seed.
    plan_.Set(x, static_cast<double>(base_));
    *next = top_;
  } else {
    plan_.Copy(u0_, x);
    *next = V_ - 1;
  }
  plan_.Copy(u0_, d_);
  B_ = V_;
}

ProductCheck::Event ProductCheck::Fail(uint32_t k, const char* what, Number& x,
                                       uint32_t* next) {
  ++failures_;
  if (failures_ >= kFailuresAllowed) {
    Note(false,
         "The error check of %d^%u+1 failed %u times from step %u (at step %u: %s): the "
         "hardware or the program is at fault.  No verdict; the checkpoint is kept.\n",
         b_, m_, failures_, V_, k, what);
    return Event::GaveUp;
  }
  if (V_ > top_ + 1) {
    Note(true, "Error check of %d^%u+1 failed at step %u: %s.  Going back to the start.\n", b_,
         m_, k, what);
  } else {
    Note(true, "Error check of %d^%u+1 failed at step %u: %s.  Going back to step %u.\n", b_,
         m_, k, what, V_);
  }
  RollBack(x, next);
  return Event::RolledBack;
}

// x holds u_k; main is the chain's array, which a rollback sets (x itself within the
// steps, the kept state 1 at the end).
ProductCheck::Event ProductCheck::Check(uint32_t k, const Number& x, Number& main,
                                        uint32_t* next) {
  Number& y = y_;
  Number& d = d_;
  // C = C_high * 2^L + C_low; C_high < L.
  const uint32_t high = C_.Bits(L_, 32);
  StepHooks side;
  side.productFigures = true;
  side.base = base_;
  // y <- 2^C_high * d_(t-1): from 1, a chain over C_high's bits (step j reads bit j-1).
  if (high == 0) {
    plan_.Copy(d, y);
  } else {
    plan_.Set(y, 1.0);
    const uint32_t highBits[2] = {high << 1, high >> 31};
    plan_.Steps(y, b_, ExponentBits::OfLimbs(highBits), BitLength(high), 1, side);
    MultiplyInto(y, d);
  }
  // y <- y^(2^L) * 2^C_low: L steps, step j doubling by bit j-1 of C_low.
  std::fill(bits_.begin(), bits_.end(), 0u);
  for (uint32_t i = 0; i < L_; ++i) {
    if (C_.Bit(i)) bits_[(i + 1) >> 5] |= 1u << ((i + 1) & 31);
  }
  side.stopFlag = &stopRequested;
  const StepsRun run = plan_.Steps(y, b_, ExponentBits::OfLimbs(bits_.data()), L_, 1, side);
  if (run.end == StepsEnd::Stopped) {
    // Within the steps d takes x_k and the comparison waits for the next boundary,
    // where the identity holds over one block more; at the end d waits for the state-0
    // value, as the caller keeps state 1.
    if (k > 0) MultiplyIntoRunning(k, x);
    return Event::Stopped;
  }
  MultiplyIntoRunning(k, x);
  MultiplyInto(y, u0_);
  if (faults_ != nullptr && faults_->Fires(FaultTarget::Recomputed, k, V_)) {
    plan_.AddToDigit(y, FaultDigit(k, m_), 1);
  }
  float err = 0.0f;
  if (!FiguresWithinLimit(&err)) {
    char what[96];
    std::snprintf(what, sizeof what, "a product's error %.4f > %.4f", static_cast<double>(err),
                  kErrorLimit);
    return Fail(k, what, main, next);
  }
  if (!Same(y, d)) {
    return Fail(k, "the recomputed product differs from the running product", main, next);
  }
  return Pass(k, x, err);
}

ProductCheck::Event ProductCheck::AtBoundary(uint32_t k, Number& x, uint32_t* next) {
  // A chain whose own figure passed the limit meets the round-off guard at its next
  // point, with the lines it has always given; its products prove nothing more.
  if (!(static_cast<double>(plan_.errors().maxErr) <= kErrorLimit)) return Event::Going;
  if (pending_) {
    // The loaded state's steps to this boundary, again on a copy.
    Number& y = y_;
    plan_.Copy(u0_, y);
    StepHooks side;
    side.productFigures = true;
    side.base = base_;
    side.stopFlag = &stopRequested;
    const StepsRun run = plan_.Steps(y, b_, ExponentBits::OfLimbs(E_), V_ - 1, k, side);
    if (run.end == StepsEnd::Stopped) {
      plan_.Copy(u0_, x);
      *next = V_ - 1;
      plan_.SetErrors(chainAtV_);
      return Event::Stopped;
    }
    float err = 0.0f;
    if (!FiguresWithinLimit(&err)) return Fail(k, "a second run's error is too large", x, next);
    if (!Same(x, y)) return Fail(k, "the steps run twice from the checkpoint differ", x, next);
    return Pass(k, x, err);
  }
  C_.Add(E_, limbs_, k, L_);
  if (V_ - k < L_ * L_) {
    MultiplyIntoRunning(k, x);
    return Event::Going;
  }
  return Check(k, x, x, next);
}

void ProductCheck::KeepLast(const Number& x) { plan_.Copy(x, y_); }

ProductCheck::Event ProductCheck::AtEnd(Number& x, const int32_t* digits, uint32_t* next) {
  // x holds state 1 again, so that a stop can save it; f the state-0 value, apart from
  // the chain's conversion.
  Number& y = y_;
  Number& f = f_;
  plan_.Copy(y, x);
  plan_.Copy(y, f);
  plan_.Square(f);
  plan_.NormalizeProduct(f, b_, 2.0 / static_cast<double>(m_));
  std::memcpy(digitsB_, digits, size_t{m_} * sizeof(int32_t));
  const bool chainFits = ReduceDigits(digitsB_, m_, b_);
  const bool fits = plan_.Finite(f) && ReducedDigits(plan_, f, b_, digitsA_);
  float err = 0.0f;
  if (!FiguresWithinLimit(&err)) return Fail(0, "the last squaring's error is too large", x, next);
  if (fits != chainFits ||
      std::memcmp(digitsA_, digitsB_, size_t{m_} * sizeof(int32_t)) != 0) {
    return Fail(0, "the last squaring differs from the test's", x, next);
  }
  if (pending_) {
    plan_.Copy(u0_, y);
    StepHooks side;
    side.productFigures = true;
    side.base = base_;
    side.stopFlag = &stopRequested;
    if (V_ > 1 &&
        plan_.Steps(y, b_, ExponentBits::OfLimbs(E_), V_ - 1, 1, side).end ==
            StepsEnd::Stopped) {
      return Event::Stopped;
    }
    plan_.Square(y);
    plan_.NormalizeProduct(y, b_, 2.0 / static_cast<double>(m_));
    if (!FiguresWithinLimit(&err)) return Fail(0, "a second run's error is too large", x, next);
    if (!Same(f, y)) return Fail(0, "the steps run twice from the checkpoint differ", x, next);
    return Pass(0, f, err);
  }
  C_.Add(E_, limbs_, 0, L_);
  return Check(0, f, x, next);
}

FileWrite ProductCheck::Save(uint32_t s, uint64_t arrayHash) {
  if (pending_) return FileWrite{};
  CheckRecord r;
  r.blockLength = L_;
  r.verified = V_;
  r.boundary = B_;
  r.state = s;
  r.passed = passed_;
  r.rollbacks = rollbacks_;
  r.largestError = largest_;
  r.arrayHash = arrayHash;
  r.checkedFrom = checkedFrom_;
  r.figures = true;
  r.chain = plan_.errors();
  r.chainAtV = chainAtV_;
  return SaveCheckFile(checkFile_, plan_, b_, r, u0_, d_, digitsA_);
}
