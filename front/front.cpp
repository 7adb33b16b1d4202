// Entry point: start-up, banner, the command line, the interactive menu, the quick
// expression and the console interrupt handler.
#include "front/front.h"
#include "platform/stdio_console.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "platform/whole_number.h"
#include "prp/candidate.h"
#include "prp/engine_choice.h"
#include "prp/prp.h"

namespace {

// One menu answer: at most 79 characters of a line, the line end kept when it fits;
// the rest of a longer line stays for the next read.
constexpr int kAnswerBytes = 80;

// Reads one answer; false at the end of standard input (or on a read error).
bool ReadAnswer(int32_t* value) {
  std::fflush(stdout);
  char line[kAnswerBytes];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return false;
  *value = ParseMenuInteger(line);
  return true;
}

void PrintBanner() {
  std::printf("Pervanex %s (%s)  by the Pervanex developers\n", kVersion, kBuildTag);
  std::printf("  with thanks to the contributors of its arithmetic\n");
}

void PrintUsage() {
  std::printf("Usage: Pervanex -b            run bench\n");
  std::printf("       Pervanex -t            run test\n");
  std::printf("       Pervanex -r            run residue test\n");
  std::printf("       Pervanex -l            determine upper limits for b/m\n");
  std::printf("       Pervanex -q            test quick expression\n");
  std::printf("       Pervanex <filename>    test <filename>\n");
  std::printf("       Pervanex               use interactive mode\n\n");
}

// What -h and --help add to the usage text the menu shows: the expression, the
// variables and the exit statuses, a line each.
void PrintHelpDetails() {
  std::fputs(
      "       Pervanex --version     the version line\n"
      "       Pervanex --devices     the CPU and the OpenCL devices PERVANEX_DEVICE names\n"
      "       Pervanex --verify <file>\n"
      "                              the verdict a proof file establishes\n"
      "       Pervanex --prove b^m+1 the primality proof of b^m+1\n"
      "       Pervanex --compare <result> <result>\n"
      "                              whether two record files hold the same result\n"
      "       Pervanex --check-result <records> [<proof>...]\n"
      "                              whether a record file holds verdicts its proofs verify\n"
      "       Pervanex --append-result <results> <records> [<proof>...]\n"
      "                              the same check, then the records appended once\n"
      "\n"
      "-q b^m+1: b even, 2 ... 2147483647, not a power of 2; m a power of two,\n"
      "32 ... 4194304; e.g. Pervanex -q 2485064^4096+1\n"
      "\n"
      "Environment:\n"
      "  PERVANEX_THREADS=1..64        threads for one test (default 1)\n"
      "  PERVANEX_SIMD=sse3|avx2       the kernel set (default: the best one)\n"
      "  PERVANEX_DEVICE=cpu|opencl|opencl:P:D  the device (default cpu; see --devices)\n"
      "  PERVANEX_NICE=0..19           the priority's nice value (default 10)\n"
      "  PERVANEX_SAVE_SECONDS=0..86400  least seconds between saves (default 60)\n"
      "  PERVANEX_CHECK=0|1            the error check off or on (default on)\n"
      "  PERVANEX_PROOF_POWER=0..12    the proofs' power (0: none; default by size)\n"
      "  PERVANEX_PROOF_MB=<MB>        the most disk one proof's residues take (4096)\n"
      "  PERVANEX_PROVE=0|1            a search proves its probable primes (default 1)\n"
      "  PERVANEX_TEST_MAX_M, _RESIDUE_MAX_M, _BENCH_MAX_M, _LIMITS_MAX_M=<m>\n"
      "                                -t, -r, -b, -l: sizes up to m only\n"
      "  PERVANEX_FAULT, PERVANEX_CHECKPOINT_TEST_DELAY_MS   fault injection for tests\n"
      "\n"
      "Exit statuses:\n"
      "  0 done, or stopped in order    1 a file cannot be used\n"
      "  2 a bad expression, argument or PERVANEX_DEVICE  3 a residue of -r differs\n"
      "  4 not rounding to nearest      5 a result 0, which no 2^k is\n"
      "  6 the error check failed 3 times  7 another instance works here\n"
      "  17 the device failed (its kernels' build, its memory, a call): no verdict\n"
      "  --verify: 0 prime, 8 composite, 9 suspicious, 10 invalid, 11 no verdict\n"
      "  --compare: 0 the same result, 1 they differ, 2 one cannot be read\n"
      "  --check-result, --append-result: 0 checked (and appended), 16 not checked,\n"
      "    1 a file cannot be read or written, 11 a proof not judged here\n",
      stdout);
}

// PERVANEX_NICE: the priority's nice value, 0 ... 19; unset or empty gives the
// default, anything else a message and the default.
int NiceFromEnvironment() {
  const char* text = std::getenv("PERVANEX_NICE");
  if (text == nullptr || *text == '\0') return kDefaultNice;
  constexpr WholeNumberRules kRules{.after = AfterRule::Nothing, .highest = kMaxNice};
  const WholeNumber n = ReadWholeNumber(text, 0, kRules);
  if (n.outcome != WholeNumberOutcome::Number) {
    std::fprintf(stderr, "PERVANEX_NICE=%s is not a nice value from 0 to %d; it runs at %d.\n",
                 text, kMaxNice, kDefaultNice);
    return kDefaultNice;
  }
  return static_cast<int>(n.value);
}

// Whether the mode makes plans, or starts the tests that do (a search): those open the
// device PERVANEX_DEVICE names. The version, the help, --compare and the search's
// reports never square.
bool ModeMakesPlans(const char* mode) {
  if (mode == nullptr) return true;
  for (const char* none : {"-v", "-V", "-h", "--help", "--version", "--compare", "--summary",
                           "--status", "--search-done"}) {
    if (std::strcmp(mode, none) == 0) return false;
  }
  return true;
}

void ReportEndOfInput() {
  std::fputs("\nNo answer on standard input.  Nothing tested.\n", stderr);
}

int RunInteractive(EngineChoice* engine) {
  PrintUsage();
  std::printf("  1. bench\n  2. test\n  3. test residue\n  4. check limits\n  5. normal\n");
  int32_t choice = 0;
  if (!ReadAnswer(&choice)) {
    ReportEndOfInput();
    return ExitOk;
  }
  switch (choice) {
    case 1: return RunBench(engine);
    case 2: return RunTestList(engine);
    case 3: return RunResidueTest(engine);
    case 4: return RunLimits(engine);
    default: break;
  }

  std::printf("N: ");
  int32_t nAnswer = 0;
  if (!ReadAnswer(&nAnswer)) {
    ReportEndOfInput();
    return ExitOk;
  }
  const uint32_t v = static_cast<uint32_t>(nAnswer);
  uint32_t m = 0;
  if (!RoundExponentAnswer(v, &m)) {
    std::fprintf(stderr, "Cannot test.  No power of 2 within 32 bits is at least N = %u.\n", v);
    return ExitOk;
  }

  std::printf("b: ");
  int32_t bAnswer = 0;
  if (!ReadAnswer(&bAnswer)) {
    ReportEndOfInput();
    return ExitOk;
  }
  // An odd answer becomes the even number below it.
  const int32_t b = static_cast<int32_t>(static_cast<uint32_t>(bAnswer) & ~1u);
  return ActOnOutcome(RunTest(b, m, nullptr, engine), false).value_or(ExitOk);
}

// The standard formatted scan's view of an unsigned number: optional white space,
// then decimal digits (no sign). false when no digit is there. *digits receives the
// digits as written; *value is valid only when they fit 32 bits (*fits).
bool ScanUnsigned(const std::string& text, size_t* pos, uint32_t* value, bool* fits,
                  std::string* digits) {
  constexpr WholeNumberRules kRules{.spaceBefore = true, .highest = UINT32_MAX};
  const WholeNumber n = ReadWholeNumber(text, *pos, kRules);
  if (n.outcome == WholeNumberOutcome::NoNumber) return false;
  *digits = text.substr(n.begin, n.end - n.begin);
  *fits = n.outcome == WholeNumberOutcome::Number;
  *value = static_cast<uint32_t>(n.value);
  *pos = n.end;
  return true;
}

bool ScanLiteral(const std::string& text, size_t* pos, const char* literal) {
  const size_t n = std::strlen(literal);
  if (text.compare(*pos, n, literal) != 0) return false;
  *pos += n;
  return true;
}

bool OnlySpaceFrom(const std::string& text, size_t pos) {
  for (; pos < text.size(); ++pos) {
    if (!std::isspace(static_cast<unsigned char>(text[pos]))) return false;
  }
  return true;
}

}  // namespace

