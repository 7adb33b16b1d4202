// The console side of a test: its progress lines, and what the modes do with its
// result: the outcomes that end a run of work give the exit status the mode ends
// with; the others let it go on.
#include <unistd.h>

#include <cstdio>

#include "front/front.h"
#include "front/progress_line.h"
#include "platform/stdio_console.h"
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

int EndOnUnusableResultFile(const char* name) {
  // Not flushed: the console's buffered lines come out behind the message, at the
  // process's end, as they always did.
  std::fprintf(stderr, "Cannot write results to %s\n", name);
  return ExitFileUnusable;
}

std::optional<int> ActOnOutcome(const TestResult& result, bool guardGoesOn) {
  switch (result.outcome) {
    case TestOutcome::Verdict:
    case TestOutcome::Refused:
    case TestOutcome::OutOfMemory:
      return std::nullopt;
    case TestOutcome::GuardStop:
      // The result is deterministic: a list that waited for it would wait for ever.
      if (guardGoesOn) return std::nullopt;
      std::fflush(stdout);
      return ExitOk;
    case TestOutcome::Stopped:
    case TestOutcome::AnotherBuildCheckpoint:
      std::fflush(stdout);
      return ExitOk;
    case TestOutcome::ImpossibleResult:
      std::fflush(stdout);
      return ExitImpossibleResult;
    case TestOutcome::CheckFailed:
      // The hardware is at fault: a list would only go on failing.
      std::fflush(stdout);
      return ExitCheckFailed;
    case TestOutcome::ResultFileUnusable:
      return EndOnUnusableResultFile(result.unusableFile);
    case TestOutcome::DeviceFailed:
      // Its message is out; the next candidates would meet the same device.
      std::fflush(stdout);
      return ExitDeviceFailed;
    case TestOutcome::FolderUnusable:
      // Its message is out; the next candidates would meet the same folder.
      std::fflush(stdout);
      return ExitFileUnusable;
  }
  return std::nullopt;
}
