// The probable-prime test of b^m+1: 2^(b^m) modulo b^m+1 by left-to-right binary
// exponentiation on a plan of the squaring engine (its steps, Plan::Steps),
// with the round-off guard, progress points, periodic checkpoints, stop requests and
// resumption, and the product check over the whole run (prp/product_check.h); the
// signal flags. Every way a test ends is returned to the caller.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "engine/plan.h"
#include "platform/platform.h"
#include "prp/candidate.h"
#include "prp/check_file.h"
#include "prp/product_check.h"
#include "prp/proof_algebra.h"
#include "prp/proof_file.h"
#include "prp/proof_recorder.h"
#include "prp/prp.h"
#include "prp/run_observer.h"
#include "prp/state_saver.h"

static_assert(std::atomic<int32_t>::is_always_lock_free);
std::atomic<int32_t> testInProgress{0};
std::atomic<int32_t> stopRequested{0};

namespace {

void Report(const ProgressCallback& progress, ProgressKind kind, int32_t b, uint32_t m,
            uint32_t step) {
  if (progress) progress(ProgressPoint{kind, b, m, step});
}

// The error figure a test may go on with: at most the limit, and never NaN.
bool WithinErrorLimit(float err) { return static_cast<double>(err) <= kErrorLimit; }

// The two lines of a test whose round-off error is too large to trust; the checkpoint
// stays as the last periodic save left it.
TestResult StopOnErrorGuard(int32_t b, uint32_t m, float err, Console& console) {
  // The line end first: behind the progress line, which ends without one.
  char line[128];
  std::snprintf(line, sizeof line, "\nmaxErr exceeded for %d^%u+1, %.4f > %.4f\n", b, m,
                static_cast<double>(err), kErrorLimit);
  console.Out(line);
  testInProgress = 0;
  if (!TryAppendResultLine(kLogFile, line + 1).written()) {
    return TestResult{.outcome = TestOutcome::ResultFileUnusable, .unusableFile = kLogFile};
  }
  return TestResult{.outcome = TestOutcome::GuardStop};
}

// Ends a started test that could not get its memory, without a verdict.
TestResult AbandonTest(int32_t b, uint32_t m, const char* what, Console& console) {
  char line[160];
  std::snprintf(line, sizeof line, "\nCannot test %d^%u+1.  Out of memory for the %s.\n", b,
                m, what);
  console.Err(line);
  // Best effort: the run ends without a verdict either way.
  (void)TryAppendResultLine(kLogFile, line + 1);
  testInProgress = 0;
  return TestResult{.outcome = TestOutcome::OutOfMemory};
}

// Ends a test whose device failed, without a verdict: the checkpoint and the check file
// stay as the last save left them, and the test resumes there, on any back end.
TestResult EndOnDeviceFailure(int32_t b, uint32_t m, const std::string& device,
                              const std::string& why, Console& console) {
  char candidate[48];
  std::snprintf(candidate, sizeof candidate, "%d^%u+1", b, m);
  const std::string line = std::string("Cannot test ") + candidate + ".  The device " + device +
                           " failed: " + why + ".  No verdict; its checkpoint, if any, is kept.\n";
  console.Err("\n" + line);
  (void)TryAppendResultLine(kLogFile, line.c_str());
  testInProgress = 0;
  return TestResult{.outcome = TestOutcome::DeviceFailed};
}

// The log's line of a served stop; best effort, as the checkpoint holds the state.
void LogStop(int32_t b, uint32_t m, uint32_t stepsDone) {
  char line[160];
  std::snprintf(line, sizeof line, "Stopped %d^%u+1 after %u steps; it resumes from its checkpoint.\n",
                b, m, stepsDone);
  (void)TryAppendResultLine(kLogFile, line);
}

// The log's line of a resume, beside the stop that left its checkpoint; best effort,
// as nothing is lost without it.
void LogResume(int32_t b, uint32_t m, uint32_t stepsDone, uint32_t totalSteps) {
  char line[160];
  std::snprintf(line, sizeof line, "Resuming %d^%u+1 from its checkpoint after %u of %u steps.\n",
                b, m, stepsDone, totalSteps);
  (void)TryAppendResultLine(kLogFile, line);
}

// A test that ran steps and ended without a verdict: its time and steps, and its record
// of kRecordFile. A guard's record must reach the disk as its log line did; a stop's
// is let go when it does not (the checkpoint holds the state).
TestResult Recorded(TestResult result, int32_t b, uint32_t m, RecordOutcome outcome,
                    float err, int64_t startTime, const RecordContext& record) {
  const int64_t now = NowSeconds();
  result.elapsedSeconds = now - startTime;
  result.steps = record.steps;
  if (result.outcome == TestOutcome::ResultFileUnusable) return result;
  if (outcome == RecordOutcome::Stopped) LogStop(b, m, record.steps);
  const ResultRecord line =
      MakeRecord(b, m, outcome, nullptr, err, result.elapsedSeconds, record, now);
  if (!AppendRecord(line).written() && outcome != RecordOutcome::Stopped) {
    result.outcome = TestOutcome::ResultFileUnusable;
    result.unusableFile = kRecordFile;
  }
  return result;
}

// The third failure of the check at one verified state, its message given: no
// verdict; the checkpoint and the check file stay.
TestResult EndOnCheckFailure(const ProductCheck& check) {
  testInProgress = 0;
  TestResult result{.outcome = TestOutcome::CheckFailed};
  result.checksPassed = check.passed();
  result.rollbacks = check.rollbacks();
  return result;
}

TestResult RefuseFolder(int32_t b, uint32_t m, const FolderCheck& failed, Console& console) {
  char line[256];
  std::snprintf(line, sizeof line, "Cannot test %d^%u+1 in this folder: %s: %s.  Nothing done.\n",
                b, m, failed.file, std::strerror(failed.error));
  console.Err(line);
  return TestResult{.outcome = TestOutcome::FolderUnusable, .unusableFile = failed.file};
}

}  // namespace