int32_t ParseMenuInteger(const char* text) {
  constexpr WholeNumberRules kRules{.spaceBefore = true, .sign = true, .lowest = INT32_MIN,
                                    .highest = INT32_MAX, .range = RangeRule::Clamp};
  const WholeNumber n = ReadWholeNumber(text, 0, kRules);
  if (n.outcome != WholeNumberOutcome::Number) return 0;
  const int64_t v = static_cast<int64_t>(n.value);
  return static_cast<int32_t>(n.negative ? -v : v);
}

bool RoundExponentAnswer(uint32_t v, uint32_t* m) {
  // 2^31 is the largest power of two of 32 bits: nothing above it can be reached.
  if (v > (uint32_t{1} << 31)) return false;
  uint32_t r = 1;
  if (v > 1) {
    while (r < v) r *= 2;
  }
  *m = r < 16 ? 16 : r;
  return true;
}

CandidateExpression ReadCandidateExpression(const std::string& text) {
  // b^m+1 and nothing after it but white space: "2^32+10" is no form of 2^32+1.
  CandidateExpression e;
  size_t pos = 0;
  bool bFits = true;
  bool mFits = true;
  const bool form = ScanUnsigned(text, &pos, &e.b, &bFits, &e.bDigits) &&
                    ScanLiteral(text, &pos, "^") &&
                    ScanUnsigned(text, &pos, &e.m, &mFits, &e.mDigits) &&
                    ScanLiteral(text, &pos, "+1") && OnlySpaceFrom(text, pos);
  if (!form) {
    e.message = "\nExpression must be in b^m+1 form\n";
    return e;
  }
  if (!bFits || !mFits) {
    e.message = std::string("\nCannot test.  ") + (bFits ? "m" : "b") + " = " +
                (bFits ? e.mDigits : e.bDigits) + " does not fit in 32 bits.\n";
    return e;
  }
  e.read = true;
  return e;
}

