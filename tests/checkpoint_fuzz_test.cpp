// Damaged checkpoints never give a wrong verdict. A checkpoint of 1000000^256+1 saved by
// the program at step 4096 (of 5101) is damaged in many ways and the program resumed on
// each copy in a folder of its own. Every verdict must be GMP's 2^(b^m) mod b^m+1, or,
// where the file holds a state a loader cannot tell from a genuine one (this build and
// candidate, a step of 1 ... 5101, digits integral and balanced and not all zero), GMP's
// verdict from that state; a run without a verdict must say why; no run may die by a
// signal, end with an undocumented status or draw a sanitizer report.
// PERVANEX_FUZZ_RUNS sets the number of random mutations (default 300), PERVANEX_FUZZ_SEED
// their seed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/checkpoint.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

constexpr uint32_t kB = 1000000;
constexpr uint32_t kM = 256;
const std::string kExpr = "1000000^256+1";
constexpr uint32_t kElements = kM / 2;               // one row of m/2 elements
constexpr size_t kWorkBytes = (kElements + 4) * 16;  // and four spare ones
constexpr size_t kArrayAt = kCheckpointArrayAt;
constexpr size_t kElapsedAt = kArrayAt + kWorkBytes;
constexpr size_t kFileBytes = kElapsedAt + 8;
constexpr const char* kTag = kCheckpointTag;

// Offset of the double in lane 0 (upper digit) or 1 (lower digit) of element n.
size_t Slot(uint32_t n, int lane) { return kArrayAt + 16 * size_t{n} + 8 * lane; }

double GetDouble(const std::string& s, size_t at) {
  double v;
  std::memcpy(&v, s.data() + at, 8);
  return v;
}

void PutDouble(std::string* s, size_t at, double v) { std::memcpy(s->data() + at, &v, 8); }

// The array holding the balanced digits given, weighted as a normalisation leaves them.
void Encode(std::string* s, const std::vector<int64_t>& digits) {
  const long double pi = 3.14159265358979323846264338327950288L;
  for (uint32_t n = 0; n < kElements; ++n) {
    const long double t = pi * n / kM;
    const long double sn = sinl(t), c = cosl(t);
    const long double up = static_cast<long double>(digits[n + kElements]);
    const long double low = static_cast<long double>(digits[n]);
    PutDouble(s, Slot(n, 0), static_cast<double>(c * up + sn * low));
    PutDouble(s, Slot(n, 1), static_cast<double>(c * low - sn * up));
  }
}

// ---------------------------------------------------------------------------
// Mutations

struct Mutation {
  std::string what;
  std::string bytes;
};

using Rng = std::mt19937_64;

uint64_t Below(Rng& rng, uint64_t n) { return rng() % n; }

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