PlanConfig PlanConfigOf(const EngineChoice& choice) {
  return PlanConfig{choice.kernelSet, choice.threads, nullptr, choice.device};
}

std::string DeviceNameOf(const EngineChoice& choice) {
  return choice.device != nullptr ? choice.device->tag() : "cpu";
}

PlanStart StartPlan(uint32_t m, double seed, EngineChoice* choice, Console& console,
                    std::unique_ptr<Plan>* plan, Number* number, std::string* deviceFailure) {
  std::string why;
  std::unique_ptr<Plan> made = Plan::Create(m, PlanConfigOf(*choice), &why);
  // A device that cannot make the plan, its memory included, has failed for the run:
  // the CPU is never taken in its place.
  const auto failed = [&](std::string reason) {
    if (deviceFailure != nullptr) *deviceFailure = std::move(reason);
    return PlanStart::DeviceFailed;
  };
  if (made == nullptr) return choice->device != nullptr ? failed(why) : PlanStart::OutOfMemory;
  Number seeded;
  if (made->New(seed, &seeded) != Allocation::Made) {
    if (choice->device == nullptr) return PlanStart::OutOfMemory;
    return failed(made->deviceFailure().empty() ? "no device memory for m = " + std::to_string(m)
                                                : made->deviceFailure());
  }
  if (made->layout().rowCount > 1) {
    if (!choice->pendingNotice.empty()) {
      console.Err(choice->pendingNotice);
      choice->pendingNotice.clear();
    }
    if (made->threads() < made->threadsAsked()) {
      char line[96];
      std::snprintf(line, sizeof line, "Only %u of %u threads could be started.\n",
                    made->threads(), made->threadsAsked());
      console.Err(line);
    }
  }
  *plan = std::move(made);
  *number = std::move(seeded);
  return PlanStart::Started;
}