int RunQuickExpression(int argc, char** argv, EngineChoice* choice) {
  if (argc < 3) {
    std::fputs("-q requires an expression\n", stderr);
    return ExitBadExpression;
  }
  const CandidateExpression e = ReadCandidateExpression(argv[2]);
  if (!e.read) {
    std::fputs(e.message.c_str(), stderr);
    return ExitBadExpression;
  }
  const uint32_t b = e.b;
  const uint32_t m = e.m;
  const std::string& bDigits = e.bDigits;
  // TestGfn takes b signed, so a b of 2^31 and above is refused here, shown as written,
  // by the test's own rules.
  if (b > INT32_MAX) {
    std::fputs(RefusalMessage(CheckCandidate(b, m), bDigits, m).c_str(), stderr);
    return ExitOk;
  }
  return ActOnOutcome(RunTest(static_cast<int32_t>(b), m, nullptr, choice), false)
      .value_or(ExitOk);
}

bool ConsoleInterruptHandler(int ctrlType) {
  if ((ctrlType != kCtrlInterruptEvent && ctrlType != kCtrlCloseEvent) ||
      testInProgress == 0) {
    return false;
  }
  stopRequested = 1;
  WriteSignalSafe(testInProgress == kWorkWithoutCheckpoint ? "\n\n^C caught.  Stopping.\n"
                                                           : "\n\n^C caught.  Writing checkpoint.\n");
  return true;
}

