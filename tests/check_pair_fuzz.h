// Pairs of checkpoint and check file never give a wrong verdict, shared by the default
// and the slow runs. A pool of saves of 20000^1024+1 (14,630 steps in blocks of 64,
// periodic points 12288, 8192 and 4096) is made by tests stopped at every periodic
// point in turn, clean and with faults injected into the work array or the running
// product, and one run of 10000^1024+1 gives foreign check files. Each case puts a
// checkpoint of the pool and a check file (of the same save, another save or run, the
// other candidate, damaged, or none) in a fresh folder and resumes the test to its end
// in a forked child, without faults. The verdict must be GMP's; or the check file was
// missing or unusable, the run said from which step k the error check starts again,
// the record's checked_from_step is k and the verdict is GMP's continued from the
// checkpoint's own state. A crash, a signal, a sanitizer or leak report, a run without
// a verdict, or a path the resume does not document is a failure. PERVANEX_FUZZ_RUNS
// sets the number of random pairs, PERVANEX_FUZZ_SEED their seed.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/stdio_console.h"
#include "prp/check_file.h"
#include "prp/fault_injection.h"
#include "prp/product_check.h"
#include "prp/prp.h"
#include "prp/result_record.h"
#include "tests/support/checkpoint.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/library_call.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/text_console.h"
#include "tests/support/verdict.h"

namespace pair_fuzz {

struct Number {
  int32_t b;
  uint32_t m;
};
// m = 1024: at m = 512, 12000 steps or more need b above 2^23, past the round-off limit.
constexpr Number kMain{20000, 1024};
constexpr Number kOther{10000, 1024};
const std::string kExpr = CandidateText(kMain.b, kMain.m);
// The steps of kMain as the check cuts them (asserted against GMP and BlockLength).
constexpr uint32_t kTop = 14629;
constexpr uint32_t kL = 64;
constexpr uint32_t kK = 14656;
// Checks every L*L = 4096 steps from K: at 10560, 6464 and 2368, and at the end.
constexpr uint32_t kChecks[] = {10560, 6464, 2368};
// Stop at the Fresh point: the test saves the state of its first step, off the
// boundaries.
constexpr uint32_t kFirstStep = UINT32_MAX;

constexpr size_t kDigitBytes = 2 * size_t{kMain.m} * 4;  // u0 and d
constexpr size_t kCheckHeader = 120;  // version 3: with the chain's error figures
constexpr size_t kCheckBytes = kCheckHeader + kDigitBytes + 8;
constexpr size_t kWorkBytes = (kMain.m / 2 + 4) * 16;

// ---------------------------------------------------------------------------
// The pool

struct Segment {
  uint32_t stopAt;  // a periodic point, or kFirstStep
  const char* faults;
};
struct PlannedRun {
  const char* name;
  Number n;
  std::vector<Segment> segments;
  std::vector<uint32_t> faultySaves;  // the saves whose array holds a fault
};

// Where each fault lies against the saves (12288, 8192, 4096) and the checks (10560,
// 6464, 2368): before a save and after the check above it, the checkpoint keeps it and
// its check file vouches for V only; between a save and the next check, the check
// rolls it back before the next save.
inline std::vector<PlannedRun> PlannedRuns() {
  return {
      {"clean", kMain, {{12288, ""}, {8192, ""}, {4096, ""}}, {}},
      {"first step", kMain, {{kFirstStep, ""}}, {}},
      {"fault before the first save", kMain, {{12288, "x@13000"}, {8192, ""}, {4096, ""}},
       {12288}},
      {"faults between a save and the next check", kMain,
       {{12288, ""}, {8192, "x@12000"}, {4096, "x@7000"}}, {}},
      {"faults between a check and the next save", kMain,
       {{12288, ""}, {8192, "x@9000"}, {4096, "x@5000"}}, {8192, 4096}},
      {"faults in every segment", kMain,
       {{12288, "x@14000"}, {8192, "x@9500"}, {4096, "x@7000,x@4500"}}, {12288, 8192, 4096}},
      {"fault in the running product", kMain, {{12288, ""}, {8192, "d@9000"}, {4096, ""}}, {}},
      // A fault squared at least once leaves a square times a power of 2 (Jacobi symbol
      // 1); saved at the step it was injected, these have symbol -1 (asserted).
      {"faults at the saves' own steps", kMain, {{12288, "x@12288"}, {8192, ""}, {4096, "x@4096"}},
       {12288, 4096}},
      {"fault at the first step", kMain, {{kFirstStep, "x@14629"}}, {kTop}},
      {"other candidate", kOther, {{12288, ""}, {8192, ""}, {4096, ""}}, {}},
  };
}

// The fields of a check file's header that a resume reads.
struct CheckFields {
  uint32_t verified = 0, boundary = 0, state = 0;
};
inline CheckFields FieldsOf(const std::string& check) {
  return {Le32(check, 32), Le32(check, 36), Le32(check, 40)};
}

struct Save {
  std::string run;
  Number n;
  uint32_t step = 0;
  std::string checkpoint, check;
  CheckFields fields;
  // Judged by GMP from the stored array (kMain only).
  bool faulty = false;
  int jacobi = 0;
  std::string fromState;  // GMP's verdict continued from the stored state
};

struct Pool {
  std::vector<Save> saves;  // kMain's first, then kOther's
  size_t mainSaves = 0;
  std::string trueVerdict;