namespace {

using DigitBuffer = std::unique_ptr<int32_t, decltype(&AlignedFree)>;

// Progress and the round-off guard at every periodic point.
class ProgressGuard final : public RunObserver {
 public:
  ProgressGuard(const ProgressCallback& progress, int32_t b, Plan& plan, const Number& number)
      : progress_(progress), b_(b), plan_(plan), number_(number) {}
  uint32_t NextPause(uint32_t from) const override {
    return from / kPeriodSteps * kPeriodSteps;
  }
  PauseOutcome AtPause(uint32_t done, uint32_t* next) override {
    (void)next;
    if (done % kPeriodSteps != 0) return PauseOutcome::Going;
    Report(progress_, ProgressKind::Periodic, b_, plan_.m(), done);
    // A NaN or infinity in the number need not show in the rounding errors.
    if (!plan_.Finite(number_)) {
      ErrorFigures figures = plan_.errors();
      figures.maxErr = NAN;
      plan_.SetErrors(figures);
    }
    return WithinErrorLimit(plan_.errors().maxErr) ? PauseOutcome::Going : PauseOutcome::End;
  }

 private:
  const ProgressCallback& progress_;
  int32_t b_;
  Plan& plan_;
  const Number& number_;
};

// The faults a test injects into the chain's number (tests only).
class FaultInjector final : public RunObserver {
 public:
  FaultInjector(FaultState& faults, Plan& plan, Number& number)
      : faults_(faults), plan_(plan), number_(number) {}
  uint32_t NextPause(uint32_t from) const override {
    return faults_.empty() ? 0 : faults_.NextWorkStep(from);
  }
  PauseOutcome AtPause(uint32_t done, uint32_t* next) override {
    (void)next;
    if (!faults_.empty() && faults_.Fires(FaultTarget::Work, done, uint64_t{done} + 1)) {
      plan_.AddToDigit(number_, (done * 2654435761u) & (plan_.m() - 1), 1);
    }
    return PauseOutcome::Going;
  }

 private:
  FaultState& faults_;
  Plan& plan_;
  Number& number_;
};

// The product check at its block boundaries.
class CheckWatch final : public RunObserver {
 public:
  CheckWatch(ProductCheck& check, Number& number) : check_(check), number_(number) {}
  uint32_t NextPause(uint32_t from) const override {
    const uint32_t L = check_.blockLength();
    return from / L * L;
  }
  PauseOutcome AtPause(uint32_t done, uint32_t* next) override {
    if (done % check_.blockLength() != 0) return PauseOutcome::Going;
    switch (check_.AtBoundary(done, number_, next)) {
      case ProductCheck::Event::Going: return PauseOutcome::Going;
      case ProductCheck::Event::RolledBack: return PauseOutcome::RolledBack;
      case ProductCheck::Event::Stopped: return PauseOutcome::Stop;
      case ProductCheck::Event::GaveUp: return PauseOutcome::End;
    }
    return PauseOutcome::Going;
  }

 private:
  ProductCheck& check_;
  Number& number_;
};

// One test of b^m+1: it owns the exponent, the plan, the chain's number, the check and
// the result digits, whichever way it ends. The steps run to the next pause any
// observer asks for; there every observer acts in turn (progress and guard, faults,
// the check, the saver), and all of them hear of a rollback.
class TestRun {
 public:
  TestRun(int32_t b, uint32_t m, const char* expected, EngineChoice* choice, Console& console,
          const ProgressCallback& progress)
      : b_(b), m_(m), expected_(expected), choice_(choice), console_(console),
        progress_(progress), faults_(choice->faults) {}

