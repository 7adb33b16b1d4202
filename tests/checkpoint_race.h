// Kills and concurrent starts against the checkpoint of 1000000^1024+1 (20,408 steps,
// saved at steps 16384, 12288, 8192 and 4096), shared by the default and the slow
// runs. What may be on disk is judged by GMP: after a kill "pervane.ckpt" is absent
// only before the test's first save, and otherwise a whole checkpoint of the candidate
// whose array is exactly 2^(E >> step) mod b^m+1; every verdict is GMP's.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/checkpoint.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace race {

constexpr uint32_t kB = 1000000;
constexpr uint32_t kM = 1024;
const std::string kExpr = "1000000^1024+1";
constexpr size_t kWorkBytes = (kM / 2 + 4) * 16;  // one row of m/2 elements and four spare
constexpr uint32_t kInitialStep = 20408;
constexpr uint32_t kSaveEvery = 4096;

// GMP's side, computed once per process: the verdict and the stored states.
inline GmpTest& Gmp() {
  static GmpTest gmp(kB, kM);
  return gmp;
}

inline const std::string& TrueVerdict() {
  static const std::string verdict = [] {
    std::string residue;
    return GmpPrp(kB, kM, &residue) ? std::string("prime") : "RES=" + residue;
  }();
  return verdict;
}

// "pervane.ckpt" as found: missing, whole (this build and candidate, the exact length,
// a step of 1 ... the initial one) or anything else.
struct OnDisk {
  enum { Missing, Whole, Torn } kind = Missing;
  uint32_t step = 0;
  int64_t resumeStep = 0;  // where a resume starts (ResumeStep)
  size_t size = 0;
  std::string bytes;
};

inline OnDisk Look(const std::string& dir) {
  OnDisk d;
  // One open: a file removed between a look-up and a read is missing, not empty.
  const int fd = open((dir + "/pervane.ckpt").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return d;
  char block[65536];
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) d.bytes.append(block, n);
  close(fd);
  d.size = d.bytes.size();
  const std::string& s = d.bytes;
  d.step = WholeCheckpointStep(s, kB, kM, kWorkBytes, kInitialStep);
  d.kind = d.step == 0 ? OnDisk::Torn : OnDisk::Whole;
  d.resumeStep = d.kind == OnDisk::Whole ? ResumeStep(dir, kB, kM, kWorkBytes) : 0;
  return d;
}

// The stored array is the value of the test once its step was done.
inline bool HoldsTheRightState(const OnDisk& d) {
  const DecodedArray a = DecodeWorkArray(d.bytes.substr(kCheckpointArrayAt, kWorkBytes), kB, kM);
  if (!a.finite || !a.integral) return false;
  Mpz got;
  Mpz want;
  DigitsToMpz(got.v, a.digits, kB);
  Gmp().StateAt(d.step, want.v);
  return mpz_cmp(got.v, want.v) == 0;
}

inline std::string Describe(const OnDisk& d) {
  if (d.kind == OnDisk::Missing) return "missing";
  if (d.kind == OnDisk::Torn) return std::to_string(d.size) + " bytes, not a whole checkpoint";
  return "step " + std::to_string(d.step);
}

// Steps of the periodic progress lines (the fresh start's line of the initial step left
// out), in the order printed.
inline std::vector<int64_t> PeriodicSteps(const std::string& out) {
  std::vector<int64_t> steps;
  for (int64_t s : ProgressSteps(out)) {
    if (s % kSaveEvery == 0) steps.push_back(s);
  }
  return steps;
}

// Names in dir other than the standard streams the harness keeps there.
inline std::vector<std::string> FolderNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& n : NamesIn(dir)) {
    if (n.rfind(".spawn", 0) != 0 && n.rfind(".run", 0) != 0) names.push_back(n);
  }
  return names;
}

inline bool IsCheckpointTemporary(const std::string& name) {
  return name.rfind("pervane.ckpt.", 0) == 0;
}

// The verdicts of the candidate in "pervane.log", in order.
inline std::vector<std::string> LoggedVerdicts(const std::string& dir) {
  const std::string log = ReadFile(dir + "/pervane.log");
  std::vector<std::string> verdicts;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    for (const std::string& v : PrintedVerdicts("\r" + log.substr(at, end - at), kExpr)) {
      verdicts.push_back(v);
    }
    at = end + 1;
  }
  return verdicts;
}

