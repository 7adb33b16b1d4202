// The console side of a test: its progress lines, and what the modes do with its
// result. The outcomes that end a run of work end the process here, with their exit
// status; the others let the mode go on.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "front/front.h"
#include "front/progress_line.h"
#include "front/stdio_console.h"
#include "prp/prp.h"

void PrintProgressPoint(const ProgressPoint& point) {
  switch (point.kind) {
    case ProgressKind::SettingUp:
      // Overwritten by the next line; not flushed, as nothing waits on it.
      std::printf("Testing %d^%u+1...\r", point.b, point.m);
      return;
    case ProgressKind::Resumed:
      std::printf("\rResuming %d^%u+1 from a checkpoint\n", point.b, point.m);
      break;
    case ProgressKind::Fresh:
    case ProgressKind::Periodic:
      std::printf("\rTesting %d^%u+1...  %d steps to go ", point.b, point.m,
                  static_cast<int32_t>(point.step));
      break;
  }
  std::fflush(stdout);
}

TestResult RunTest(int32_t b, uint32_t m, const char* expected, EngineChoice* choice) {
  ProgressLine line(isatty(STDOUT_FILENO) == 1);
  StdioConsole console;
  return TestGfn(b, m, expected, choice, console,
                 [&line](const ProgressPoint& p) { line.Show(p); });
}

void EndOnUnusableResultFile(const char* name) {
  // The console's buffered lines come out behind the message, at the exit, as they
  // always did.
  std::fprintf(stderr, "Cannot write results to %s\n", name);
  std::exit(ExitFileUnusable);
}

void ActOnOutcome(const TestResult& result, bool guardGoesOn) {
  switch (result.outcome) {
    case TestOutcome::Verdict:
    case TestOutcome::Refused:
    case TestOutcome::OutOfMemory:
      return;
    case TestOutcome::GuardStop:
      // The result is deterministic: a list that waited for it would wait for ever.
      if (guardGoesOn) return;
      std::fflush(stdout);
      std::exit(ExitOk);
    case TestOutcome::Stopped:
    case TestOutcome::AnotherBuildCheckpoint:
      std::fflush(stdout);
      std::exit(ExitOk);
    case TestOutcome::ImpossibleResult:
      std::fflush(stdout);
      std::exit(ExitImpossibleResult);
    case TestOutcome::CheckFailed:
      // The hardware is at fault: a list would only go on failing.
      std::fflush(stdout);
      std::exit(ExitCheckFailed);
    case TestOutcome::ResultFileUnusable:
      EndOnUnusableResultFile(result.unusableFile);
  }
}