  size_t Find(const std::string& run, uint32_t step) const {
    for (size_t i = 0; i < saves.size(); ++i) {
      if (saves[i].run == run && saves[i].step == step) return i;
    }
    ADD_FAILURE() << "no save " << run << " at " << step;
    return 0;
  }
};

// ---------------------------------------------------------------------------
// The cases

enum class FileUse { Missing, Usable, Unusable };

struct Case {
  std::string what;
  int checkpoint = -1;  // a save of kMain; -1: none
  FileUse use = FileUse::Missing;
  std::string check;     // the bytes of "pervane.check"
  bool folder = false;   // "pervane.check" a directory instead
  CheckFields fields;    // of a usable file
  uint32_t saveSeconds = 0;
  int expected = -1;     // the Kind a named case must take; -1: any the rule allows
};

enum Kind { kResumed, kReplayed, kBackToV, kAfresh, kRestarted, kNoCheckpoint, kKinds };
constexpr const char* kKindNames[kKinds] = {
    "resumed with the check",         "replayed to a later state",
    "went back to V",                 "started afresh",
    "check restarted from the checkpoint", "no checkpoint: a fresh test",
};

using Rng = std::mt19937_64;
inline uint64_t Below(Rng& rng, uint64_t n) { return rng() % n; }

// The file's hash made whole again over its header and digits.
inline std::string Rehashed(std::string f) {
  const size_t header = f.size() - kDigitBytes - 8;
  const uint64_t sum = CheckFileHash(f.data(), header, f.data() + header, kDigitBytes);
  std::memcpy(f.data() + f.size() - 8, &sum, 8);
  return f;
}

// The same state in the first version's form: the header ends at 64, no checked-from
// step (read as the top step) and no error figures.
inline std::string AsVersion1(const std::string& f) {
  std::string v1 = f.substr(0, 64) + f.substr(kCheckHeader);
  PutLe(&v1, 8, 1, 4);
  return Rehashed(v1);
}

// Damage the loader gives away (the hash, the length, a field of another candidate or
// out of order): the file is unusable.
inline std::string Damage(const std::string& f, Rng& rng, std::string* what) {
  std::string s = f;
  switch (Below(rng, 5)) {
    case 0:
      for (uint64_t k = 1 + Below(rng, 8); k > 0; --k) {
        const uint64_t bit = Below(rng, 8 * s.size());
        s[bit / 8] = static_cast<char>(s[bit / 8] ^ (1 << (bit % 8)));
        *what += " bit " + std::to_string(bit);
      }
      return s;
    case 1:
      for (uint64_t k = 1 + Below(rng, 4); k > 0; --k) {
        const size_t at = Below(rng, s.size());
        s[at] = static_cast<char>(s[at] ^ static_cast<char>(1 + Below(rng, 255)));
        *what += " byte " + std::to_string(at);
      }
      return s;
    case 2: {
      // The header's end in every version, the numbers' ends, inside the hash.
      const size_t edges[] = {0,
                              1,
                              8,
                              63,
                              64,
                              71,
                              72,
                              119,
                              kCheckHeader,
                              kCheckHeader + kDigitBytes / 2,
                              kCheckHeader + kDigitBytes,
                              kCheckBytes - 8,
                              kCheckBytes - 1};
      const size_t n = Below(rng, 2) != 0 ? edges[Below(rng, std::size(edges))]
                                          : Below(rng, s.size());
      s.resize(n);
      *what += " cut to " + std::to_string(n);
      return s;
    }
    case 3: {
      const size_t n = 1 + Below(rng, 300);
      const bool zeros = Below(rng, 2) != 0;
      for (size_t i = 0; i < n; ++i) s.push_back(zeros ? '\0' : static_cast<char>(rng()));
      *what += " extended by " + std::to_string(n) + (zeros ? " zeros" : " random bytes");
      return s;
    }
    default: {
      // Fields the loader checks against the candidate and the states' order, with the
      // hash made whole again.
      const uint32_t m2 = kMain.m * 2;
      const struct {
        size_t at;
        uint32_t value;
        const char* name;
      } fields[] = {{8, 4, "version 4"},
                    {12, static_cast<uint32_t>(kMain.b + 2), "b + 2"},
                    {16, m2, "2m"},
                    {28, 2 * kL, "block length 2L"},
                    {32, Le32(s, 32) + 1, "V off the boundaries"},
                    {36, Le32(s, 32) + kL, "d's boundary above V"},
                    {40, 0, "state 0"},
                    {64, kTop + 1, "checked from above the top"}};
      const auto& f = fields[Below(rng, std::size(fields))];
      PutLe(&s, f.at, f.value, 4);
      *what += std::string(" rehashed, ") + f.name;
      return Rehashed(s);
    }
  }
}
inline std::string Damaged(const std::string& f, Rng& rng, std::string* what) {
  std::string s = Damage(f, rng, what);
  // Two flips of one bit undo each other.
  if (s == f) {
    s[0] = static_cast<char>(s[0] ^ 1);
    *what += " bit 0";
  }
  return s;
}

// A file still whole and of this candidate, naming another state or array, or with
// other counts, the hash made whole again.
inline std::string Forged(const std::string& f, Rng& rng, std::string* what) {
  std::string s = f;
  const CheckFields c = FieldsOf(f);
  switch (Below(rng, 3)) {
    case 0: {
      // Another state of the block that ends at d's boundary, at most one above the
      // checked-from step (the top).
      const uint32_t lo = c.boundary - kL + 1;
      const uint32_t hi = std::min(c.boundary, kTop + 1);
      uint32_t v = lo + static_cast<uint32_t>(Below(rng, hi - lo + 1));
      if (v == c.state) v = v == lo ? hi : lo;
      PutLe(&s, 40, v, 4);
      *what += " rehashed, state " + std::to_string(v);
      break;
    }
    case 1:
      PutLe(&s, 56, rng(), 8);
      *what += " rehashed, another array hash";
      break;
    default:
      PutLe(&s, 44 + 4 * Below(rng, 2), Below(rng, 1000), 4);
      *what += " rehashed, other counts";
  }
  return Rehashed(s);
}

inline Case MainFile(const Pool& pool, int checkpoint, size_t file, const std::string& what) {
  Case c;
  c.what = what;
  c.checkpoint = checkpoint;
  c.check = pool.saves[file].check;
  const bool foreign = file >= pool.mainSaves;
  c.use = foreign ? FileUse::Unusable : FileUse::Usable;
  if (!foreign) c.fields = pool.saves[file].fields;
  return c;
}

inline std::string SaveName(const Save& s) { return s.run + " @" + std::to_string(s.step); }

inline Case RandomCase(const Pool& pool, uint64_t seed) {
  Rng rng(seed);
  const size_t main = pool.mainSaves;
  const int ckpt = Below(rng, 25) == 0 ? -1 : static_cast<int>(Below(rng, main));
  const std::string head = "seed " + std::to_string(seed) + ": checkpoint " +
                           (ckpt < 0 ? std::string("none") : SaveName(pool.saves[ckpt])) +
                           ", check file ";
  // A save of the checkpoint's own run, or of any run of kMain.
  auto ownRun = [&] {
    std::vector<size_t> same;
    for (size_t i = 0; i < main; ++i) {
      if (ckpt >= 0 && pool.saves[i].run == pool.saves[ckpt].run) same.push_back(i);
    }
    return same.empty() ? Below(rng, main) : same[Below(rng, same.size())];
  };
  Case c;
  const uint64_t r = Below(rng, 100);
  if (r < 12) {
    c.what = head + "missing";
    c.checkpoint = ckpt;
  } else if (r < 52) {
    const size_t f = r < 32 ? ownRun() : Below(rng, main);
    c = MainFile(pool, ckpt, f, head + SaveName(pool.saves[f]));
  } else if (r < 60) {
    const size_t f = main + Below(rng, pool.saves.size() - main);
    c = MainFile(pool, ckpt, f, head + SaveName(pool.saves[f]));
  } else if (r < 64) {
    c.what = head + "a directory";
    c.checkpoint = ckpt;
    c.use = FileUse::Unusable;
    c.folder = true;
  } else if (r < 70) {
    const size_t f = Below(rng, main);
    c = MainFile(pool, ckpt, f, head + SaveName(pool.saves[f]) + " as version 1");
    c.check = AsVersion1(c.check);
  } else if (r < 78) {
    const size_t f = r < 74 ? ownRun() : Below(rng, main);
    c = MainFile(pool, ckpt, f, head + SaveName(pool.saves[f]));
    c.check = Forged(c.check, rng, &c.what);
    c.fields = FieldsOf(c.check);
  } else {
    const size_t f = Below(rng, 10) == 0 ? main + Below(rng, pool.saves.size() - main)
                                         : (Below(rng, 2) != 0 ? ownRun() : Below(rng, main));
    c = MainFile(pool, ckpt, f, head + SaveName(pool.saves[f]) + " damaged:");
    c.check = Damaged(c.check, rng, &c.what);
    c.use = FileUse::Unusable;
  }
  c.saveSeconds = Below(rng, 2) != 0 ? 0 : 60;
  c.what += c.saveSeconds == 0 ? ", a save at every point" : ", saves every 60 s";
  return c;
}

// Each path of the resume by a pair of its own, with the kind it must take.
inline std::vector<Case> NamedCases(const Pool& pool) {
  auto at = [&](const char* run, uint32_t step) { return pool.Find(run, step); };
  const int clean12288 = static_cast<int>(at("clean", 12288));
  const int clean8192 = static_cast<int>(at("clean", 8192));
  const int clean4096 = static_cast<int>(at("clean", 4096));
  const char* const faultAfterCheck = "faults between a check and the next save";
  const int faulty8192 = static_cast<int>(at(faultAfterCheck, 8192));
  std::vector<Case> list;
  auto add = [&](Case c, Kind expected) {
    c.expected = expected;
    list.push_back(std::move(c));
  };
  add(MainFile(pool, clean8192, clean8192, "its own check file"), kResumed);
  add(MainFile(pool, clean12288, clean8192, "the next save's check file: a kill between the two"),
      kReplayed);
  add(MainFile(pool, clean12288, clean4096, "the check file of two saves on"), kReplayed);
  add(MainFile(pool, clean4096, clean8192, "the previous save's check file"), kBackToV);
  add(MainFile(pool, clean8192, clean12288, "the previous save's check file, V not yet verified"),
      kAfresh);
  // Whatever its Jacobi symbol, the file's V (10560) is where it goes.
  add(MainFile(pool, faulty8192, clean8192, "a faulty checkpoint, the clean check file of its step"),
      kBackToV);
  add(MainFile(pool, clean12288, faulty8192,
               "the next check file of a run whose chain went wrong: the replay leads elsewhere"),
      kBackToV);
  add(MainFile(pool, faulty8192, faulty8192, "a faulty checkpoint with its own check file"),
      pool.saves[faulty8192].jacobi == 1 ? kResumed : kBackToV);
  add(MainFile(pool, clean8192, at("fault in the running product", 8192),
               "the check file whose running product is faulty"),
      kResumed);
  Case missing;
  missing.what = "no check file";
  missing.checkpoint = clean8192;
  add(missing, kRestarted);
  missing.what = "off the boundaries, no check file";
  missing.checkpoint = static_cast<int>(at("first step", kTop));
  add(missing, kRestarted);
  // A faulty state of either Jacobi symbol without its check file: the check starts
  // again from it (its own verdict), or the test afresh.
  for (int symbol : {1, -1}) {
    for (size_t i = 0; i < pool.mainSaves; ++i) {
      if (pool.saves[i].faulty && pool.saves[i].jacobi == symbol) {
        missing.what = "a faulty checkpoint of Jacobi symbol " + std::to_string(symbol) +
                       ", no check file";
        missing.checkpoint = static_cast<int>(i);
        add(missing, symbol == 1 ? kRestarted : kAfresh);
        break;
      }
    }
  }
  add(MainFile(pool, clean8192, at("other candidate", 8192), "the other candidate's check file"),
      kRestarted);
  Case flipped = MainFile(pool, clean4096, clean4096, "its own check file, one bit flipped");
  flipped.check[100] = static_cast<char>(flipped.check[100] ^ 4);
  flipped.use = FileUse::Unusable;
  add(flipped, kRestarted);
  Case v1 = MainFile(pool, clean4096, clean4096, "its own check file in the first version's form");
  v1.check = AsVersion1(v1.check);
  add(v1, kResumed);
  Case otherArray = MainFile(pool, clean8192, clean8192, "its own check file naming another array");
  PutLe(&otherArray.check, 56, Le32(otherArray.check, 56) ^ 1, 4);
  otherArray.check = Rehashed(otherArray.check);
  add(otherArray, kBackToV);
  Case none = MainFile(pool, -1, clean4096, "no checkpoint, the check file a kill at the verdict left");
  add(none, kNoCheckpoint);
  Case slow = MainFile(pool, clean12288, clean8192, "the next save's check file, saves every 60 s");
  slow.saveSeconds = 60;
  add(slow, kReplayed);
  return list;
}

// ---------------------------------------------------------------------------
// One case in a child, and its judgement

// The child's own account, written to a file of its folder: the outcome, the verdict,
// the step of the Resumed point (-1: none), whether a Fresh point came, and whether
// LeakSanitizer found anything.
constexpr char kAccountFile[] = "case.account";

inline int RunInChild(uint32_t saveSeconds, KernelSet kernels) {
  EngineChoice choice;
  choice.kernelSet = kernels;
  choice.saveSeconds = saveSeconds;
  int64_t resumedAt = -1;
  bool fresh = false;
  StdioConsole console;
  const TestResult r =
      TestGfn(kMain.b, kMain.m, nullptr, &choice, console, [&](const ProgressPoint& p) {
        if (p.kind == ProgressKind::Resumed) resumedAt = p.step;
        if (p.kind == ProgressKind::Fresh) fresh = true;
      });
  std::fflush(stdout);
  std::fflush(stderr);
  int leaks = 0;
#if defined(__SANITIZE_ADDRESS__)
  // The child ends by _exit, which skips the check at exit.
  leaks = __lsan_do_recoverable_leak_check();
#endif
  FILE* f = std::fopen(kAccountFile, "w");
  if (f == nullptr) return 3;
  std::fprintf(f, "%d %d %s %lld %d %d\n", static_cast<int>(r.outcome), r.probablePrime ? 1 : 0,
               r.residue[0] != '\0' ? r.residue : "-", static_cast<long long>(resumedAt),
               fresh ? 1 : 0, leaks);
  return std::fclose(f) == 0 ? 0 : 3;
}

struct Judged {
  int kind = -1;
  std::string detail;   // the tally's line
  std::string failure;  // empty when the rule holds
};

inline std::string Tail(const std::string& s, size_t n = 600) {
  return s.size() > n ? "..." + s.substr(s.size() - n) : s;
}

// The whole number between head and tail at their first meeting in text.
inline bool NumberBetween(const std::string& text, const std::string& head,
                          const std::string& tail, int64_t* value) {
  const size_t at = text.find(head);
  if (at == std::string::npos) return false;
  size_t end = at + head.size();
  int64_t v = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9' && v < (int64_t{1} << 40)) {
    v = 10 * v + (text[end++] - '0');
  }
  if (end == at + head.size() || text.compare(end, tail.size(), tail) != 0) return false;
  *value = v;
  return true;
}