  TestResult Run() {
    // In the order a verdict writes them; the checkpoint as every save makes it.
    if (const FolderCheck failed =
            CheckFolderTakes({kVerifFile, kLogFile, kRecordFile}, kCheckpointFile);
        failed.file != nullptr) {
      return RefuseFolder(b_, m_, failed, console_);
    }
    Report(progress_, ProgressKind::SettingUp, b_, m_, 0);
    testInProgress = 1;
    startTime_ = NowSeconds();
    runStartMs_ = ElapsedMilliseconds();
    record_.runStart = startTime_;
    uint32_t limbs = 0;
    if (BuildExponent(static_cast<uint32_t>(b_), m_, &E_, &limbs) != ExponentBuild::Built) {
      return AbandonTest(b_, m_, "exponent", console_);
    }
    std::string deviceFailure;
    switch (StartPlan(m_, 2.0, choice_, console_, &plan_, &number_, &deviceFailure)) {
      case PlanStart::Started: break;
      case PlanStart::OutOfMemory: return AbandonTest(b_, m_, "work array", console_);
      case PlanStart::DeviceFailed:
        return EndOnDeviceFailure(b_, m_, DeviceNameOf(*choice_), deviceFailure, console_);
    }
    // The top bit of E is the seed 2; every bit below it is one step.
    initialStep_ = 32 * (limbs - 1) + BitLength(E_.get()[limbs - 1]) - 2;
    // Every step of the loop and the last squaring.
    totalSteps_ = initialStep_ + 1;
    step_ = initialStep_;
    record_.kernels = plan_->kernelsName();
    record_.device = plan_->deviceName();
    record_.threads = plan_->threads();

    HostArray stored;
    const CheckpointLoad load =
        ResumeCheckpoint(b_, m_, &stored, plan_->workBytes(), &startTime_, &step_, console_);
    if (load == CheckpointLoad::OfAnotherBuild || load == CheckpointLoad::LogUnusable) {
      testInProgress = 0;
      if (load == CheckpointLoad::LogUnusable) {
        return TestResult{.outcome = TestOutcome::ResultFileUnusable, .unusableFile = kLogFile};
      }
      return TestResult{.outcome = TestOutcome::AnotherBuildCheckpoint};
    }
    bool resumed = load == CheckpointLoad::Resumed;
    // The earlier runs' time as the checkpoint keeps it, in whole seconds.
    if (resumed) earlierSeconds_ = std::max<int64_t>(NowSeconds() - startTime_, 0);
    // The hash of the array as it was stored, before the reweighting.
    const uint64_t loadedHash = resumed ? ArrayHash(stored.data(), plan_->layout()) : 0;
    if (resumed) {
      plan_->Upload(stored, number_);
      stored = HostArray{};
      // A digit moved off its integer would be squared as it is, and every resume
      // would then meet the guard again.
      plan_->Reweight(number_);
    }

    // The steps from the checkpoint to the later state its check file names were run
    // again: the checkpoint is written anew there before the steps go on.
    bool replayed = false;
    if (choice_->productCheck) {
      const ProductCheck::Context context{.plan = plan_.get(),
                                          .b = b_,
                                          .exponent = E_.get(),
                                          .limbCount = limbs,
                                          .top = initialStep_,
                                          .faults = faults_.empty() ? nullptr : &faults_,
                                          .console = &console_};
      if (ProductCheck::Create(context, &check_) != ProductCheck::Creation::Made) {
        return AbandonTest(b_, m_, "error check", console_);
      }
      if (resumed) {
        bool fresh = false;
        check_->Resume(number_, &step_, loadedHash, &fresh, &replayed);
        resumed = !fresh;
      } else {
        check_->StartFresh();
      }
    }
    // A stop asked for while the test was set up: nothing done yet that a checkpoint
    // does not already hold.
    if (stopRequested != 0) {
      LogStop(b_, m_, totalSteps_ - (step_ + 1));
      return TestResult{.outcome = TestOutcome::Stopped};
    }
    Report(progress_, resumed ? ProgressKind::Resumed : ProgressKind::Fresh, b_, m_, step_);
    if (resumed) LogResume(b_, m_, totalSteps_ - (step_ + 1), totalSteps_);

    if (choice_->proof) {
      const uint64_t steps = uint64_t{initialStep_} + 2;
      const ProofSetup setup{choice_->proofPower != 0 ? choice_->proofPower
                                                      : DefaultProofPower(steps),
                             choice_->proofBudgetBytes};
      recorder_.emplace(b_, *plan_, number_, steps, step_ + 1, resumed, setup, console_);
    }
    ProgressGuard guard(progress_, b_, *plan_, number_);
    FaultInjector injector(faults_, *plan_, number_);
    StateSaver saver(b_, *plan_, number_, startTime_, *choice_, check_.get(), console_);
    std::optional<CheckWatch> watch;
    if (check_ != nullptr) watch.emplace(*check_, number_);
    // In this order at every pause: the guard judges the steps as they ran, a fault
    // enters before the check sees the boundary, and the save follows the check, so
    // that it never keeps a state the check has rolled back.
    // The proof keeps a point once the check has judged its boundary.
    RunObserver* observers[] = {&guard, &injector, watch ? &*watch : nullptr,
                                recorder_ && recorder_->on() ? &*recorder_ : nullptr, &saver};
    if (replayed) saver.Save(step_ + 1);
    return Steps(observers, guard, saver);
  }