std::string Num(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

double FromBits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// Values no normalisation leaves, and the edges of the double format.
const double kSpecials[] = {
    std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN(),
    FromBits(0x7ff0000000000001ULL),  // signalling NaN
    HUGE_VAL,
    -HUGE_VAL,
    1e300,
    -1e300,
    DBL_MAX,
    -0.0,
    0.0,
    std::numeric_limits<double>::denorm_min(),
    DBL_MIN / 2,
    -DBL_MIN / 3,
    DBL_MIN,
};

// A random slot of the array, the spare elements included.
size_t RandomSlot(Rng& rng) {
  return Slot(static_cast<uint32_t>(Below(rng, kElements + 4)), static_cast<int>(Below(rng, 2)));
}

void FlipBits(std::string* s, Rng& rng, std::string* what) {
  for (uint64_t k = 1 + Below(rng, 8); k > 0; --k) {
    const uint64_t bit = Below(rng, 8 * s->size());
    (*s)[bit / 8] = static_cast<char>((*s)[bit / 8] ^ (1 << (bit % 8)));
    *what += " bit " + std::to_string(bit);
  }
}

void WriteBytes(std::string* s, Rng& rng, std::string* what) {
  for (uint64_t k = 1 + Below(rng, 4); k > 0; --k) {
    const size_t at = Below(rng, s->size());
    const char v = static_cast<char>(rng());
    (*s)[at] = v;
    *what += " [" + std::to_string(at) + "]=" + Hex(static_cast<unsigned char>(v));
  }
}

void SpecialDouble(std::string* s, Rng& rng, std::string* what) {
  const size_t at = RandomSlot(rng);
  const double v = kSpecials[Below(rng, std::size(kSpecials))];
  PutDouble(s, at, v);
  *what += " " + Num(v) + " at " + std::to_string(at);
}

void RandomDouble(std::string* s, Rng& rng, std::string* what) {
  const size_t at = RandomSlot(rng);
  const double v = Below(rng, 2) != 0
                       ? FromBits(rng())
                       : (static_cast<double>(rng() >> 11) * 0x1p-53 * 2.0 - 1.0) * kB;
  PutDouble(s, at, v);
  *what += " " + Num(v) + " at " + std::to_string(at);
}

void Perturb(std::string* s, Rng& rng, std::string* what) {
  const size_t at = RandomSlot(rng);
  double v = GetDouble(*s, at);
  const double sign = Below(rng, 2) != 0 ? 1.0 : -1.0;
  const double relative[] = {1e-15, 1e-12, 1e-9, 1e-6, 1e-3};
  const double absolute[] = {1e-9, 1e-6, 1e-3, 0.01, 0.25, 0.5, 1.0, kB / 2.0};
  switch (Below(rng, 3)) {
    case 0:
      for (uint64_t k = 1 + Below(rng, 4); k > 0; --k) v = std::nextafter(v, sign * HUGE_VAL);
      break;
    case 1:
      v *= 1.0 + sign * relative[Below(rng, std::size(relative))];
      break;
    default:
      v += sign * absolute[Below(rng, std::size(absolute))];
  }
  PutDouble(s, at, v);
  *what += " " + Num(v) + " at " + std::to_string(at);
}

void IntegerDouble(std::string* s, Rng& rng, std::string* what) {
  const size_t at = Below(rng, 2) != 0 ? Slot(0, static_cast<int>(Below(rng, 2))) : RandomSlot(rng);
  const double h = kB / 2.0;
  const double values[] = {0.0,   1.0,      -1.0,       h,      -h,    h + 1,
                           h + 2, -(h + 2), double{kB}, 0x1p31, 0x1p53};
  const double v = Below(rng, 2) != 0
                       ? values[Below(rng, std::size(values))]
                       : static_cast<double>(static_cast<int64_t>(Below(rng, kB + 1)) - kB / 2);
  PutDouble(s, at, v);
  *what += " " + Num(v) + " at " + std::to_string(at);
}

// Digits changed and weighted back: states that look like ones a test can reach, and a
// few with one digit beyond the balanced range.
void ForgeDigits(std::string* s, Rng& rng, std::string* what) {
  std::vector<int64_t> digits = DecodeWorkArray(s->substr(kArrayAt, kWorkBytes), kB, kM).digits;
  const int64_t h = kB / 2;
  const uint64_t count = Below(rng, 4) == 0 ? kM : 1 + Below(rng, 8);
  for (uint64_t k = 0; k < count; ++k) {
    const size_t i = count == kM ? k : Below(rng, kM);
    digits[i] = static_cast<int64_t>(Below(rng, kB + 1)) - h;
  }
  if (Below(rng, 4) == 0) {
    const int64_t beyond[] = {h + 1, -(h + 1), h + 2, kB, -3 * h, int64_t{1} << 40};
    digits[Below(rng, kM)] = beyond[Below(rng, std::size(beyond))];
    *what += " with one beyond b/2";
  }
  Encode(s, digits);
  *what += " " + std::to_string(count) + " digits";
}

void Truncate(std::string* s, Rng& rng, std::string* what) {
  // Inside each field, and at the ends of the header, the array, its spare elements
  // and the elapsed field.
  const size_t edges[] = {0,  1,  3,  4,  7,  8,  26, 27, 35, 38, 39, 40, 47,
                          kArrayAt + 16 * kElements, kElapsedAt, kElapsedAt + 4, kFileBytes - 1};
  const size_t n = Below(rng, 2) != 0 ? edges[Below(rng, std::size(edges))] : Below(rng, s->size());
  s->resize(std::min(n, s->size()));
  *what += " to " + std::to_string(s->size());
}

void Extend(std::string* s, Rng& rng, std::string* what) {
  const size_t n = 1 + Below(rng, 300);
  const bool zeros = Below(rng, 2) != 0;
  for (size_t i = 0; i < n; ++i) s->push_back(zeros ? '\0' : static_cast<char>(rng()));
  *what += " by " + std::to_string(n) + (zeros ? " zeros" : " random bytes");
}

void ChangeStep(std::string* s, Rng& rng, std::string* what) {
  const uint32_t steps[] = {0, 1, 2, 3, 4095, 4097, 5000, 5100, 5101, 5102, 0x7FFFFFFF, 0xFFFFFFFF};
  const uint32_t v = Below(rng, 2) != 0 ? steps[Below(rng, std::size(steps))]
                                        : static_cast<uint32_t>(1 + Below(rng, 5101));
  PutLe(s, 35, v, 4);
  *what += " " + std::to_string(v);
}

void ChangeHeader(std::string* s, Rng& rng, std::string* what) {
  switch (Below(rng, 5)) {
    case 0: {
      const uint32_t v[] = {220, 222, 0, 0xFFFFFFFF, static_cast<uint32_t>(rng())};
      PutLe(s, 0, v[Below(rng, 5)], 4);
      *what += " version " + std::to_string(GetLe(*s, 0, 4));
      break;
    }
    case 1: {
      const uint32_t v[] = {18, 20, 0, 0xFFFFFFFF, static_cast<uint32_t>(rng())};
      PutLe(s, 4, v[Below(rng, 5)], 4);
      *what += " tag length " + std::to_string(GetLe(*s, 4, 4));
      break;
    }
    case 2: {
      const size_t at = 8 + Below(rng, 19);
      (*s)[at] = static_cast<char>(rng());
      *what += " tag byte " + std::to_string(at);
      break;
    }
    case 3: {
      const uint32_t v[] = {999998, 1000002, static_cast<uint32_t>(-1000000),
                            0,      1000001, static_cast<uint32_t>(rng())};
      PutLe(s, 27, v[Below(rng, 6)], 4);
      *what += " b " + std::to_string(static_cast<int32_t>(GetLe(*s, 27, 4)));
      break;
    }
    default: {
      const uint32_t v[] = {128, 512, 255, 0, static_cast<uint32_t>(rng())};
      PutLe(s, 31, v[Below(rng, 5)], 4);
      *what += " m " + std::to_string(GetLe(*s, 31, 4));
    }
  }
}

void ChangeElapsed(std::string* s, Rng& rng, std::string* what) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t v[] = {-1,   0, kMin, kMax, int64_t{1} << 40, -(int64_t{1} << 40),
                       static_cast<int64_t>(rng())};
  const int64_t e = v[Below(rng, std::size(v))];
  PutLe(s, kElapsedAt, static_cast<uint64_t>(e), 8);
  *what += " " + std::to_string(e);
}