// Faults by name, each with its first instance; the figures are printed, and every
// fault fails the test.
struct Faults {
  std::map<std::string, int> count;
  std::map<std::string, std::string> first;
  void Add(const std::string& what, const std::string& detail) {
    if (count[what]++ == 0) first[what] = detail;
  }
  void Report(const char* title, const std::map<std::string, int>& events) const {
    std::printf("%s\n", title);
    for (const auto& [what, n] : events) std::printf("  %6d  %s\n", n, what.c_str());
    for (const auto& [what, n] : count) std::printf("  %6d  FAULT %s\n", n, what.c_str());
    std::fflush(stdout);
    for (const auto& [what, n] : count) {
      ADD_FAILURE() << n << " x " << what << "; first: " << first.at(what);
    }
  }
};

inline int64_t MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

// Sleeps ms unless the run ends first.
inline void SleepOrEnd(Running* r, int ms) {
  const auto start = std::chrono::steady_clock::now();
  WaitUntil(r, [&] { return MsSince(start) >= ms; });
}

// The wall time of an uninterrupted test, whose verdict must be GMP's.
inline int CalibratedMs() {
  const auto start = std::chrono::steady_clock::now();
  const RunResult r = RunProgram(MakeScratchDir("race-calibrate"), {"-q", kExpr});
  const int ms = static_cast<int>(MsSince(start));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(PrintedVerdicts(r.out, kExpr), std::vector<std::string>{TrueVerdict()}) << r.out;
  return ms > 0 ? ms : 1;
}

