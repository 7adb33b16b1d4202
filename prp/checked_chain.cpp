/*
 * Runs a modular exponentiation from its top bit down to bit 0 while a product check watches the
 * intermediate values. Start puts either the seed or a checkpointed state into x and sets the step
 * to run next. The main loop then runs stretches that end on block boundaries, where the check may
 * move the step back and so have work repeated. Step 0, a plain squaring, is done apart and judged
 * on its digits before the result is accepted.
 */
#include "prp/checked_chain.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "prp/candidate.h"
#include "prp/check_file.h"
#include "prp/product_check.h"
#include "prp/state_saver.h"

namespace {

// x <- the chain's seed, or the state its checkpoint holds (*step the next step then):
// what the check starts from. AnotherBuild when the checkpoint is another build's.
ChainEnd Start(Plan& plan, int32_t b, const ChainSteps& chain, ProductCheck& check, Number& x,
               uint32_t* step, Console& console, std::optional<StateSaver>* saver,
               uint32_t* resumedFrom) {
  *step = chain.top;
  const ChainFiles* files = chain.files;
  if (files == nullptr) {
    check.StartFresh();
    if (chain.seedIsBase) plan.Set(x, static_cast<double>(chain.base));
    return ChainEnd::Done;
  }
  saver->emplace(b, plan, x, *files->startTime, *files->choice, &check, console,
                 files->checkpoint.c_str(), files->check.c_str());
  HostArray stored;
  const CheckpointLoad load = LoadCheckpointNamed(
      files->checkpoint.c_str(), b, plan.m(), &stored, plan.workBytes(), files->startTime, step,
      console);
  if (load == CheckpointLoad::OfAnotherBuild || load == CheckpointLoad::LogUnusable) {
    return ChainEnd::AnotherBuild;
  }
  bool resumed = load == CheckpointLoad::Resumed;
  if (resumed) {
    // Taken from the array as read, before the upload and reweighting, because the check's file
    // names its checkpoint by this hash.
    const uint64_t loadedHash = ArrayHash(stored.data(), plan.layout());
    plan.Upload(stored, x);
    plan.Reweight(x);
    bool fresh = false;
    bool replayed = false;
    check.Resume(x, step, loadedHash, &fresh, &replayed);
    // When the check falls back to the seed, nothing counts as resumed: *resumedFrom stays 0 and
    // no line is printed.
    resumed = !fresh;
    if (replayed) (*saver)->Save(*step + 1);
  } else {
    check.StartFresh();
    // The base can be set without looking at seedIsBase, since a chain with files must be seeded
    // with its base.
    plan.Set(x, static_cast<double>(chain.base));
  }
  if (resumed) {
    *resumedFrom = *step + 1;
    // The loader returns the stored step less one, so a checkpoint of step 500 gives 499 here and
    // is reported as 500.
    char line[160];
    std::snprintf(line, sizeof line, "Resuming the chain of base %u from step %u (%s).\n",
                  chain.base, *step + 1, files->checkpoint.c_str());
    console.Out(line);
  }
  return ChainEnd::Done;
}

}  // namespace