struct Kind {
  const char* name;
  void (*apply)(std::string*, Rng&, std::string*);
};
// Shape-preserving kinds first: several of them are combined on one file.
const Kind kKinds[] = {
    {"bit flips", FlipBits},           {"byte writes", WriteBytes},
    {"special double", SpecialDouble}, {"random double", RandomDouble},
    {"perturbed double", Perturb},     {"integer double", IntegerDouble},
    {"forged digits", ForgeDigits},    {"step", ChangeStep},
    {"header field", ChangeHeader},    {"elapsed", ChangeElapsed},
    {"truncated", Truncate},           {"extended", Extend},
};
constexpr size_t kShapePreserving = 10;

Mutation RandomMutation(const std::string& genuine, uint64_t seed) {
  Rng rng(seed);
  Mutation mu{"", genuine};
  // One kind mostly; sometimes two or three shape-preserving ones together.
  const uint64_t count = Below(rng, 5) == 0 ? 2 + Below(rng, 2) : 1;
  for (uint64_t k = 0; k < count; ++k) {
    const Kind& kind = kKinds[Below(rng, count == 1 ? std::size(kKinds) : kShapePreserving)];
    mu.what += (k == 0 ? "" : "; ") + std::string(kind.name);
    kind.apply(&mu.bytes, rng, &mu.what);
  }
  return mu;
}