// kills SIGKILLs of the test, restarted in one folder after each; a third of them at a
// random moment, a third at one with the checkpoint pause in force, a third a random
// moment into a save held open by that pause. A run that ends before its kill must end
// in GMP's verdict and take the checkpoint with it; the test then starts afresh.
inline void KillLoop(int kills, uint32_t seed) {
  const std::string verdict = TrueVerdict();
  const int fullMs = CalibratedMs();
  const std::string dir = MakeScratchDir("kill-loop");
  std::mt19937 rng(seed);
  Faults faults;
  std::map<std::string, int> events;
  OnDisk last;  // what the previous run left
  int killed = 0;
  int aimedAtSaves = 0;
  for (int attempt = 0; killed < kills && attempt < 20 * kills; ++attempt) {
    const int variant = killed % 3;
    const int pause = variant == 0 ? -1 : 5 + static_cast<int>(rng() % 26);
    const std::string at = "kill " + std::to_string(killed) + " (" +
                           (variant == 0   ? "anywhere"
                            : variant == 1 ? "anywhere, pause "
                                           : "inside a save, pause ") +
                           (variant == 0 ? "" : std::to_string(pause) + " ms") + ")";
    const size_t verdictsBefore = LoggedVerdicts(dir).size();
    Running run = StartProgram(dir, {"-q", kExpr}, pause);
    if (variant == 2) {
      // The save of a step follows its progress line; the pause holds it 2 x pause ms.
      WaitUntil(&run, [&] {
        const std::vector<int64_t> p = PeriodicSteps(OutputOf(run));
        return !p.empty() && (last.kind != OnDisk::Whole || p.back() < last.step);
      });
      SleepOrEnd(&run, static_cast<int>(rng() % (2 * pause)));
    } else {
      SleepOrEnd(&run, static_cast<int>(rng() % (fullMs + (pause > 0 ? 10 * pause : 0) + 1)));
    }
    Signal(&run, SIGKILL);
    const int status = WaitForEnd(&run);
    const std::string out = OutputOf(run);
    const std::vector<int64_t> periodic = PeriodicSteps(out);
    const bool resumed = Contains(out, "\rResuming " + kExpr + " from a checkpoint");
    const bool fresh = Contains(
        out, "\rTesting " + kExpr + "...  " + std::to_string(kInitialStep) + " steps to go ");
    if (last.kind == OnDisk::Whole && fresh) faults.Add("restart not resumed", at);
    if (last.kind != OnDisk::Whole && resumed) faults.Add("resumed without a checkpoint", at);
    if (last.kind == OnDisk::Whole && !periodic.empty() && last.resumeStep > kSaveEvery &&
        periodic.front() != last.resumeStep - kSaveEvery) {
      faults.Add("resumed elsewhere than the stored step",
                 at + ": first progress " + std::to_string(periodic.front()));
    }
    if (status != 128 + SIGKILL) {
      const std::vector<std::string> v = PrintedVerdicts(out, kExpr);
      ++events["runs that ended in a verdict before their kill"];
      if (status != 0 || v != std::vector<std::string>{verdict}) {
        faults.Add("run ended without GMP's verdict",
                   at + ": status " + std::to_string(status) + ", " + out + ErrorsOf(run));
      }
      last = Look(dir);
      if (last.kind != OnDisk::Missing) faults.Add("checkpoint left after the verdict", at);
      continue;
    }
    ++killed;
    if (variant == 2) ++aimedAtSaves;
    const OnDisk now = Look(dir);
    if (LoggedVerdicts(dir).size() != verdictsBefore) {
      // Killed on its way out, the verdict logged: the checkpoint is gone, or still
      // whole when the kill came before its removal.
      ++events["kills after the verdict was logged"];
      if (now.kind == OnDisk::Missing) {
        last = now;
        continue;
      }
    }
    // The last progress line is out and its save has not landed.
    if (!periodic.empty() &&
        ((now.kind == OnDisk::Whole && now.step == periodic.back() + kSaveEvery) ||
         (now.kind == OnDisk::Missing && periodic.size() == 1))) {
      ++events["kills inside a save"];
    }
    if (now.kind == OnDisk::Missing) {
      // Only the first save of a test, at most in progress, may be missing.
      if (last.kind == OnDisk::Whole || periodic.size() > 1) {
        faults.Add("checkpoint lost", at + " after " + Describe(last));
      } else {
        ++events["kills before the test's first save"];
      }
    } else if (now.kind == OnDisk::Torn) {
      faults.Add("checkpoint torn", at + ": " + Describe(now));
    } else {
      ++events["kills with a whole checkpoint"];
      if (now.step % kSaveEvery != 0) {
        faults.Add("step not a periodic one", at + ": " + Describe(now));
      }
      if (last.kind == OnDisk::Whole && now.step > last.step) {
        faults.Add("stored step rose", at + ": " + Describe(last) + " then " + Describe(now));
      }
      // The last progress line's step, or the one before while that step's save ran.
      if (!periodic.empty() && now.step != periodic.back() &&
          now.step != periodic.back() + kSaveEvery) {
        faults.Add(
            "stored step not the last saved one",
            at + ": " + Describe(now) + " after progress " + std::to_string(periodic.back()));
      }
      if (!HoldsTheRightState(now)) {
        faults.Add("wrong array in a whole checkpoint", at + ": " + Describe(now));
      }
    }
    last = now;
  }
  EXPECT_EQ(killed, kills) << "runs kept ending before their kill";
  if (aimedAtSaves >= 3) {
    EXPECT_GT(events["kills inside a save"], 0)
        << "no kill met a save: the harness did not reach the window it aims at";
  }

  const RunResult final = RunProgram(dir, {"-q", kExpr});
  EXPECT_EQ(final.status, 0);
  EXPECT_EQ(Contains(final.out, "\rResuming " + kExpr + " from a checkpoint"),
            last.kind == OnDisk::Whole);
  EXPECT_EQ(PrintedVerdicts(final.out, kExpr), std::vector<std::string>{verdict}) << final.out;
  for (const std::string& n : FolderNames(dir)) {
    EXPECT_TRUE(n == "pervane.log" || n == "pervane.lock" || n == "pervane.jsonl")
        << n << " left in the folder";
  }
  for (const std::string& v : LoggedVerdicts(dir)) {
    if (v != verdict) faults.Add("wrong verdict in the log", v);
  }
  faults.Report(("kill loop: " + std::to_string(killed) + " SIGKILLs of " + kExpr).c_str(), events);
}