int PervanexMain(int argc, char** argv) {
  stopRequested = 0;
  testInProgress = 0;
  const std::time_t startSeconds = static_cast<std::time_t>(NowSeconds());
  std::tm startTime{};
  localtime_r(&startSeconds, &startTime);
  LowerPriority(NiceFromEnvironment());
  InstallInterruptHandler(ConsoleInterruptHandler);

  const int32_t rounding = SaveE02();
  StdioConsole console;
  EngineChoice choice = ChooseEngine(ChooseKernelSet(console), console);
  if (rounding != 0) {
    std::printf("SaveE02 returned %d\n\n", rounding);
    return ExitRoundingMode;
  }
  if (argc > 1 && std::strcmp(argv[1], "--devices") == 0) return RunDevicesCommand(choice);
  // The device, once, before any work: a request that cannot be served ends the run.
  if (ModeMakesPlans(argc > 1 ? argv[1] : nullptr)) {
    switch (ChooseDevice(console, &choice.device)) {
      case DeviceChoice::Cpu:
      case DeviceChoice::Opened: break;
      case DeviceChoice::Refused: return ExitBadSetting;
      case DeviceChoice::Failed: return ExitDeviceFailed;
    }
  }

  // A search's commands start tests of their own, each in its subfolder: no banner,
  // and the working folder stays unlocked.
  if (argc > 1 && IsSearchCommand(argv[1])) return RunSearchCommand(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--verify") == 0) return RunVerifyCommand(argc, argv, choice);
  if (argc > 1 && std::strcmp(argv[1], "--compare") == 0) return RunCompareCommand(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--check-result") == 0) {
    return RunCheckResultCommand(argc, argv, choice);
  }
  if (argc > 1 && std::strcmp(argv[1], "--append-result") == 0) {
    return RunAppendResultCommand(argc, argv, choice);
  }
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("Pervanex %s (%s)\n", kVersion, kBuildTag);
    return ExitOk;
  }
  PrintBanner();
  const char* mode = argc > 1 ? argv[1] : nullptr;
  if (mode != nullptr && (std::strcmp(mode, "-v") == 0 || std::strcmp(mode, "-V") == 0)) {
    return ExitOk;
  }
  if (mode != nullptr && (std::strcmp(mode, "-h") == 0 || std::strcmp(mode, "--help") == 0)) {
    PrintUsage();
    PrintSearchUsage(stdout);
    PrintHelpDetails();
    return ExitOk;
  }
  // One instance per folder, for the process's life: two would tear each other's
  // checkpoint. A folder we cannot write goes on unlocked: nothing lands there, as a
  // test there is refused before it starts.
  const FolderLock lock = LockFolder(kLockFile);
  if (lock.outcome != FolderLockOutcome::Taken &&
      lock.outcome != FolderLockOutcome::Unwritable) {
    char folder[4096];
    if (!CurrentFolder(folder, sizeof folder)) std::snprintf(folder, sizeof folder, ".");
    if (lock.outcome == FolderLockOutcome::Held) {
      std::fprintf(stderr, "Another Pervanex is working in '%s'.  Nothing done.\n", folder);
      return ExitInstanceRunning;
    }
    if (lock.outcome == FolderLockOutcome::NotRegular) {
      std::fprintf(stderr, "Cannot lock '%s': %s is not a regular file.  Nothing done.\n",
                   folder, kLockFile);
    } else {
      std::fprintf(stderr, "Cannot lock '%s': %s: %s.  Nothing done.\n", folder, kLockFile,
                   std::strerror(lock.error));
    }
    return ExitFileUnusable;
  }
  RemoveStaleTemporaries();
  std::printf("A program for finding large probable generalized Fermat primes.\n\n");

  if (mode == nullptr) {
    ChooseProof(&choice);
    return RunInteractive(&choice);
  }
  if (std::strcmp(mode, "-b") == 0) return RunBench(&choice);
  if (std::strcmp(mode, "-t") == 0) return RunTestList(&choice);
  if (std::strcmp(mode, "-r") == 0) return RunResidueTest(&choice);
  if (std::strcmp(mode, "-l") == 0) return RunLimits(&choice);
  // The verdicts of -q and of list files come with proofs.
  ChooseProof(&choice);
  if (std::strcmp(mode, "-q") == 0) return RunQuickExpression(argc, argv, &choice);
  if (std::strcmp(mode, "--prove") == 0) return RunProveCommand(argc, argv, &choice);
  return RunListFile(mode, startTime, &choice);
}