// Named mutations: each a fault seen or feared, kept whatever the random draw.
std::vector<Mutation> FixedMutations(const std::string& genuine) {
  std::vector<Mutation> list;
  auto add = [&](const char* what, const std::function<void(std::string*)>& change) {
    Mutation mu{what, genuine};
    change(&mu.bytes);
    list.push_back(mu);
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  add("genuine, unchanged", [](std::string*) {});
  add("NaN at offset 47 (digit a_0)", [&](std::string* s) { PutDouble(s, 47, nan); });
  add("+Inf at offset 39 (digit a_M)", [](std::string* s) { PutDouble(s, 39, HUGE_VAL); });
  add("NaN in element 77, both lanes", [&](std::string* s) {
    PutDouble(s, Slot(77, 0), nan);
    PutDouble(s, Slot(77, 1), nan);
  });
  add("1e300 in element 1", [](std::string* s) { PutDouble(s, Slot(1, 0), 1e300); });
  add("array all zero",
      [](std::string* s) { std::fill(s->begin() + kArrayAt, s->begin() + kElapsedAt, '\0'); });
  add("the number 1: element 0 = (0, 1), zeros elsewhere", [](std::string* s) {
    std::fill(s->begin() + kArrayAt, s->begin() + kElapsedAt, '\0');
    PutDouble(s, Slot(0, 1), 1.0);
  });
  add("the number -1: element 0 = (0, -1)", [](std::string* s) {
    std::fill(s->begin() + kArrayAt, s->begin() + kElapsedAt, '\0');
    PutDouble(s, Slot(0, 1), -1.0);
  });
  add("every digit b/2", [](std::string* s) { Encode(s, std::vector<int64_t>(kM, kB / 2)); });
  add("spare elements NaN", [&](std::string* s) {
    for (uint32_t n = kElements; n < kElements + 4; ++n) {
      PutDouble(s, Slot(n, 0), nan);
      PutDouble(s, Slot(n, 1), nan);
    }
  });
  add("digit a_0 off by 0.25",
      [](std::string* s) { PutDouble(s, Slot(0, 1), GetDouble(*s, Slot(0, 1)) + 0.25); });
  add("step 1", [](std::string* s) { PutLe(s, 35, 1, 4); });
  add("step 5101, the initial step", [](std::string* s) { PutLe(s, 35, 5101, 4); });
  add("step 0", [](std::string* s) { PutLe(s, 35, 0, 4); });
  add("step 5102", [](std::string* s) { PutLe(s, 35, 5102, 4); });
  add("header only, 39 bytes", [](std::string* s) { s->resize(39); });
  add("one byte short", [](std::string* s) { s->pop_back(); });
  add("one byte over", [](std::string* s) { s->push_back('\x5a'); });
  add("another build's tag", [](std::string* s) { (*s)[26] = '2'; });
  add("elapsed INT64_MIN", [](std::string* s) {
    PutLe(s, kElapsedAt, static_cast<uint64_t>(std::numeric_limits<int64_t>::min()), 8);
  });
  return list;
}

// ---------------------------------------------------------------------------
// What a file allows

enum class State { NotResumable, Unchanged, Forged, Implausible };

struct Allowance {
  State state = State::NotResumable;
  std::vector<std::string> verdicts;  // the true one first
};

struct Reference {
  GmpTest gmp{kB, kM};
  std::string trueVerdict;
  Mpz genuineValue;
  uint32_t genuineStep = 0;
};

// From the bytes alone: a resumable file has this build's header and candidate, a step
// of 1 ... the initial step and the whole length. Its state may also end in GMP's verdict
// from the state when every digit lies within 0.45 of an integer and within 2b, so
// that an arithmetic of doubles can carry it (whether the loader takes such digits or
// refuses them is its choice); "forged" are the states it cannot tell from genuine ones.
Allowance Allow(const std::string& bytes, const Reference& ref) {
  Allowance a;
  a.verdicts.push_back(ref.trueVerdict);
  if (bytes.size() < kFileBytes || GetLe(bytes, 0, 4) != 221 || GetLe(bytes, 4, 4) != 19 ||
      bytes.compare(8, 19, kTag) != 0 || GetLe(bytes, 27, 4) != kB || GetLe(bytes, 31, 4) != kM) {
    return a;
  }
  const uint32_t step = static_cast<uint32_t>(GetLe(bytes, 35, 4));
  if (step < 1 || step > ref.gmp.InitialStep()) return a;
  a.state = State::Implausible;
  const DecodedArray d = DecodeWorkArray(bytes.substr(kArrayAt, kWorkBytes), kB, kM);
  bool carried = d.finite && d.worstDistance <= 0.45;
  for (uint32_t n = 0; n < kElements; ++n) {
    for (int lane = 0; lane < 2; ++lane) {
      // |z| <= |a_up| + |a_low|: beyond 4b some digit is beyond 2b.
      carried = carried && std::fabs(GetDouble(bytes, Slot(n, lane))) <= 4.0 * kB;
    }
  }
  for (int64_t digit : d.digits) carried = carried && std::llabs(digit) <= 2 * int64_t{kB};
  if (!carried) return a;
  Mpz x;
  DigitsToMpz(x.v, d.digits, kB);
  if (mpz_sgn(x.v) == 0) return a;  // zero is no power of 2
  if (d.integral && mpz_cmp(x.v, ref.genuineValue.v) == 0 && step == ref.genuineStep) {
    a.state = State::Unchanged;
    return a;
  }
  if (d.integral && d.balanced) a.state = State::Forged;
  const std::string fromState = ref.gmp.VerdictFromState(x.v, step);
  if (fromState != ref.trueVerdict) a.verdicts.push_back(fromState);
  return a;
}

// ---------------------------------------------------------------------------
// One run and its judgement

struct Judged {
  std::string outcome;  // the tally it counts in
  std::string failure;  // empty when the rule holds
};

std::string Quoted(const std::vector<std::string>& list) {
  std::string s;
  for (const auto& v : list) s += (s.empty() ? "" : ", ") + v;
  return "{" + s + "}";
}

Judged Judge(const Allowance& a, const RunResult& r, const std::string& log) {
  const std::string all = r.out + r.err;
  for (const char* report :
       {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"}) {
    if (Contains(all, report)) return {"crash", std::string("sanitizer report: ") + r.err};
  }
  if (r.status >= 128) {
    return {"crash", "killed by signal " + std::to_string(r.status - 128) + "; " + r.err};
  }
  // 0: verdict or orderly stop; 5: a final value no test can reach, reported as such.
  if (r.status != 0 && r.status != 5) {
    return {"crash", "status " + std::to_string(r.status) + "; " + r.err};
  }
  const bool resumed = Contains(r.out, "\rResuming " + kExpr + " from a checkpoint");
  const std::vector<std::string> verdicts = PrintedVerdicts(r.out, kExpr);
  if (verdicts.size() > 1) return {"wrong verdict", "verdicts " + Quoted(verdicts)};
  if (verdicts.size() == 1) {
    const std::string& v = verdicts[0];
    if (r.status != 0) return {"crash", "status " + std::to_string(r.status) + " after " + v};
    const bool allowed = std::find(a.verdicts.begin(), a.verdicts.end(), v) != a.verdicts.end();
    if (!allowed || (!resumed && v != a.verdicts[0])) {
      return {"wrong verdict", v + (resumed ? " resumed" : " fresh") + ", allowed " +
                                   Quoted(resumed ? a.verdicts : std::vector{a.verdicts[0]}) +
                                   "; stderr: " + r.err};
    }
    if (!resumed) return {"refused, then the fresh test's verdict", ""};
    switch (a.state) {
      case State::Unchanged:
        return {"resumed unchanged, the true verdict", ""};
      case State::Forged:
        return {"resumed forged-plausible, " +
                    std::string(v == a.verdicts[0] ? "the true verdict" : "its state's verdict"),
                ""};
      default:
        return {"resumed implausible, an allowed verdict", ""};
    }
  }
  const std::string where = resumed ? "resumed" : "not resumed";
  if (r.status == 5) return {where + ", no verdict: impossible final value", ""};
  if (Contains(r.out, "maxErr exceeded")) return {where + ", no verdict: round-off guard", ""};
  if (Contains(r.out, "This version cannot restart with it") ||
      Contains(log, "This version cannot restart with it")) {
    return {where + ", no verdict: checkpoint of another build", ""};
  }
  return {"no verdict without a reason",
          "status " + std::to_string(r.status) + "; out: " +
              r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0) + "; err: " + r.err};
}

void ClearFolder(const std::string& dir) {
  for (const std::string& n : NamesIn(dir)) unlink((dir + "/" + n).c_str());
}

// Runs every mutation in a folder of its own and judges it. The runs are shared out
// among worker processes forked before any thread exists, each running its share in
// turn: a fork from a threaded process may inherit an allocator lock held by another.
std::vector<Judged> RunAll(const std::vector<Mutation>& mutations, const Reference& ref) {
  const size_t workers = std::clamp(std::thread::hardware_concurrency(), 1u, 15u);
  const std::string results = MakeScratchDir("fuzz-results");
  std::vector<pid_t> pids;
  for (size_t w = 0; w < workers; ++w) {
    const pid_t pid = fork();
    if (pid != 0) {
      pids.push_back(pid);
      continue;
    }
    const std::string dir = MakeScratchDir("fuzz");
    std::string records;  // per run: "index outcome-length failure-length\n" and both texts
    for (size_t i = w; i < mutations.size(); i += workers) {
      ClearFolder(dir);
      WriteFile(dir + "/pervane.ckpt", mutations[i].bytes);
      const Allowance a = Allow(mutations[i].bytes, ref);
      const RunResult r = RunProgram(dir, {"-q", kExpr});
      const Judged j = Judge(a, r, ReadFile(dir + "/pervane.log"));
      records += std::to_string(i) + " " + std::to_string(j.outcome.size()) + " " +
                 std::to_string(j.failure.size()) + "\n" + j.outcome + j.failure;
    }
    ClearFolder(dir);
    rmdir(dir.c_str());
    WriteFile(results + "/" + std::to_string(w), records);
    std::_Exit(0);
  }
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);

  std::vector<Judged> judged(mutations.size(), {"not run", "its worker process died"});
  for (size_t w = 0; w < workers; ++w) {
    const std::string records = ReadFile(results + "/" + std::to_string(w));
    unlink((results + "/" + std::to_string(w)).c_str());
    for (size_t at = 0; at < records.size();) {
      const size_t eol = records.find('\n', at);
      if (eol == std::string::npos) break;
      size_t index = 0, outcomeLength = 0, failureLength = 0;
      if (std::sscanf(records.c_str() + at, "%zu %zu %zu", &index, &outcomeLength,
                      &failureLength) != 3 ||
          index >= judged.size()) {
        break;
      }
      judged[index] = {records.substr(eol + 1, outcomeLength),
                       records.substr(eol + 1 + outcomeLength, failureLength)};
      at = eol + 1 + outcomeLength + failureLength;
    }
  }
  rmdir(results.c_str());
  return judged;
}