// A whole checkpoint of a test in progress: a run stopped by SIGINT after its first save.
inline bool SeedCheckpoint(const std::string& dir) {
  std::remove((dir + "/pervane.ckpt").c_str());
  Running run = StartProgram(dir, {"-q", kExpr});
  WaitUntil(&run, [&] { return Look(dir).kind == OnDisk::Whole; });
  Signal(&run, SIGINT);
  WaitForEnd(&run);
  return Look(dir).kind == OnDisk::Whole;
}

inline std::string RealPath(const std::string& dir) {
  char buf[PATH_MAX];
  return realpath(dir.c_str(), buf) != nullptr ? std::string(buf) : dir;
}

// Ended, or working: a progress line is out, which comes after the lock is taken.
inline bool Decided(Running* r) {
  return !StillRunning(r) || !ProgressSteps(OutputOf(*r)).empty() ||
         Contains(OutputOf(*r), "\rResuming ");
}

// The instance has begun or resumed the test: it holds the folder.
inline bool AtWork(const std::string& out) {
  return Contains(out, "\rTesting ") || Contains(out, "\rResuming ");
}

// The lock refusal: status 7, a message naming the folder, and no test begun.
inline bool RefusedForTheFolder(const Running& r, const std::string& folder) {
  const std::string out = OutputOf(r);
  return r.status == 7 && Contains(ErrorsOf(r), folder) && !Contains(out, "\rTesting ") &&
         !Contains(out, "\rResuming ");
}