ChainEnd RunCheckedChain(Plan& plan, int32_t b, const ChainSteps& chain, Number& x,
                         int32_t* digits, Console& console, const std::atomic<int32_t>* stop,
                         uint32_t* resumedFrom) {
  uint32_t resumedAt = 0;
  if (resumedFrom == nullptr) resumedFrom = &resumedAt;
  *resumedFrom = 0;
  Number seed;
  if (!chain.seedIsBase) {
    if (plan.New(1.0, &seed) != Allocation::Made) return ChainEnd::OutOfMemory;
    // The steps overwrite x, so a seed that is not the base needs a copy for the check to refer
    // to.
    plan.Copy(x, seed);
  }
  ProductCheck::Context context{&plan, b, chain.limbs, chain.limbCount, chain.top, chain.faults,
                                &console};
  context.seed = chain.seedIsBase ? nullptr : &seed;
  context.blockLength = chain.blockLength;
  context.base = chain.base;
  if (chain.files != nullptr) context.checkFile = chain.files->check.c_str();
  std::unique_ptr<ProductCheck> check;
  if (ProductCheck::Create(context, &check) != ProductCheck::Creation::Made) {
    return ChainEnd::OutOfMemory;
  }
  std::optional<StateSaver> saver;
  uint32_t step = chain.top;
  if (const ChainEnd start = Start(plan, b, chain, *check, x, &step, console, &saver, resumedFrom);
      start != ChainEnd::Done) {
    return start;
  }
  plan.ResetErrors();
  const uint32_t L = check->blockLength();
  const ExponentBits exponent = ExponentBits::OfLimbs(chain.limbs);
  StepHooks hooks;
  hooks.stopFlag = stop;
  hooks.base = chain.base;
  // A stop: the state saved where there is one to keep (the seed's needs none).
  const auto stopped = [&] {
    // step is the next one to run, so the state in x is that of step + 1. While step equals top, x
    // still holds the seed.
    if (saver && step < chain.top) saver->Save(step + 1);
    return ChainEnd::Stopped;
  };
  for (;;) {
    while (step >= 1) {
      // Each stretch ends on a multiple of L, or at step 1. With L = 100, step 250 runs to 200,
      // 199 to 100, and 99 to 1.
      uint32_t to = std::max<uint32_t>(1, step / L * L);
      if (chain.faults != nullptr) to = std::max(to, chain.faults->NextWorkStep(step));
      const StepsRun run = plan.Steps(x, b, exponent, step, to, hooks);
      step = run.step - 1;
      bool stopping = run.end == StepsEnd::Stopped;
      if (chain.faults != nullptr &&
          chain.faults->Fires(FaultTarget::Work, run.step, uint64_t{run.step} + 1)) {
        // m is a power of two, so the mask keeps the digit index below m.
        plan.AddToDigit(x, (run.step * 2654435761u) & (plan.m() - 1), 1);
      }
      // As a test's pause: the check judges its boundary, then the state is saved.
      if (run.step % L == 0) {
        // A rollback changes step through the pointer, and the loop goes on from there. A stop is
        // only noted, so that the pause below still takes place.
        switch (check->AtBoundary(run.step, x, &step)) {
          case ProductCheck::Event::GaveUp: return ChainEnd::CheckFailed;
          case ProductCheck::Event::Stopped: stopping = true; break;
          default: break;
        }
      }
      if (saver) (void)saver->AtPause(run.step, &step);
      if (stopping || (stop != nullptr && *stop != 0)) return stopped();
    }
    if (saver && saver->skipped()) saver->Save(1);
    // Must come before the squaring, which destroys state 1; a stop during the final check needs
    // that state back in x to save it.
    check->KeepLast(x);
    plan.Square(x);
    if (!plan.Finite(x)) return ChainEnd::RoundOff;
    float err = 0.0f;
    plan.ToDigits(x, b, digits, &err);
    // Written as a negated comparison so that a NaN error is refused too.
    if (!(static_cast<double>(err) <= kErrorLimit)) return ChainEnd::RoundOff;
    const ProductCheck::Event end = check->AtEnd(x, digits, &step);
    if (end == ProductCheck::Event::GaveUp) return ChainEnd::CheckFailed;
    if (end == ProductCheck::Event::Stopped) {
      // x holds state 1 again.
      if (saver) saver->Save(1);
      return ChainEnd::Stopped;
    }
    // After a rollback AtEnd has set step again, so the outer loop repeats the steps from there
    // and squares anew.
    if (end != ProductCheck::Event::RolledBack) break;
  }
  // x held state 1 again for a stop to save: state 0 from its digits.
  plan.SetDigits(x, digits);
  return ChainEnd::Done;
}