 private:
  // The steps to the end and the verdict.
  template <size_t N>
  TestResult Steps(RunObserver* (&observers)[N], const RunObserver& guard, StateSaver& saver) {
    StepHooks hooks;
    // Read once per step: a stop saves a state between steps.
    hooks.stopFlag = &stopRequested;
    const ExponentBits bits = ExponentBits::OfLimbs(E_.get());
    float err = 0.0f;
    for (;;) {
      while (step_ >= 1) {
        uint32_t to = 1;
        for (RunObserver* o : observers) {
          if (o != nullptr) to = std::max(to, o->NextPause(step_));
        }
        const StepsRun run = plan_->Steps(number_, b_, bits, step_, to, hooks);
        // A failed device's state is lost: no observer acts on it, nothing is saved.
        if (DeviceFailed()) return EndOnDevice();
        const uint32_t done = run.step;
        step_ = done - 1;
        bool stopped = run.end == StepsEnd::Stopped;
        bool rolledBack = false;
        for (RunObserver* o : observers) {
          if (o == nullptr) continue;
          const PauseOutcome outcome = o->AtPause(done, &step_);
          if (DeviceFailed()) return EndOnDevice();
          if (outcome == PauseOutcome::End) {
            if (o == &guard) {
              const float guardErr = plan_->errors().maxErr;
              return Recorded(StopOnErrorGuard(b_, m_, guardErr, console_),
                              RecordOutcome::Guard, guardErr, totalSteps_ - done);
            }
            return Recorded(EndOnCheckFailure(*check_), RecordOutcome::CheckFailed,
                            plan_->errors().maxErr, totalSteps_ - done);
          }
          stopped = stopped || outcome == PauseOutcome::Stop;
          rolledBack = rolledBack || outcome == PauseOutcome::RolledBack;
        }
        if (rolledBack) {
          for (RunObserver* o : observers) {
            if (o != nullptr) o->RolledBack(step_);
          }
        }
        // As the steps read it, after the checkpoint: a stop that came during the save
        // is served at the state saved.
        stopped = stopped || stopRequested != 0;
        if (stopped) {
          // The seed's state is no checkpoint: nothing done yet to keep then.
          if (step_ < initialStep_) saver.Save(step_ + 1);
          return Recorded(TestResult{.outcome = TestOutcome::Stopped}, RecordOutcome::Stopped,
                          plan_->errors().maxErr, totalSteps_ - (step_ + 1));
        }
      }
      // State 1 is kept before the verdict's files are written when a point went
      // unsaved: a test that cannot write them, or dies while it does, resumes one
      // squaring from its end.
      if (saver.skipped()) saver.Save(1);
      if (check_ != nullptr) check_->KeepLast(number_);
      // Bit 0 of E is 0 (b is even): the last squaring has no doubling, and ToDigits
      // performs its normalisation.
      plan_->Square(number_);
      if (DeviceFailed()) return EndOnDevice();
      if (!plan_->Finite(number_)) {
        return Recorded(StopOnErrorGuard(b_, m_, NAN, console_), RecordOutcome::Guard, NAN,
                        totalSteps_);
      }
      if (digits_ == nullptr) {
        digits_.reset(static_cast<int32_t*>(AlignedAlloc(size_t{m_} * sizeof(int32_t))));
        if (digits_ == nullptr) return AbandonTest(b_, m_, "result digits", console_);
      }
      plan_->ToDigits(number_, b_, digits_.get(), &err);
      if (DeviceFailed()) return EndOnDevice();
      // The guard at the pauses only sees steps that are multiples of 4096; a test with
      // fewer steps, or an error that grows after the last of them, is judged here.
      if (!WithinErrorLimit(err)) {
        return Recorded(StopOnErrorGuard(b_, m_, err, console_), RecordOutcome::Guard, err,
                        totalSteps_);
      }
      if (check_ == nullptr) break;
      // The final check, before any verdict: the last block and the digits the verdict
      // is made from.
      const ProductCheck::Event event = check_->AtEnd(number_, digits_.get(), &step_);
      if (DeviceFailed()) return EndOnDevice();
      if (event == ProductCheck::Event::GaveUp) {
        return Recorded(EndOnCheckFailure(*check_), RecordOutcome::CheckFailed, err,
                        totalSteps_);
      }
      if (event == ProductCheck::Event::Stopped) {
        // x holds state 1 again.
        saver.Save(1);
        return Recorded(TestResult{.outcome = TestOutcome::Stopped}, RecordOutcome::Stopped,
                        plan_->errors().maxErr, totalSteps_ - 1);
      }
      if (event != ProductCheck::Event::RolledBack) break;
      for (RunObserver* o : observers) {
        if (o != nullptr) o->RolledBack(step_);
      }
    }
    if (recorder_ && recorder_->on()) {
      const ProofRecorder::Outcome proved = Prove();
      if (DeviceFailed()) return EndOnDevice();
      switch (proved) {
        case ProofRecorder::Outcome::Stopped:
          saver.Save(1);
          return Recorded(TestResult{.outcome = TestOutcome::Stopped}, RecordOutcome::Stopped,
                          err, totalSteps_ - 1);
        case ProofRecorder::Outcome::CheckFailed:
          if (check_ == nullptr) {
            testInProgress = 0;
            return Recorded(TestResult{.outcome = TestOutcome::CheckFailed},
                            RecordOutcome::CheckFailed, err, totalSteps_);
          }
          return Recorded(EndOnCheckFailure(*check_), RecordOutcome::CheckFailed, err,
                          totalSteps_);
        default: break;
      }
    }
    return Verdict(err);
  }

