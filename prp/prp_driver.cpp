// The probable-prime test of b^m+1: 2^(b^m) modulo b^m+1 by left-to-right binary
// exponentiation on a plan of the squaring engine (the loop of prp/exponentiation.h),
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

#include "engine/plan.h"
#include "engine/work_array_check.h"
#include "platform/platform.h"
#include "prp/check_file.h"
#include "prp/product_check.h"
#include "prp/prp.h"

static_assert(std::atomic<int32_t>::is_always_lock_free);
std::atomic<int32_t> testInProgress{0};
std::atomic<int32_t> stopRequested{0};

namespace {

// Largest round-off error a squaring may show and still be trusted.
constexpr double kErrorLimit = 0.45;
// Progress, guard and checkpoint come at the steps whose low 12 bits are 0.
constexpr uint32_t kCheckpointMask = 4095;

bool IsPowerOfTwo(uint32_t m) {
  // m = 0 has no set bit and fails like any other non-power.
  if (m == 0) return false;
  for (uint32_t v = m; v != 0; v >>= 1) {
    if (v > 1 && (v & 1) != 0) return false;
  }
  return true;
}

uint32_t BitLength(uint32_t limb) {
  uint32_t n = 0;
  for (; limb != 0; limb >>= 1) ++n;
  return n;
}

void Report(const ProgressCallback& progress, ProgressKind kind, int32_t b, uint32_t m,
            uint32_t step) {
  if (progress) progress(ProgressPoint{kind, b, m, step});
}

// The error figure a test may go on with: at most the limit, and never NaN.
bool WithinErrorLimit(float err) { return static_cast<double>(err) <= kErrorLimit; }

// The two lines of a test whose round-off error is too large to trust; the checkpoint
// stays as the last periodic save left it.
TestResult StopOnErrorGuard(int32_t b, uint32_t m, float err) {
  const double widened = static_cast<double>(err);
  std::printf("\nmaxErr exceeded for %d^%u+1, %.4f > %.4f\n", b, m, widened, kErrorLimit);
  char line[128];
  std::snprintf(line, sizeof line, "maxErr exceeded for %d^%u+1, %.4f > %.4f\n", b, m,
                widened, kErrorLimit);
  testInProgress = 0;
  if (!TryAppendResultLine(kLogFile, line)) {
    return TestResult{.outcome = TestOutcome::ResultFileUnusable, .unusableFile = kLogFile};
  }
  return TestResult{.outcome = TestOutcome::GuardStop};
}

// Ends a started test that could not get its memory, without a verdict.
TestResult AbandonTest(int32_t b, uint32_t m, const char* what) {
  char line[160];
  std::snprintf(line, sizeof line, "Cannot test %d^%u+1.  Out of memory for the %s.\n", b, m,
                what);
  std::fprintf(stderr, "\n%s", line);
  // Best effort: the run ends without a verdict either way.
  (void)TryAppendResultLine(kLogFile, line);
  testInProgress = 0;
  return TestResult{.outcome = TestOutcome::OutOfMemory};
}

TestResult Refuse() { return TestResult{.outcome = TestOutcome::Refused}; }

// The log's line of a served stop; best effort, as the checkpoint holds the state.
void LogStop(int32_t b, uint32_t m, uint32_t stepsDone) {
  char line[160];
  std::snprintf(line, sizeof line, "Stopped %d^%u+1 after %u steps; it resumes from its checkpoint.\n",
                b, m, stepsDone);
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
  if (!AppendRecord(line) && outcome != RecordOutcome::Stopped) {
    result.outcome = TestOutcome::ResultFileUnusable;
    result.unusableFile = kRecordFile;
  }
  return result;
}

// Says so when a save of the state file name (what it holds: "checkpoint", "error
// check's state") fails after one that worked (or the test's first), and when one works
// again after a failure; *failing carries the state between saves. The log line is best
// effort: a full disk must not end the test.
void NoteSave(const char* what, const char* name, bool saved, bool* failing) {
  char line[256];
  line[0] = '\0';
  if (!saved && !*failing) {
    std::snprintf(line, sizeof line,
                  "\nCannot write the %s %s (%s).  The test goes on and tries again at its "
                  "next save.\n",
                  what, name, std::strerror(errno));
  } else if (saved && *failing) {
    std::snprintf(line, sizeof line, "\nThe %s %s is written again.\n", what, name);
  }
  if (line[0] != '\0') {
    std::fputs(line, stderr);
    (void)TryAppendResultLine(kLogFile, line + 1);
  }
  *failing = !saved;
}

// The third failure of the check at one verified state, its message printed: no
// verdict; the checkpoint and the check file stay.
TestResult EndOnCheckFailure(const ProductCheck& check) {
  testInProgress = 0;
  TestResult result{.outcome = TestOutcome::CheckFailed};
  result.checksPassed = check.passed();
  result.rollbacks = check.rollbacks();
  return result;
}

}  // namespace

