#include "prp/checked_chain.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/digits.h"
#include "engine/work_array_check.h"
#include "prp/candidate.h"
#include "prp/exponentiation.h"
#include "prp/product_check.h"

ChainEnd RunCheckedChain(Plan& plan, int32_t b, const ChainSteps& chain, double* x,
                         int32_t* digits, Console& console, const std::atomic<int32_t>* stop) {
  WorkArray seed;
  if (!chain.seedIsBase) {
    seed = plan.NewArray(1.0);
    if (seed == nullptr) return ChainEnd::OutOfMemory;
    plan.Copy(x, seed.get());
  }
  ProductCheck::Context context{&plan, b, chain.limbs, chain.limbCount, chain.top, chain.faults,
                                &console};
  context.seed = seed.get();
  context.blockLength = chain.blockLength;
  context.base = chain.base;
  std::unique_ptr<ProductCheck> check;
  if (ProductCheck::Create(context, &check) != ProductCheck::Creation::Made) {
    return ChainEnd::OutOfMemory;
  }
  check->StartFresh();
  if (chain.seedIsBase) {
    std::memset(x, 0, plan.workBytes());
    x[1] = static_cast<double>(chain.base);
  }
  plan.ResetErrors();
  const uint32_t L = check->blockLength();
  const ExponentBits exponent = ExponentBits::OfLimbs(chain.limbs);
  StepHooks hooks;
  hooks.stopFlag = stop;
  hooks.base = chain.base;
  uint32_t step = chain.top;
  for (;;) {
    while (step >= 1) {
      uint32_t to = std::max<uint32_t>(1, step / L * L);
      if (chain.faults != nullptr) to = std::max(to, chain.faults->NextWorkStep(step));
      const StepsRun run = RunSteps(plan, x, b, exponent, step, to, hooks);
      step = run.step - 1;
      if (run.end == StepsEnd::Stopped) return ChainEnd::Stopped;
      if (chain.faults != nullptr &&
          chain.faults->Fires(FaultTarget::Work, run.step, uint64_t{run.step} + 1)) {
        AddToDigit(plan.view(), x, (run.step * 2654435761u) & (plan.m() - 1), 1);
      }
      if (run.step % L != 0) continue;
      switch (check->AtBoundary(run.step, x, &step)) {
        case ProductCheck::Event::GaveUp: return ChainEnd::CheckFailed;
        case ProductCheck::Event::Stopped: return ChainEnd::Stopped;
        default: break;
      }
    }
    check->KeepLast(x);
    plan.Square(x);
    if (!WorkArrayIsFinite(x, plan.layout())) return ChainEnd::RoundOff;
    float err = 0.0f;
    plan.ToDigits(x, b, digits, &err);
    if (!(static_cast<double>(err) <= kErrorLimit)) return ChainEnd::RoundOff;
    const ProductCheck::Event end = check->AtEnd(x, digits, &step);
    if (end == ProductCheck::Event::GaveUp) return ChainEnd::CheckFailed;
    if (end == ProductCheck::Event::Stopped) return ChainEnd::Stopped;
    if (end != ProductCheck::Event::RolledBack) break;
  }
  // x held state 1 again for a stop to save: state 0 from its digits.
  SetDigits(plan.view(), x, digits);
  return ChainEnd::Done;
}