  bool DeviceFailed() const { return !plan_->deviceFailure().empty(); }
  TestResult EndOnDevice() {
    return EndOnDeviceFailure(b_, m_, plan_->deviceName(), plan_->deviceFailure(), console_);
  }

  // The proof of the verdict the digits hold, named in the record when it verified.
  ProofRecorder::Outcome Prove() {
    std::unique_ptr<int32_t[]> reduced(new (std::nothrow) int32_t[m_]);
    if (reduced == nullptr) return ProofRecorder::Outcome::NoProof;
    std::memcpy(reduced.get(), digits_.get(), sizeof(int32_t) * m_);
    const bool minusOne = !ReduceDigits(reduced.get(), m_, b_);
    std::string notice;
    const ProofRecorder::Outcome outcome = recorder_->Finish(
        reduced.get(), minusOne, ResidueField(reduced.get(), minusOne, m_), &stopRequested,
        faults_.empty() ? nullptr : &faults_,
        console_, &record_.proof, &record_.proofSha3, &notice);
    if (outcome == ProofRecorder::Outcome::Written) record_.proofPower = recorder_->power();
    if (!notice.empty()) console_.Err("\n" + notice);
    return outcome;
  }

  TestResult Verdict(float err) {
    RecordAt(totalSteps_);
    const uint32_t checksPassed = check_ != nullptr ? check_->passed() : 0;
    const uint32_t rollbacks = check_ != nullptr ? check_->rollbacks() : 0;
    const float largest = check_ != nullptr ? check_->largestError() : 0.0f;
    // The verdict's memory is the digits only.
    check_.reset();
    number_ = Number{};
    plan_.reset();
    E_.reset();
    TestResult result =
        ReportVerdict(b_, m_, digits_.get(), err, startTime_, expected_, console_, &record_);
    digits_.reset();
    result.elapsedSeconds = NowSeconds() - startTime_;
    result.steps = record_.steps;
    if (choice_->productCheck && result.outcome == TestOutcome::Verdict) {
      result.checksPassed = checksPassed;
      result.rollbacks = rollbacks;
      // After the verdict lines; best effort, as the verdict is given and logged.
      char line[200];
      std::snprintf(line, sizeof line,
                    "Error check of %d^%u+1: %u checks passed, %u rollbacks, largest product "
                    "error %.4f\n",
                    b_, m_, checksPassed, rollbacks, static_cast<double>(largest));
      (void)TryAppendResultLine(kLogFile, line);
    }
    return result;
  }