uint64_t EnvCount(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

// A checkpoint saved by the program itself: a run stopped by SIGINT while the
// fault-injection pause holds it inside its save of step 4096.
std::string GenuineCheckpoint() {
  const std::string dir = MakeScratchDir("fuzz-genuine");
  Running run = StartProgram(dir, {"-q", kExpr}, 150);
  const bool inSave = WaitUntil(&run, [&] {
    const std::vector<int64_t> steps = ProgressSteps(OutputOf(run));
    return !steps.empty() && steps.back() == 4096;
  });
  Signal(&run, SIGINT);
  if (!inSave || WaitForEnd(&run) != 0) return "";
  return ReadFile(dir + "/pervane.ckpt");
}

TEST(CheckpointFuzz, DamagedCheckpointsNeverGiveAWrongVerdict) {
  Reference ref;
  std::string residue;
  ref.trueVerdict = GmpPrp(kB, kM, &residue) ? "prime" : "RES=" + residue;

  const std::string genuine = GenuineCheckpoint();
  ASSERT_EQ(genuine.size(), kFileBytes) << "no checkpoint of step 4096";
  ref.genuineStep = static_cast<uint32_t>(GetLe(genuine, 35, 4));
  ASSERT_EQ(ref.genuineStep, 4096u);
  // The reading of the array agrees with GMP's own chain of squarings, and resuming it
  // by GMP's formula gives GMP's residue: the judge rests on both.
  const DecodedArray d = DecodeWorkArray(genuine.substr(kArrayAt, kWorkBytes), kB, kM);
  ASSERT_TRUE(d.finite && d.integral && d.balanced) << "worst distance " << d.worstDistance;
  DigitsToMpz(ref.genuineValue.v, d.digits, kB);
  Mpz want;
  ref.gmp.StateAt(ref.genuineStep, want.v);
  ASSERT_EQ(mpz_cmp(ref.genuineValue.v, want.v), 0);
  ASSERT_EQ(ref.gmp.VerdictFromState(ref.genuineValue.v, ref.genuineStep), ref.trueVerdict);

  std::vector<Mutation> mutations = FixedMutations(genuine);
  const size_t fixed = mutations.size();
  const uint64_t runs = EnvCount("PERVANEX_FUZZ_RUNS", 300);
  const uint64_t seed = EnvCount("PERVANEX_FUZZ_SEED", 20261223);
  for (uint64_t i = 0; i < runs; ++i) {
    Mutation mu = RandomMutation(genuine, seed + i);
    mu.what = "seed " + std::to_string(seed + i) + ": " + mu.what;
    mutations.push_back(std::move(mu));
  }

  const std::vector<Judged> judged = RunAll(mutations, ref);

  std::map<std::string, int> tally;
  int failures = 0;
  for (size_t i = 0; i < judged.size(); ++i) {
    // The first few of each kind of failure are shown.
    if (++tally[judged[i].outcome] <= 10 && !judged[i].failure.empty()) {
      ADD_FAILURE() << (i < fixed ? "fixed " : "random ") << mutations[i].what << ": "
                    << judged[i].outcome << ": " << judged[i].failure;
    }
    if (!judged[i].failure.empty()) ++failures;
  }
  std::printf("%zu damaged checkpoints of %s (%zu named, %llu random, seed %llu):\n", judged.size(),
              kExpr.c_str(), fixed, static_cast<unsigned long long>(runs),
              static_cast<unsigned long long>(seed));
  for (const auto& [outcome, count] : tally) std::printf("  %6d  %s\n", count, outcome.c_str());
  std::fflush(stdout);
  EXPECT_EQ(failures, 0);
}

}  // namespace