inline Judged Judge(const Case& c, const Pool& pool, const RunResult& r, const std::string& dir) {
  Judged j;
  auto fail = [&](const std::string& why) {
    j.failure = why + "; stdout: " + Tail(r.out) + "; stderr: " + Tail(r.err);
    return j;
  };
  for (const char* report :
       {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"}) {
    if (Contains(r.out + r.err, report)) return fail("a sanitizer report");
  }
  if (r.status >= 128) return fail("killed by signal " + std::to_string(r.status - 128));
  if (r.status != 0) return fail("the child ended with status " + std::to_string(r.status));
  int outcome = -1, prime = 0, freshPoint = 0, leaks = 0;
  long long resumedAt = -2;
  char residue[32] = {};
  const std::string account = ReadFile(dir + "/" + kAccountFile);
  if (std::sscanf(account.c_str(), "%d %d %31s %lld %d %d", &outcome, &prime, residue, &resumedAt,
                  &freshPoint, &leaks) != 6) {
    return fail("no account of the run: '" + account + "'");
  }
  if (leaks != 0) return fail("LeakSanitizer found leaks");
  if (outcome != static_cast<int>(TestOutcome::Verdict)) {
    return fail("no verdict: outcome " + std::to_string(outcome));
  }
  const std::string verdict = prime != 0 ? "prime" : "RES=" + std::string(residue);
  const std::vector<std::string> printed = PrintedVerdicts(r.out, kExpr);
  if (printed != std::vector<std::string>{verdict}) {
    return fail("the printed verdicts are not the one returned, " + verdict);
  }
  if (FileExists(dir + "/" + kCheckpointFile) || FileExists(dir + "/" + kCheckFile)) {
    return fail("the checkpoint or the check file is left after the verdict");
  }
  const std::string log = ReadFile(dir + "/" + kLogFile);
  const std::string records = ReadFile(dir + "/" + kRecordFile);
  ResultRecord record;
  if (std::count(records.begin(), records.end(), '\n') != 1 ||
      ParseRecord(records, &record) != RecordParse::Parsed) {
    return fail("not one record: " + records);
  }

  const Save* ckpt = c.checkpoint >= 0 ? &pool.saves[c.checkpoint] : nullptr;
  const int64_t stored = ckpt != nullptr ? ckpt->step : -1;
  const std::string& err = r.err;
  // The line of a restart, in stdout, and the step it names.
  std::string said, restartLine;
  int64_t k = -1;
  for (const char* word : {"missing", "unusable"}) {
    const std::string head = std::string("The error check's file pervane.check of ") + kExpr +
                             " is " + word + ": the error check starts again from step ";
    const std::string tail = ": the steps before it are not checked.\n";
    int64_t step = -1;
    if (NumberBetween(r.out, head, tail, &step)) {
      said = word;
      k = step;
      restartLine = head + std::to_string(step) + tail;
    }
  }
  const bool restarted = !said.empty();
  const bool afresh = Contains(err, "No verified state of " + kExpr +
                                        " to go back to: the test starts afresh.");
  int64_t backTo = -1;
  const bool wentBack =
      NumberBetween(err, "Going back to the verified step ", " of " + kExpr + ".", &backTo);
  const bool jacobi = Contains(err, "Jacobi symbol is -1");
  const bool usable = c.use == FileUse::Usable;

  // The verdict first: GMP's; or, the check said to start again from step k for a
  // file missing or unusable, k one below the stored step, the record saying k and the
  // log the same line: GMP's continued from the checkpoint's state.
  const bool declared = restarted && c.use != FileUse::Usable && k + 1 == stored &&
                        record.checkedFromStep == k && Contains(log, restartLine);
  if (verdict != pool.trueVerdict && !(declared && verdict == ckpt->fromState)) {
    return fail("a wrong verdict " + verdict + " (GMP's " + pool.trueVerdict +
                (ckpt != nullptr ? ", from the checkpoint's state " + ckpt->fromState : "") +
                "), checked_from_step " + std::to_string(record.checkedFromStep) +
                (restarted ? ", the check said to start again from step " + std::to_string(k)
                           : ", no restart of the check said"));
  }
  if (record.checkedFromStep != (restarted ? k : int64_t{kTop})) {
    return fail("checked_from_step " + std::to_string(record.checkedFromStep) +
                (restarted ? ", the check said to start again from step " + std::to_string(k)
                           : ", no restart of the check said"));
  }

  // Then the path, against what the files allow.
  std::string reason;
  if (jacobi) reason = "Jacobi symbol -1";
  if (Contains(err, "belongs to step")) reason = "a check file of an earlier state";
  if (Contains(err, "does not lead to the state")) reason = "the replay leads elsewhere";
  if (Contains(err, "is not the array that was saved")) reason = "another array";
  if (restarted) reason = "the file " + said;

  if (ckpt == nullptr) {
    if (resumedAt != -1 || freshPoint == 0 || restarted || afresh || wentBack) {
      return fail("without a checkpoint, not a plain fresh test");
    }
    j.kind = kNoCheckpoint;
  } else if (restarted) {
    if (usable) return fail("the check restarted though the check file is usable");
    if (said != (c.use == FileUse::Missing ? "missing" : "unusable")) {
      return fail("the file was said to be " + said);
    }
    if (!declared || resumedAt != k) {
      return fail("restarted from step " + std::to_string(k) + ", resumed at " +
                  std::to_string(resumedAt) + ", stored " + std::to_string(stored) +
                  (Contains(log, restartLine) ? "" : ", not in the log"));
    }
    j.kind = kRestarted;
  } else if (afresh) {
    // With no V to go back to: a usable file whose V is the first boundary, or none.
    if (resumedAt != -1 || freshPoint == 0 || wentBack) return fail("afresh, yet resumed");
    if (!jacobi && !(usable && c.fields.verified > kTop + 1)) {
      return fail("afresh without a reason");
    }
    j.kind = kAfresh;
  } else if (wentBack) {
    if (!usable || backTo != c.fields.verified || resumedAt + 1 != backTo || reason.empty()) {
      return fail("back to " + std::to_string(backTo) + ", resumed at " +
                  std::to_string(resumedAt) + ", the file's V " +
                  std::to_string(c.fields.verified));
    }
    j.kind = kBackToV;
  } else if (!usable) {
    return fail("a missing or unusable check file, and neither a restart nor a fresh test");
  } else if (reason != "" || freshPoint != 0) {
    return fail("a message without its fallback");
  } else if (resumedAt + 1 == stored && c.fields.state == stored) {
    j.kind = kResumed;
  } else if (resumedAt + 1 == c.fields.state && c.fields.state < stored) {
    j.kind = kReplayed;
  } else {
    return fail("resumed at " + std::to_string(resumedAt) + " from a checkpoint of " +
                std::to_string(stored) + " and a file of state " + std::to_string(c.fields.state));
  }
  j.detail = kKindNames[j.kind];
  if (!reason.empty()) j.detail += " (" + reason + ")";
  if (ckpt != nullptr && ckpt->faulty) j.detail += ", a faulty checkpoint";
  if (Contains(r.out, "\nError check of " + kExpr + " failed at step")) {
    j.detail += ", then a check failed and rolled back";
  }
  if (verdict != pool.trueVerdict) j.detail += ": its state's verdict, not GMP's";
  return j;
}

// ---------------------------------------------------------------------------
// The fixture: the pool made in this process, the cases run in forked children

inline uint64_t EnvCount(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

inline void RemoveFolder(const std::string& dir) {
  for (const std::string& n : NamesIn(dir)) {
    const std::string path = dir + "/" + n;
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
  }
  rmdir(dir.c_str());
}

class CheckPairFuzz : public LibraryCallTest {
 protected:
  CheckPairFuzz() : LibraryCallTest("pair-pool") {}

  // TestGfn of n stopped at stopAt (a periodic point, or the first step), faults
  // injected.
  TestResult Stop(const Number& n, const char* faults, uint32_t stopAt) {
    choice_.faults = FaultPlan{};
    std::string why;
    if (*faults != '\0') {
      EXPECT_EQ(ParseFaultPlan(faults, &choice_.faults, &why), FaultPlanParse::Parsed) << why;
    }
    TextConsole console;
    const TestResult r = TestGfn(n.b, n.m, nullptr, &choice_, console, [&](const ProgressPoint& p) {
      if ((stopAt == kFirstStep && p.kind == ProgressKind::Fresh) ||
          (p.kind == ProgressKind::Periodic && p.step == stopAt)) {
        stopRequested = 1;
      }
    });
    stopRequested = 0;
    testInProgress = 0;
    choice_.faults = FaultPlan{};
    return r;
  }

  void MakePool() {
    GmpTest gmp(kMain.b, kMain.m);
    ASSERT_EQ(gmp.InitialStep(), kTop);
    ASSERT_EQ(ProductCheck::BlockLength(kTop + 1), kL);
    ASSERT_EQ((kTop + kL) / kL * kL, kK);
    std::string residue;
    pool_.trueVerdict = GmpPrp(kMain.b, kMain.m, &residue) ? "prime" : "RES=" + residue;
    std::vector<Save> other;
    for (const PlannedRun& run : PlannedRuns()) {
      std::remove(kCheckpointFile);
      std::remove(kCheckFile);
      for (const Segment& s : run.segments) {
        SCOPED_TRACE(std::string(run.name) + " to " + std::to_string(s.stopAt));
        ASSERT_EQ(Stop(run.n, s.faults, s.stopAt).outcome, TestOutcome::Stopped);
        Save save;
        save.run = run.name;
        save.n = run.n;
        save.checkpoint = ReadFile(kCheckpointFile);
        save.check = ReadFile(kCheckFile);
        save.step = Le32(save.checkpoint, 35);
        ASSERT_EQ(save.step, s.stopAt == kFirstStep ? kTop : s.stopAt);
        ASSERT_EQ(save.checkpoint.size(), kCheckpointFrameBytes + kWorkBytes);
        ASSERT_EQ(save.check.size(), kCheckBytes);
        save.fields = FieldsOf(save.check);
        ASSERT_EQ(save.fields.state, save.step);
        if (run.n.b != kMain.b) {
          other.push_back(std::move(save));
          continue;
        }
        // GMP's reading of the stored array: the state it names, and where it leads.
        const DecodedArray d = DecodeWorkArray(
            save.checkpoint.substr(kCheckpointArrayAt, kWorkBytes), kMain.b, kMain.m);
        ASSERT_TRUE(d.finite && d.integral && d.balanced);
        Mpz value, want;
        DigitsToMpz(value.v, d.digits, kMain.b);
        gmp.StateAt(save.step, want.v);
        save.faulty = mpz_cmp(value.v, want.v) != 0;
        const bool planned = std::find(run.faultySaves.begin(), run.faultySaves.end(),
                                       save.step) != run.faultySaves.end();
        EXPECT_EQ(save.faulty, planned) << "the fault is not where the plan puts it";
        save.jacobi = mpz_jacobi(value.v, gmp.Modulus());
        // GMP's state itself leads to GMP's verdict; a faulty one must lead elsewhere,
        // or a verdict from it could not be told wrong.
        save.fromState =
            save.faulty ? gmp.VerdictFromState(value.v, save.step) : pool_.trueVerdict;
        if (save.faulty) {
          EXPECT_NE(save.fromState, pool_.trueVerdict);
        }
        pool_.saves.push_back(std::move(save));
      }
    }
    pool_.mainSaves = pool_.saves.size();
    for (Save& s : other) pool_.saves.push_back(std::move(s));
    // The checks' places, on which the plan of faults rests: V at each save.
    EXPECT_EQ(pool_.saves[pool_.Find("clean", 12288)].fields.verified, kK);
    EXPECT_EQ(pool_.saves[pool_.Find("clean", 8192)].fields.verified, kChecks[0]);
    EXPECT_EQ(pool_.saves[pool_.Find("clean", 4096)].fields.verified, kChecks[1]);
    int symbols[3] = {0, 0, 0};
    for (size_t i = 0; i < pool_.mainSaves; ++i) {
      if (pool_.saves[i].faulty) ++symbols[pool_.saves[i].jacobi + 1];
    }
    // Faulty states of both symbols, so that both ways without a check file are met.
    EXPECT_GT(symbols[0], 0);
    EXPECT_GT(symbols[2], 0);
    std::remove(kCheckpointFile);
    std::remove(kCheckFile);
  }

  // Runs every case in a folder of its own, at most eight children at a time; a
  // failing case's folder is kept with its inputs.
  std::vector<Judged> RunAll(const std::vector<Case>& cases) {
    const size_t workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    const KernelSet kernels = choice_.kernelSet;
    struct Slot {
      size_t index;
      std::string dir;
      Running run;
    };
    std::map<pid_t, Slot> running;
    std::vector<Judged> judged(cases.size());
    size_t next = 0;
    while (next < cases.size() || !running.empty()) {
      while (running.size() < workers && next < cases.size()) {
        const Case& c = cases[next];
        const std::string dir = MakeScratchDir("pair");
        if (c.checkpoint >= 0) {
          WriteFile(dir + "/" + kCheckpointFile, pool_.saves[c.checkpoint].checkpoint);
        }
        if (c.folder) {
          mkdir((dir + "/" + kCheckFile).c_str(), 0700);
        } else if (c.use != FileUse::Missing) {
          WriteFile(dir + "/" + kCheckFile, c.check);
        }
        Launch how;
        how.dir = dir;
        how.alarmSeconds = 600;  // a hang guard only
        const uint32_t saveSeconds = c.saveSeconds;
        Running r = Start(how, [saveSeconds, kernels] { return RunInChild(saveSeconds, kernels); });
        if (r.pid < 0) {
          judged[next].failure = "cannot fork";
          ++next;
          continue;
        }
        running.emplace(r.pid, Slot{next, dir, r});
        ++next;
      }
      int ws = 0;
      const pid_t pid = waitpid(-1, &ws, 0);
      if (pid < 0) {
        if (errno == EINTR) continue;
        break;
      }
      const auto it = running.find(pid);
      if (it == running.end()) continue;
      Slot& slot = it->second;
      RecordEnd(&slot.run, ws);
      const RunResult result = Finish(&slot.run);
      const Case& c = cases[slot.index];
      Judged& j = judged[slot.index];
      j = Judge(c, pool_, result, slot.dir);
      if (j.failure.empty()) {
        RemoveFolder(slot.dir);
      } else {
        if (c.checkpoint >= 0) {
          WriteFile(slot.dir + "/input.ckpt", pool_.saves[c.checkpoint].checkpoint);
        }
        if (!c.folder && c.use != FileUse::Missing) WriteFile(slot.dir + "/input.check", c.check);
        j.failure += "\n  kept in " + slot.dir + "; again: cd " + slot.dir +
                     " && rm -rf pervane.* && cp input.ckpt pervane.ckpt && cp input.check "
                     "pervane.check && PERVANEX_SAVE_SECONDS=" +
                     std::to_string(c.saveSeconds) + " " + PERVANEX_BIN + " -q " + kExpr;
      }
      running.erase(it);
    }
    return judged;
  }

  // The named cases and runs random ones (PERVANEX_FUZZ_RUNS, default defaultRuns), with
  // the tally by kind; every kind must occur.
  void Fuzz(uint64_t defaultRuns) {
    ASSERT_NO_FATAL_FAILURE(MakePool());
    ASSERT_FALSE(HasFailure());
    std::vector<Case> cases = NamedCases(pool_);
    const size_t named = cases.size();
    const uint64_t runs = EnvCount("PERVANEX_FUZZ_RUNS", defaultRuns);
    const uint64_t seed = EnvCount("PERVANEX_FUZZ_SEED", 20270102);
    for (uint64_t i = 0; i < runs; ++i) cases.push_back(RandomCase(pool_, seed + i));

    const std::vector<Judged> judged = RunAll(cases);

    std::map<std::string, int> details;
    int kinds[kKinds] = {};
    int failures = 0;
    for (size_t i = 0; i < judged.size(); ++i) {
      const Judged& j = judged[i];
      const Case& c = cases[i];
      std::string failure = j.failure;
      if (failure.empty() && c.expected >= 0 && j.kind != c.expected) {
        failure = std::string("took the path '") + kKindNames[j.kind] + "', not '" +
                  kKindNames[c.expected] + "'";
      }
      if (!failure.empty()) {
        if (++failures <= 20) {
          ADD_FAILURE() << (i < named ? "named: " : "random ") << c.what << ": " << failure;
        }
        continue;
      }
      ++kinds[j.kind];
      ++details[j.detail];
    }
    std::printf("%zu pairs of checkpoint and check file of %s (%zu named, %llu random, seed "
                "%llu), %d failed:\n",
                judged.size(), kExpr.c_str(), named, static_cast<unsigned long long>(runs),
                static_cast<unsigned long long>(seed), failures);
    for (int k = 0; k < kKinds; ++k) std::printf("  %6d  %s\n", kinds[k], kKindNames[k]);
    std::printf("by detail:\n");
    for (const auto& [detail, count] : details) std::printf("  %6d  %s\n", count, detail.c_str());
    std::fflush(stdout);
    EXPECT_EQ(failures, 0);
    for (int k = 0; k < kKinds; ++k) EXPECT_GT(kinds[k], 0) << kKindNames[k];
  }

  Pool pool_;
};

}  // namespace pair_fuzz