  // The record's steps done, the error check's counts and the test's time at the point
  // it is written.
  const RecordContext& RecordAt(uint32_t stepsDone) {
    record_.steps = stepsDone;
    record_.elapsedSeconds = static_cast<double>(earlierSeconds_) +
                             static_cast<double>(ElapsedMilliseconds() - runStartMs_) / 1000.0;
    record_.checksPassed = check_ != nullptr ? check_->passed() : 0;
    record_.rollbacks = check_ != nullptr ? check_->rollbacks() : 0;
    record_.checkedFromStep = check_ != nullptr ? int64_t{check_->checkedFrom()} : -1;
    return record_;
  }

  TestResult Recorded(TestResult result, RecordOutcome outcome, float err, uint32_t stepsDone) {
    return ::Recorded(result, b_, m_, outcome, err, startTime_, RecordAt(stepsDone));
  }

  int32_t b_;
  uint32_t m_;
  const char* expected_;
  EngineChoice* choice_;
  Console& console_;
  const ProgressCallback& progress_;
  FaultState faults_;
  int64_t startTime_ = 0;
  // This run's start on the monotonic clock, and the time of the runs before it.
  int64_t runStartMs_ = 0;
  int64_t earlierSeconds_ = 0;
  ExponentLimbs E_;
  std::unique_ptr<Plan> plan_;
  Number number_;
  std::unique_ptr<ProductCheck> check_;
  std::optional<ProofRecorder> recorder_;
  DigitBuffer digits_{nullptr, &AlignedFree};
  uint32_t initialStep_ = 0;
  uint32_t totalSteps_ = 0;
  uint32_t step_ = 0;
  RecordContext record_;
};

}  // namespace

TestResult TestGfn(int32_t b, uint32_t m, const char* expected, EngineChoice* choice,
                   Console& console, const ProgressCallback& progress) {
  const Refusal refusal = CheckCandidate(b, m);
  if (refusal != Refusal::None) {
    console.Err(RefusalMessage(refusal, std::to_string(b), m));
    return TestResult{.outcome = TestOutcome::Refused};
  }
  TestRun run(b, m, expected, choice, console, progress);
  return run.Run();
}
