// pervanex-boinc: the tests of a BOINC job, in the slot folder the client gives it.
// Logical files: "in", one candidate b^m+1 a line; "out", the records of the job's
// tests; "proof", the proof of its first candidate ("proof_<k>" of the k-th after it).
// The client's requests are served here, not by the library (direct_process_action off:
// the library would end the process on a quit with nothing saved since the last
// checkpoint, which the client allows once a minute by default): a quit, a lost client
// or an abort stops the test at its next step with a checkpoint saved; a suspension
// holds the main thread, and with it the engine's workers, which wait for its passes,
// until the resume. The checkpoints are saved when the client allows one. The console's
// lines go to stderr.txt (the client gives the application no standard output).
#include <boinc_api.h>
#include <error_numbers.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/workers.h"
#include "front/front.h"
#include "platform/platform.h"
#include "platform/console.h"
#include "prp/candidate.h"
#include "prp/engine_choice.h"
#include "prp/prp.h"
#include "prp/result_record.h"
#include "search/time_left.h"

namespace {

// The most of "in" read: a few candidates, never a whole disk.
constexpr size_t kMaxInputBytes = 1 << 20;

// Set when the last question of the saver entered the library's critical section
// (boinc_time_to_checkpoint answered yes), which the save's end leaves.
bool inCheckpoint = false;

// Ends the job as failed: the message in stderr.txt and the status to the client.
[[noreturn]] void Fail(int status, const std::string& message) {
  std::fprintf(stderr, "pervanex-boinc: %s\n", message.c_str());
  std::fflush(stderr);
  boinc_finish(status);
  std::_Exit(status);  // boinc_finish does not return
}

std::string Resolved(const char* logical) {
  std::string physical;
  if (boinc_resolve_filename_s(logical, physical) != 0) {
    Fail(ExitFileUnusable, std::string("Cannot resolve the file ") + logical + ".");
  }
  return physical;
}

// Whole bytes of a regular file, or false.
bool ReadWhole(const std::string& name, std::string* bytes) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (f == nullptr) return false;
  bytes->clear();
  char buffer[65536];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes->append(buffer, n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// The candidates of "in", one a line, blank lines skipped; a line -q refuses, or an
// input of none, fails the job.
std::vector<CandidateExpression> ReadCandidates(const std::string& name) {
  std::string text;
  if (!ReadWhole(name, &text)) {
    Fail(ExitFileUnusable, "Cannot read the input " + name + ": " + std::strerror(errno) + ".");
  }
  if (text.size() > kMaxInputBytes) Fail(ExitFileUnusable, "The input " + name + " is too long.");
  std::vector<CandidateExpression> candidates;
  size_t start = 0;
  for (size_t line = 1; start < text.size(); ++line) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string content = text.substr(start, end - start);
    start = end + 1;
    if (content.find_first_not_of(" \t\r") == std::string::npos) continue;
    CandidateExpression e = ReadCandidateExpression(content);
    if (!e.read) {
      std::string why = e.message;
      while (!why.empty() && (why.back() == '\n' || why.front() == '\n')) {
        why.erase(why.back() == '\n' ? why.size() - 1 : 0, 1);
      }
      Fail(ExitBadExpression,
           "Line " + std::to_string(line) + " of the input names no candidate: " + why);
    }
    const Refusal refusal = CheckCandidate(e.b, e.m);
    if (refusal != Refusal::None) {
      std::string message = RefusalMessage(refusal, e.bDigits, e.m);
      while (!message.empty() && message.back() == '\n') message.pop_back();
      Fail(ExitBadExpression, message);
    }
    candidates.push_back(e);
  }
  if (candidates.empty()) Fail(ExitBadExpression, "The input " + name + " names no candidate.");
  return candidates;
}

// Whether the slot's record file holds a final record of b^m+1: a test killed after its
// record is done, and not tested again.
bool Done(int32_t b, uint32_t m) {
  const RecordFile file = ReadRecordFile(kRecordFile);
  for (const ResultRecord& r : file.records) {
    if (r.b == b && r.m == m && IsFinalOutcome(r.outcome)) return true;
  }
  return false;
}

// Copies the bytes of from to the output to, replaced whole.
void CopyOutput(const std::string& from, const std::string& to, const char* what) {
  std::string bytes;
  if (!ReadWhole(from, &bytes)) {
    Fail(ExitFileUnusable, std::string("Cannot read the ") + what + " " + from + ": " +
                               std::strerror(errno) + ".");
  }
  const StatePiece piece{bytes.data(), bytes.size()};
  const FileWrite w = ReplaceStateFile(to.c_str(), &piece, 1);
  if (!w.written()) {
    Fail(ExitFileUnusable,
         std::string("Cannot write the ") + what + " " + to + ": " + std::strerror(w.error) + ".");
  }
}

// The main thread, held by kHoldSignal while the client keeps the job suspended.
pthread_t mainThread;
constexpr int kHoldSignal = SIGUSR2;
std::atomic<bool> holding{false};

// Waits, at whatever point of its work the main thread was, until the resume or a stop.
// Reads lock-free atomics and sleeps: async-signal-safe.
void HoldWhileSuspended(int) {
  const timespec tick{0, 10'000'000};
  while (holding.load() && stopRequested.load() == 0) nanosleep(&tick, nullptr);
}

// The library's timer thread, at its ticks (while the job is suspended, once a resume
// or a quit has come): the client's requests as the status it keeps of them.
void WatchClient() {
  if (boinc_status.quit_request || boinc_status.abort_request || boinc_status.no_heartbeat) {
    stopRequested = 1;
    holding = false;
  } else if (boinc_status.suspended) {
    if (!holding.exchange(true)) pthread_kill(mainThread, kHoldSignal);
  } else {
    holding = false;
  }
}

// The console of the job: both streams to stderr.txt, in their order.
class SlotConsole final : public Console {
 public:
  void Out(std::string_view text) override { Err(text); }
  void Flush() override { std::fflush(stderr); }
  void Err(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
};

// The failure of a test that gave no verdict, as its status and words.
[[noreturn]] void FailTest(const TestResult& r, const std::string& number) {
  switch (r.outcome) {
    case TestOutcome::Refused: Fail(ExitBadExpression, "Cannot test " + number + ".");
    case TestOutcome::GuardStop:
      Fail(ExitNoVerdict, number + ": the round-off error exceeded its limit; no verdict.");
    case TestOutcome::ImpossibleResult:
      Fail(ExitImpossibleResult, number + ": the test ended in 0, which no 2^k is; no verdict.");
    case TestOutcome::OutOfMemory: Fail(ExitNoVerdict, number + ": out of memory; no verdict.");
    case TestOutcome::AnotherBuildCheckpoint:
      Fail(ExitNoVerdict, number + ": the checkpoint is of another build; no verdict.");
    case TestOutcome::ResultFileUnusable:
    case TestOutcome::FolderUnusable:
      Fail(ExitFileUnusable, number + ": cannot write " +
                                 (r.unusableFile != nullptr ? r.unusableFile : "its files") +
                                 " in the slot folder.");
    case TestOutcome::CheckFailed:
      Fail(ExitCheckFailed, number + ": the error check failed three times; no verdict.");
    case TestOutcome::DeviceFailed:
      Fail(ExitDeviceFailed, number + ": the device failed; no verdict.");
    case TestOutcome::Verdict:
    case TestOutcome::Stopped: break;
  }
  Fail(ExitNoVerdict, number + ": no verdict.");
}

}  // namespace

int main() {
  BOINC_OPTIONS options;
  boinc_options_defaults(options);
  options.multi_thread = 1;  // the engine's workers
  options.direct_process_action = 0;
  if (const int rc = boinc_init_options(&options); rc != 0) {
    std::fprintf(stderr, "pervanex-boinc: boinc_init failed (%d).\n", rc);
    return ExitFileUnusable;
  }
  mainThread = pthread_self();
  struct sigaction hold {};
  hold.sa_handler = HoldWhileSuspended;
  hold.sa_flags = SA_RESTART;
  sigemptyset(&hold.sa_mask);
  sigaction(kHoldSignal, &hold, nullptr);
  stopRequested = 0;
  testInProgress = 0;
  if (const int32_t rounding = SaveE02(); rounding != 0) {
    Fail(ExitRoundingMode, "The SSE rounding mode is not round to nearest (" +
                               std::to_string(rounding) + ").");
  }
  SlotConsole console;
  EngineChoice choice = ChooseEngine(ChooseKernelSet(console), console);
  // A device named and not served fails the job before any test: never the CPU for it.
  switch (ChooseDevice(console, &choice.device)) {
    case DeviceChoice::Cpu:
    case DeviceChoice::Opened: break;
    case DeviceChoice::Refused: Fail(ExitBadSetting, "PERVANEX_DEVICE names no usable device.");
    case DeviceChoice::Failed: Fail(ExitDeviceFailed, "The device PERVANEX_DEVICE names does not open.");
  }
  ChooseProof(&choice);
  APP_INIT_DATA aid;
  boinc_get_init_data(aid);
  choice.threads = aid.ncpus >= 1 ? static_cast<uint32_t>(std::min<double>(
                                        std::floor(aid.ncpus), kMaxThreads))
                                  : 1;
  choice.pendingNotice.clear();
  choice.saveDue = [] {
    inCheckpoint = boinc_time_to_checkpoint() != 0;
    return inCheckpoint;
  };
  choice.saved = [](bool written) {
    // A save of the test's own (a stop, the end of the steps) enters the section the
    // library leaves at the completion.
    if (written && !inCheckpoint) boinc_begin_critical_section();
    if (written) boinc_checkpoint_completed();
    else if (inCheckpoint) boinc_end_critical_section();
    inCheckpoint = false;
  };
  boinc_register_timer_callback(WatchClient);

  const std::vector<CandidateExpression> candidates = ReadCandidates(Resolved("in"));
  const std::string out = Resolved("out");
  for (size_t k = 0; k < candidates.size(); ++k) {
    const int32_t b = static_cast<int32_t>(candidates[k].b);
    const uint32_t m = candidates[k].m;
    const std::string number = std::to_string(b) + "^" + std::to_string(m) + "+1";
    if (!Done(b, m)) {
      const double steps = static_cast<double>(CandidateSteps(b, m));
      const double share = 1.0 / static_cast<double>(candidates.size());
      const ProgressCallback progress = [&](const ProgressPoint& p) {
        if (p.kind == ProgressKind::SettingUp) return;
        // The log's line in stderr.txt too, which the project gets back.
        if (p.kind == ProgressKind::Resumed) {
          std::fprintf(stderr, "Resuming %s from its checkpoint after %.0f of %.0f steps.\n",
                       number.c_str(), steps - (p.step + 1.0), steps);
        }
        const double done = std::clamp(1.0 - p.step / steps, 0.0, 1.0);
        boinc_fraction_done((static_cast<double>(k) + done) * share);
      };
      const TestResult r = TestGfn(b, m, nullptr, &choice, console, progress);
      if (r.outcome == TestOutcome::Stopped) {
        if (boinc_status.abort_request) Fail(EXIT_ABORTED_BY_CLIENT, "Aborted by the client.");
        // The client's quit, or the client gone: the checkpoint is saved, and the next
        // start resumes it.
        std::fflush(stderr);
        return ExitOk;
      }
      if (r.outcome != TestOutcome::Verdict) FailTest(r, number);
    }
    const std::string proof = std::to_string(b) + "_" + std::to_string(m) + ".proof";
    if (choice.proof) {
      CopyOutput(proof, Resolved(k == 0 ? "proof" : ("proof_" + std::to_string(k)).c_str()),
                 "proof");
    }
  }
  CopyOutput(kRecordFile, out, "records");
  boinc_fraction_done(1.0);
  std::fflush(stderr);
  boinc_finish(ExitOk);
  return ExitOk;
}