// pairs of instances started together (the second up to 30 ms later) in one folder that
// holds a checkpoint in progress, half of them with a checkpoint pause of 20 ms, stopped
// by SIGINT or SIGKILL once a save has landed. The folder is watched all along: the
// checkpoint is never torn, and never missing but after a verdict. One instance works;
// the other is refused with status 7 and a message naming the folder.
inline void PairLoop(int pairs, uint32_t seed) {
  const int fullMs = CalibratedMs();
  const std::string dir = MakeScratchDir("pairs");
  const std::string folder = RealPath(dir);
  std::mt19937 rng(seed);
  Faults faults;
  std::map<std::string, int> events;
  for (int p = 0; p < pairs; ++p) {
    const int pause = p % 2 == 0 ? -1 : 20;
    const int stop = p / 2 % 2 == 0 ? SIGINT : SIGKILL;
    const std::string at = "pair " + std::to_string(p) + " (" + (pause > 0 ? "pause 20 ms, " : "") +
                           (stop == SIGINT ? "SIGINT" : "SIGKILL") + ")";
    // At least two saves to go, so that the first instance outlives the second's start.
    const OnDisk found = Look(dir);
    if ((found.kind != OnDisk::Whole || found.step < 2 * kSaveEvery) && !SeedCheckpoint(dir)) {
      ADD_FAILURE() << at << ": no checkpoint to start from";
      return;
    }
    const uint32_t from = Look(dir).step;
    const size_t verdictsBefore = LoggedVerdicts(dir).size();
    // The second up to 30 ms after the first, so that their saves meet in every phase.
    const auto start = std::chrono::steady_clock::now();
    Running first = StartProgram(dir, {"-q", kExpr}, pause);
    SleepMs(static_cast<int>(rng() % 31));
    // A first one that has already ended (a test resumed near its end) leaves no pair.
    const bool together = StillRunning(&first);
    Running second = StartProgram(dir, {"-q", kExpr}, pause);
    const int settle = static_cast<int>(rng() % 40);
    int64_t landedAt = -1;
    bool torn = false;
    bool lost = false;
    // Seen at one look: the first still running and the second at work on the test. A
    // first that ends before the second takes the folder leaves it free, and a fast
    // engine makes that common when few steps are left.
    bool overlapped = false;
    // Watched between short pauses until both have ended or a save has landed.
    for (;;) {
      const OnDisk d = Look(dir);
      if (d.kind == OnDisk::Missing && LoggedVerdicts(dir).size() == verdictsBefore && !lost) {
        lost = true;
        faults.Add("checkpoint missing while the test runs", at);
      }
      if (d.kind == OnDisk::Torn && !torn) {
        torn = true;
        std::string names;
        for (const std::string& n : FolderNames(dir)) names += " " + n;
        faults.Add("torn checkpoint seen while running",
                   at + ": " + Describe(d) + " at " + std::to_string(MsSince(start)) +
                       " ms; instances " + (StillRunning(&first) ? "running" : "ended") + ", " +
                       (StillRunning(&second) ? "running" : "ended") + "; folder" + names);
      }
      if (d.kind == OnDisk::Whole && d.step < from && landedAt < 0) landedAt = MsSince(start);
      if (!overlapped && StillRunning(&first) && AtWork(OutputOf(second))) overlapped = true;
      // Neither is stopped before it has taken the lock or been refused.
      const bool decided = Decided(&first) && Decided(&second);
      if ((first.ended && second.ended) ||
          (decided && landedAt >= 0 && MsSince(start) >= landedAt + settle) ||
          MsSince(start) > 4 * fullMs + 200) {
        break;
      }
      const struct timespec shortPause = {0, 200000};
      nanosleep(&shortPause, nullptr);
    }
    Signal(&first, stop);
    Signal(&second, stop);
    WaitForEnd(&first);
    WaitForEnd(&second);

    const OnDisk end = Look(dir);
    const bool ended = LoggedVerdicts(dir).size() != verdictsBefore;
    if (end.kind == OnDisk::Missing && !ended) {
      faults.Add("checkpoint lost", at);
    } else if (end.kind == OnDisk::Torn) {
      faults.Add("checkpoint torn at the end", at + ": " + Describe(end));
    } else if (end.kind == OnDisk::Whole) {
      // After the verdict removed the checkpoint, an instance that takes the folder then
      // rightly begins the test anew.
      if (end.step > from && !ended) faults.Add("stored step rose", at);
      if (!HoldsTheRightState(end)) {
        faults.Add("wrong array in a whole checkpoint", at + ": " + Describe(end));
      }
    }
    const bool firstRefused = RefusedForTheFolder(first, folder);
    const bool secondRefused = RefusedForTheFolder(second, folder);
    for (const Running* r : {&first, &second}) {
      for (const std::string& v : PrintedVerdicts(OutputOf(*r), kExpr)) {
        if (v != TrueVerdict()) faults.Add("wrong verdict", at + ": " + v);
      }
      // A working instance ends by its verdict, the stop or the kill.
      if (!RefusedForTheFolder(*r, folder) && r->status != 0 && r->status != 128 + stop) {
        faults.Add("instance ended with an unexpected status",
                   at + ": " + std::to_string(r->status) + ", " + ErrorsOf(*r));
      }
    }
    if (!together) {
      ++events["pairs whose first instance ended before the second began"];
    } else if (firstRefused != secondRefused) {
      ++events["pairs with one instance refused for the folder"];
    } else if (!firstRefused && !overlapped) {
      ++events["pairs whose first instance ended before the second took the folder"];
    } else if (!firstRefused) {
      faults.Add(
          "both instances worked in one folder",
          at + ": statuses " + std::to_string(first.status) + ", " + std::to_string(second.status));
    } else {
      faults.Add("both instances refused", at + ": " + ErrorsOf(first));
    }
    if (ended) ++events["pairs in which the test ended"];
  }
  for (const std::string& v : LoggedVerdicts(dir)) {
    if (v != TrueVerdict()) faults.Add("wrong verdict in the log", v);
  }
  faults.Report(("concurrent starts: " + std::to_string(pairs) + " pairs on " + kExpr).c_str(),
                events);
}

// The folder's files, name and bytes; checkpoint temporaries by name only, since the
// instance that owns one may go on writing it.
inline std::map<std::string, std::string> FolderContents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& n : FolderNames(dir)) {
    files[n] = IsCheckpointTemporary(n) ? "" : ReadFile(dir + "/" + n);
  }
  return files;
}

inline std::string ChangedNames(const std::map<std::string, std::string>& before,
                                const std::map<std::string, std::string>& after) {
  std::string s;
  for (const auto& [n, bytes] : before) {
    const auto it = after.find(n);
    if (it == after.end()) {
      s += " removed " + n;
    } else if (it->second != bytes) {
      s += " changed " + n;
    }
  }
  for (const auto& [n, bytes] : after) {
    if (before.count(n) == 0) s += " made " + n;
  }
  return s;
}

}  // namespace race