bool StartPlan(uint32_t m, double seed, EngineChoice* choice, std::unique_ptr<Plan>* plan,
               WorkArray* array) {
  const PlanConfig config = {choice->kernelSet, choice->threads, nullptr};
  std::unique_ptr<Plan> made = Plan::Create(m, config);
  if (made == nullptr) return false;
  WorkArray seeded = made->NewArray(seed);
  if (seeded == nullptr) return false;
  if (made->layout().rowCount > 1) {
    if (!choice->pendingNotice.empty()) {
      std::fputs(choice->pendingNotice.c_str(), stderr);
      choice->pendingNotice.clear();
    }
    if (made->threads() < made->threadsAsked()) {
      std::fprintf(stderr, "Only %u of %u threads could be started.\n", made->threads(),
                   made->threadsAsked());
    }
  }
  *plan = std::move(made);
  *array = std::move(seeded);
  return true;
}

TestResult TestGfn(int32_t b, uint32_t m, const char* expected, EngineChoice* choice,
                   const ProgressCallback& progress) {
  if ((b & 1) != 0) {
    std::fputs("Cannot test.  b is odd, thus b^m+1 is odd.\n", stderr);
    return Refuse();
  }
  if (!IsPowerOfTwo(m)) {
    std::fputs("Cannot test.  m is not a power of 2.\n", stderr);
    return Refuse();
  }
  // The engine squares in base b >= 2 only, and its layouts cover kMinExponent ...
  // kLargestExponent.
  if (b < 2) {
    std::fprintf(stderr, "Cannot test %d^%u+1.  b must be at least 2.\n", b, m);
    return Refuse();
  }
  // (2^k)^m + 1 is 2^(km) + 1, and km a power of two: 2^(b^m) is 1 modulo it whatever
  // its primality.
  if ((b & (b - 1)) == 0) {
    std::fprintf(stderr,
                 "Cannot test %d^%u+1.  b is a power of 2: every such number passes this "
                 "base-2 test, prime or not.\n",
                 b, m);
    return Refuse();
  }
  if (m < kMinExponent || m > kLargestExponent) {
    std::fprintf(stderr, "Cannot test %d^%u+1.  m must lie between %u and %u.\n", b, m,
                 kMinExponent, kLargestExponent);
    return Refuse();
  }

  Report(progress, ProgressKind::SettingUp, b, m, 0);
  testInProgress = 1;
  int64_t startTime = NowSeconds();

  uint32_t L = 0;
  uint32_t* E = BuildExponent(static_cast<uint32_t>(b), m, &L);
  if (E == nullptr) return AbandonTest(b, m, "exponent");

  std::unique_ptr<Plan> plan;
  WorkArray work;
  if (!StartPlan(m, 2.0, choice, &plan, &work)) {
    AlignedFree(E);
    return AbandonTest(b, m, "work array");
  }
  double* const array = work.get();
  const Layout layout = plan->layout();
  const size_t workBytes = plan->workBytes();
  const ErrorFigures& errors = plan->errors();

  // The top bit of E is the seed 2; every bit below it is one step.
  const uint32_t initialStep = 32 * (L - 1) + BitLength(E[L - 1]) - 2;
  uint32_t step = initialStep;
  // Every step of the loop and the last squaring.
  const uint32_t totalSteps = initialStep + 1;
  RecordContext record{.kernelSet = choice->kernelSet, .threads = plan->threads()};

  const CheckpointLoad load = ResumeCheckpoint(b, m, array, workBytes, &startTime, &step);
  if (load == CheckpointOfAnotherBuild || load == CheckpointLogUnusable) {
    AlignedFree(E);
    testInProgress = 0;
    if (load == CheckpointLogUnusable) {
      return TestResult{.outcome = TestOutcome::ResultFileUnusable, .unusableFile = kLogFile};
    }
    return TestResult{.outcome = TestOutcome::AnotherBuildCheckpoint};
  }
  bool resumed = load == CheckpointResumed;
  // The hash of the array as it was stored, before the reweighting.
  const uint64_t loadedHash = resumed ? ArrayHash(array, layout) : 0;
  // A digit moved off its integer would be squared as it is, and every resume would
  // then meet the guard again.
  if (resumed) ReweightDigits(plan->view(), array);

  FaultState faults(choice->faults);
  std::unique_ptr<ProductCheck> check;
  // The steps from the checkpoint to the later state its check file names were run
  // again: the checkpoint is written anew there before the steps go on.
  bool replayed = false;
  // The record's steps done and the error check's counts at the point it is written.
  auto recordAt = [&](uint32_t stepsDone) -> const RecordContext& {
    record.steps = stepsDone;
    record.checksPassed = check != nullptr ? check->passed() : 0;
    record.rollbacks = check != nullptr ? check->rollbacks() : 0;
    record.checkedFromStep = check != nullptr ? int64_t{check->checkedFrom()} : -1;
    return record;
  };
  if (choice->productCheck) {
    check = ProductCheck::Create(ProductCheck::Context{
        plan.get(), b, E, L, initialStep, faults.empty() ? nullptr : &faults});
    if (check == nullptr) {
      AlignedFree(E);
      return AbandonTest(b, m, "error check");
    }
    if (resumed) {
      bool fresh = false;
      check->Resume(array, &step, loadedHash, &fresh, &replayed);
      resumed = !fresh;
    } else {
      check->StartFresh();
    }
  }
  // A stop asked for while the test was set up: nothing done yet that a checkpoint
  // does not already hold.
  if (stopRequested != 0) {
    AlignedFree(E);
    LogStop(b, m, totalSteps - (step + 1));
    return TestResult{.outcome = TestOutcome::Stopped};
  }
  Report(progress, resumed ? ProgressKind::Resumed : ProgressKind::Fresh, b, m, step);

  bool saveFailing = false;
  bool checkSaveFailing = false;
  // When the files were last written: a periodic point saves only once saveSeconds
  // have passed since (a resume counts as a save); skipped is set while a point that
  // saved nothing lies after the last save.
  auto lastSave = std::chrono::steady_clock::now();
  bool skipped = false;
  const auto saveInterval = std::chrono::seconds(choice->saveSeconds);
  // A save of state done: the check's file first, naming the checkpoint about to be
  // written, then the checkpoint, only when the check file is in place. A crash or a
  // failed save in between leaves a checkpoint the check file does not name, which a
  // resume does not trust; never one newer than its verified state unknown to it.
  auto save = [&](uint32_t done) {
    lastSave = std::chrono::steady_clock::now();
    skipped = false;
    if (check != nullptr) {
      const bool checkSaved = check->Save(done, array);
      NoteSave("error check's state", kCheckFile, checkSaved, &checkSaveFailing);
      if (!checkSaved) return;
    }
    const bool saved = SaveCheckpoint(b, m, done, array, workBytes, startTime,
                                      choice->checkpointPauseMs);
    NoteSave("checkpoint", kCheckpointFile, saved, &saveFailing);
  };
  auto saveDue = [&]() {
    return choice->saveSeconds == 0 ||
           std::chrono::steady_clock::now() - lastSave >= saveInterval;
  };
  if (replayed) save(step + 1);
  StepHooks hooks;
  hooks.periodMask = kCheckpointMask;
  // Progress and guard; false ends the steps at the guard. The save follows the
  // check's boundary, so that it never keeps a state the check has rolled back.
  hooks.periodic = [&](uint32_t done) {
    Report(progress, ProgressKind::Periodic, b, m, done);
    // A NaN or infinity in the array need not show in the rounding errors.
    if (!WorkArrayIsFinite(array, layout)) plan->errors().maxErr = NAN;
    return WithinErrorLimit(errors.maxErr);
  };
  // Read once per step, after its checkpoint: a stop saves a state between steps.
  hooks.stopFlag = &stopRequested;
  const ExponentBits bits = ExponentBits::OfLimbs(E);
  // The steps pause at every block boundary of the check (every periodic point is one),
  // or at every periodic point without it, and at the steps a fault names.
  const uint32_t segment = check != nullptr ? check->blockLength() : kCheckpointMask + 1;
  int32_t* digits = nullptr;
  float err = 0.0f;
  for (;;) {
    while (step >= 1) {
      uint32_t to = std::max<uint32_t>(step / segment * segment, 1);
      if (!faults.empty()) to = std::max(to, faults.NextWorkStep(step));
      const StepsRun run = RunSteps(*plan, array, b, bits, step, to, hooks);
      if (run.end == StepsEnd::Periodic) {
        AlignedFree(E);
        AlignedFree(digits);
        const float guardErr = errors.maxErr;
        return Recorded(StopOnErrorGuard(b, m, guardErr), b, m, RecordOutcome::Guard, guardErr,
                        startTime, recordAt(totalSteps - run.step));
      }
      const uint32_t done = run.step;
      step = done - 1;
      if (!faults.empty() && faults.Fires(FaultTarget::Work, done, uint64_t{done} + 1)) {
        AddToDigit(plan->view(), array, (done * 2654435761u) & (m - 1), 1);
      }
      bool stopped = run.end == StepsEnd::Stopped;
      if (check != nullptr && done % segment == 0) {
        const ProductCheck::Event event = check->AtBoundary(done, array, &step);
        if (event == ProductCheck::Event::GaveUp) {
          AlignedFree(E);
          AlignedFree(digits);
          return Recorded(EndOnCheckFailure(*check), b, m, RecordOutcome::CheckFailed,
                          errors.maxErr, startTime, recordAt(totalSteps - done));
        }
        stopped = stopped || event == ProductCheck::Event::Stopped;
      }
      // Not after a rollback, or a stop that put back the resumed state: the array
      // holds another state then.
      if (step + 1 == done && done % (kCheckpointMask + 1) == 0) {
        if (saveDue()) {
          save(done);
        } else {
          skipped = true;
        }
      }
      // As the steps read it, after the checkpoint: a stop that came during the save
      // is served at the state saved.
      stopped = stopped || stopRequested != 0;
      if (stopped) {
        // The seed's state is no checkpoint: nothing done yet to keep then.
        if (step < initialStep) save(step + 1);
        AlignedFree(E);
        AlignedFree(digits);
        return Recorded(TestResult{.outcome = TestOutcome::Stopped}, b, m, RecordOutcome::Stopped,
                        errors.maxErr, startTime, recordAt(totalSteps - (step + 1)));
      }
    }
    // State 1 is kept before the verdict's files are written when a point went unsaved:
    // a test that cannot write them, or dies while it does, resumes one squaring from
    // its end.
    if (skipped) save(1);
    if (check != nullptr) check->KeepLast(array);
    // Bit 0 of E is 0 (b is even): the last squaring has no doubling, and ToDigits
    // performs its normalisation.
    plan->Square(array);
    if (!WorkArrayIsFinite(array, layout)) {
      AlignedFree(E);
      AlignedFree(digits);
      return Recorded(StopOnErrorGuard(b, m, NAN), b, m, RecordOutcome::Guard, NAN, startTime,
                      recordAt(totalSteps));
    }

    if (digits == nullptr) {
      digits = static_cast<int32_t*>(AlignedAlloc(size_t{m} * sizeof(int32_t)));
      if (digits == nullptr) {
        AlignedFree(E);
        return AbandonTest(b, m, "result digits");
      }
    }
    plan->ToDigits(array, b, digits, &err);

    // The guard in the loop only sees steps that are multiples of 4096; a test with
    // fewer steps, or an error that grows after the last of them, is judged here.
    if (!WithinErrorLimit(err)) {
      AlignedFree(E);
      AlignedFree(digits);
      return Recorded(StopOnErrorGuard(b, m, err), b, m, RecordOutcome::Guard, err, startTime,
                      recordAt(totalSteps));
    }
    if (check == nullptr) break;
    // The final check, before any verdict: the last block and the digits the verdict
    // is made from.
    const ProductCheck::Event event = check->AtEnd(array, digits, &step);
    if (event == ProductCheck::Event::GaveUp) {
      AlignedFree(E);
      AlignedFree(digits);
      return Recorded(EndOnCheckFailure(*check), b, m, RecordOutcome::CheckFailed, err,
                      startTime, recordAt(totalSteps));
    }
    if (event == ProductCheck::Event::Stopped) {
      // x holds state 1 again.
      save(1);
      AlignedFree(E);
      AlignedFree(digits);
      return Recorded(TestResult{.outcome = TestOutcome::Stopped}, b, m, RecordOutcome::Stopped,
                      errors.maxErr, startTime, recordAt(totalSteps - 1));
    }
    if (event != ProductCheck::Event::RolledBack) break;
  }
  AlignedFree(E);
  recordAt(totalSteps);
  const uint32_t checksPassed = check != nullptr ? check->passed() : 0;
  const uint32_t rollbacks = check != nullptr ? check->rollbacks() : 0;
  const float largest = check != nullptr ? check->largestError() : 0.0f;
  check.reset();
  work.reset();
  plan.reset();

  TestResult result = ReportVerdict(b, m, digits, err, startTime, expected, &record);
  AlignedFree(digits);
  result.elapsedSeconds = NowSeconds() - startTime;
  result.steps = record.steps;
  if (choice->productCheck && result.outcome == TestOutcome::Verdict) {
    result.checksPassed = checksPassed;
    result.rollbacks = rollbacks;
    // After the verdict lines; best effort, as the verdict is given and logged.
    char line[200];
    std::snprintf(line, sizeof line,
                  "Error check of %d^%u+1: %u checks passed, %u rollbacks, largest product "
                  "error %.4f\n",
                  b, m, checksPassed, rollbacks, static_cast<double>(largest));
    (void)TryAppendResultLine(kLogFile, line);
  }
  return result;
}
