// Time per squaring modulo b^m+1, side by side on one machine: the engine (SSE3, AVX2
// and AVX-512, each vector set also on 2 threads and on all cores) against a weighted squaring built on FFTW 3 (one
// thread and all cores), against GMP (mpz_mul and mpz_tdiv_r by b^m+1) and against
// this machine's floors (256-bit and 512-bit peak), for m = 2^8, 2^10, ..., 2^22 at the benchmark's bases
// b = 30000000 / m^0.3 made even.
//
//   fftw_compare [file.tsv] [--up-to m] [--threads T] [--rounds R] [--sweep]
//   fftw_compare [file.tsv] --floor-only
//
// Prints one line per size (times in microseconds per squaring, then time ratios
// X/Y, below 1 where X is faster) and writes the same table as TSV (default
// bench.tsv). T, the "all cores" count, defaults to the processors online (T = 1
// leaves out the all-core columns, T = 2 the engine's, as the same as others). Where
// the processor lacks AVX-512 (or AVX2) those columns are n/a, with a message. With
// R rounds (default 1)
// every contender of a size is timed R times in turn and the least kept, which evens
// out a machine whose load changes. --sweep adds the AVX2 engine at the largest m on
// 1, 2, ... min(T, 8) threads (also the least of R rounds). --floor-only measures the
// machine and writes the floors alone (m, floor_us, floor512_us, flops, bytes) for
// every power of two m from 2^8 to 2^22.
//
// Each engine form runs as the program's own benchmark does, through the test's loop
// (Plan::Steps): seed b-2, log2(m)+1 warm-up steps, then timed runs of steps of one
// squaring and Normalize, every second step of a run also doubling; each form has a
// plan of its own, whose worker threads run on the
// two-pass sizes only (one row, m <= 4096, stays on one thread as in the
// program). Every time is the least over repetitions of a run scaled to take a
// fraction of a second. Before timing, each size is checked: all engine forms give
// the same digits after log2(m)+3 squarings of b-2, the FFTW squaring on each thread
// count gives the same number, and GMP's square of the previous power reduced modulo
// b^m+1 does too.
//
// The FFTW contender is a right-angle weighted negacyclic squaring: m balanced digits
// packed into M = m/2 complex values (a_n real, a_(n+M) imaginary, times
// e^(i pi n/m)), in-place complex DFT of length M forward (FFTW_MEASURE), pointwise
// square and scale, inverse, then a carry pass as strong as the anchor's
// (shared/anchors/fftw_sq.c): the array in chunks of whole rows, four chunks side by
// side in the lanes of AVX2 vectors (plain C++ without AVX2), each with its two carry
// chains (low and high digits), so 8 chains in flight, every chunk started from a
// carry of zero; then each chunk's carry in is added from its first digit up until
// none is left (b^m = -1 at the wrap), so every digit ends balanced and the number
// exact. On T > 1 threads FFTW splits the transforms and, from m = 2^16, the pointwise
// pass and the carry pass run as one group of four chunks a thread. The rounding
// error is kept only during the check, as in the anchor.
//
// The floor is this machine's lower bound for one squaring on one core: the larger
// of the memory bound, the bytes an ideal squaring moves (none while the array of m
// doubles is smaller than the last-level cache, else reading and writing it in each
// of two passes, 32 m bytes) over the bandwidth of the best of streaming copy, triad
// and in-place scale loops, and the arithmetic bound, the adds and multiplies of a
// radix-4 complex FFT of N = m/2 forward and inverse (8.5 N log2 N) plus the
// pointwise square (5 N) and the normalisation (24 N), over the peak of independent
// AVX2 adds and multiplies without FMA (2 of each a cycle) timed in a loop. The
// 512-bit floor (floor512) is the same with the peak of that loop on 512-bit vectors
// (add_mul_avx512.cpp), where the processor has AVX-512. All are measured at the
// start of the run, on the thread that times the one-thread forms.
#include <fftw3.h>
#include <gmp.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/fftw_carry.h"
#include "engine/plan.h"
#include "platform/platform.h"
#include "prp/candidate.h"
#include "prp/prp.h"

namespace {

constexpr uint32_t kFirstLog = 8;
constexpr uint32_t kLastLog = 22;
// One repetition of a timed run lasts about this long; the least of up to kMaxReps
// repetitions (at least kMinReps, fewer when one repetition is long) is kept.
constexpr double kRepSeconds = 0.1;
constexpr double kBudgetSeconds = 1.0;
constexpr int kMinReps = 2;
constexpr int kMaxReps = 9;
constexpr char kUsage[] =
    "usage: fftw_compare [file.tsv] [--up-to m] [--threads T] [--rounds R] [--sweep]\n"
    "       fftw_compare [file.tsv] --floor-only\n";

double Now() { return static_cast<double>(ElapsedMilliseconds()) / 1000.0; }

// Seconds per step of run(count), which runs count steps: the count is raised until
// a run takes kRepSeconds, then the least time per step over the repetitions of that
// run.
template <typename Run>
double SecondsPerRunStep(Run&& run) {
  uint64_t count = 1;
  double t = 0.0;
  for (;;) {
    const double start = Now();
    run(count);
    t = Now() - start;
    if (t >= kRepSeconds) break;
    if (t < 0.01) {
      count *= 8;
    } else {
      count = static_cast<uint64_t>(std::ceil(static_cast<double>(count) * kRepSeconds * 1.1 / t));
    }
  }
  double best = t / static_cast<double>(count);
  const int reps = std::clamp(static_cast<int>(kBudgetSeconds / t), kMinReps, kMaxReps);
  for (int r = 1; r < reps; ++r) {
    const double start = Now();
    run(count);
    best = std::min(best, (Now() - start) / static_cast<double>(count));
  }
  return best;
}

// Seconds per call of step(), as SecondsPerRunStep.
template <typename Step>
double SecondsPerStep(Step&& step) {
  return SecondsPerRunStep([&](uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) step();
  });
}

// ---- GMP: the number from its digits, and the contender ----

// out <- sum d[t] b^t over t < n (n a power of two), by halves; pow[k] = b^(2^k).
void DigitsToMpz(const int64_t* d, uint32_t n, const mpz_t* pow, mpz_t out) {
  if (n <= 16) {
    mpz_set_si(out, 0);
    for (uint32_t t = n; t-- > 0;) {
      mpz_mul(out, out, pow[0]);
      if (d[t] >= 0) {
        mpz_add_ui(out, out, static_cast<unsigned long>(d[t]));
      } else {
        mpz_sub_ui(out, out, static_cast<unsigned long>(-d[t]));
      }
    }
    return;
  }
  mpz_t high;
  mpz_init(high);
  DigitsToMpz(d + n / 2, n / 2, pow, high);
  DigitsToMpz(d, n / 2, pow, out);
  mpz_addmul(out, high, pow[IntLog2(n / 2)]);
  mpz_clear(high);
}

struct Modulus {
  int32_t b;
  uint32_t m;
  mpz_t n;               // b^m + 1
  mpz_t pow[kLastLog + 1];  // b^(2^k), k <= log2(m) - 1
};

void InitModulus(Modulus* x, int32_t b, uint32_t m) {
  x->b = b;
  x->m = m;
  mpz_init_set_si(x->pow[0], b);
  for (uint32_t k = 1; k < IntLog2(m); ++k) {
    mpz_init(x->pow[k]);
    mpz_mul(x->pow[k], x->pow[k - 1], x->pow[k - 1]);
  }
  mpz_init(x->n);
  mpz_mul(x->n, x->pow[IntLog2(m) - 1], x->pow[IntLog2(m) - 1]);
  mpz_add_ui(x->n, x->n, 1);
}

void ClearModulus(Modulus* x) {
  for (uint32_t k = 0; k < IntLog2(x->m); ++k) mpz_clear(x->pow[k]);
  mpz_clear(x->n);
}

// value <- the m digits (least significant first) reduced to 0 ... b^m.
void NumberOf(const Modulus& x, const std::vector<int64_t>& digits, mpz_t value) {
  DigitsToMpz(digits.data(), x.m, x.pow, value);
  mpz_mod(value, value, x.n);
}

// ---- The engine ----

struct EngineForm {
  const char* name;
  KernelSet set;
  uint32_t threads;
};

// Digits of (b-2)^(2^(steps+1)): a plan of m, steps normalised squarings, the last
// squaring into digits.
std::vector<int64_t> EngineDigits(int32_t b, uint32_t m, uint32_t steps, KernelSet set,
                                  uint32_t threads) {
  std::unique_ptr<Plan> plan = Plan::Create(m, PlanConfig{set, threads, nullptr});
  if (plan == nullptr) return {};
  Number array;
  if (plan->New(static_cast<double>(b - 2), &array) != Allocation::Made) return {};
  plan->Steps(array, b, ExponentBits::None(), steps, 1);
  plan->Square(array);
  std::vector<int32_t> digits(m);
  float err = 0.0f;
  plan->ToDigits(array, b, digits.data(), &err);
  return std::vector<int64_t>(digits.begin(), digits.end());
}

// Seconds per step as -b runs them, after its warm-up; -1 without memory, or where
// the two-pass layout did not get the threads asked for (one row stays on one
// thread, as in the program).
double EngineTime(int32_t b, uint32_t m, KernelSet set, uint32_t threads) {
  std::unique_ptr<Plan> plan = Plan::Create(m, PlanConfig{set, threads, nullptr});
  if (plan == nullptr) return -1.0;
  Number array;
  if (plan->New(static_cast<double>(b - 2), &array) != Allocation::Made) return -1.0;
  if (plan->layout().rowCount > 1 && plan->threads() != threads) return -1.0;
  plan->Steps(array, b, ExponentBits::None(), IntLog2(m) + 1, 1);
  const double t = SecondsPerRunStep([&](uint64_t count) {
    // The steps in runs of at most 2^30, each alternating from a step that does not
    // double, as the benchmark's timed run does.
    for (uint64_t left = count; left > 0;) {
      const uint32_t steps = static_cast<uint32_t>(std::min<uint64_t>(left, uint64_t{1} << 30));
      plan->Steps(array, b, ExponentBits::AlternatingFrom(steps), steps, 1);
      left -= steps;
    }
  });
  return t;
}

// False where the processor lacks f's kernel set.
bool SelectEngineForm(const EngineForm& f) {
  switch (f.set) {
    case KernelSet::Sse3: return true;
    case KernelSet::Avx2: return CpuHasAvx2();
    case KernelSet::Avx512: return CpuHasAvx512();
  }
  return false;
}

// ---- The FFTW contender ----

// Element counts M from which the square and carry passes are shared among the threads.
constexpr uint32_t kSplitElements = 1u << 15;

struct FftwSquarer {
  int32_t b;
  uint32_t m, M;
  uint32_t F, R;          // element n = k*F + j: weight coarse[k] * fine[j]
  fftw_complex* z;        // M elements, [0] real, [1] imaginary
  fftw_complex* fine;     // fine[j] = e^(i pi j/m), j < F
  fftw_complex* coarse;   // coarse[k] = e^(i pi k F/m), k < R
  fftw_plan forward, inverse;
  std::unique_ptr<WorkerPool> pool;  // the square and carry passes' threads, or none
  std::vector<CarryGroup> groups;    // G groups of 4 chunks, one task each
  bool avx2;
  bool track;             // the carry passes keep maxErr (the checks; not the timed runs)
  double maxErr;          // largest rounding error of the carry passes tracked
};

// Plans (FFTW_MEASURE, in place, on `threads` threads) and builds the weights and the
// carry chunks; the number is then b-2. false when FFTW cannot allocate or plan.
bool InitFftw(FftwSquarer* q, int32_t b, uint32_t m, int threads) {
  q->b = b;
  q->m = m;
  q->M = m / 2;
  q->F = 1u << ((IntLog2(q->M) + 1) / 2);
  q->R = q->M / q->F;
  q->z = fftw_alloc_complex(q->M);
  q->fine = fftw_alloc_complex(q->F);
  q->coarse = fftw_alloc_complex(q->R);
  if (q->z == nullptr || q->fine == nullptr || q->coarse == nullptr) return false;
  fftw_plan_with_nthreads(threads);
  const int n = static_cast<int>(q->M);
  q->forward = fftw_plan_dft_1d(n, q->z, q->z, FFTW_FORWARD, FFTW_MEASURE);
  q->inverse = fftw_plan_dft_1d(n, q->z, q->z, FFTW_BACKWARD, FFTW_MEASURE);
  if (q->forward == nullptr || q->inverse == nullptr) return false;
  const long double a = 3.14159265358979323846264338327950288L / static_cast<long double>(m);
  for (uint32_t j = 0; j < q->F; ++j) {
    q->fine[j][0] = static_cast<double>(cosl(a * j));
    q->fine[j][1] = static_cast<double>(sinl(a * j));
  }
  for (uint32_t k = 0; k < q->R; ++k) {
    q->coarse[k][0] = static_cast<double>(cosl(a * k * q->F));
    q->coarse[k][1] = static_cast<double>(sinl(a * k * q->F));
  }
  // Chunks of whole rows (R >= 8 for m >= 256), four a group, a group for each thread
  // on the large sizes.
  uint32_t G = 1;
  if (threads > 1 && q->M >= kSplitElements) {
    q->pool = WorkerPool::Start(static_cast<uint32_t>(threads));
    if (q->pool == nullptr) return false;
    G = std::min(q->pool->Count(), q->R / 4);
  }
  const uint32_t C = 4 * G;
  q->groups.assign(G, CarryGroup{});
  for (uint32_t t = 0; t < C; ++t) {
    CarryGroup& g = q->groups[t / 4];
    g.z = &q->z[0][0];
    g.coarse = &q->coarse[0][0];
    g.fine = &q->fine[0][0];
    g.F = q->F;
    g.b = b;
    g.row0[t % 4] = static_cast<uint32_t>(uint64_t{q->R} * t / C);
    g.rows[t % 4] = static_cast<uint32_t>(uint64_t{q->R} * (t + 1) / C) - g.row0[t % 4];
  }
  q->avx2 = CpuHasAvx2();
  std::memset(q->z, 0, sizeof(fftw_complex) * q->M);
  q->z[0][0] = static_cast<double>(b - 2);  // weight 1 at n = 0
  q->track = true;
  q->maxErr = 0.0;
  return true;
}

// Safe on a zeroed or half-built squarer.
void ReleaseFftw(FftwSquarer* q) {
  if (q->forward != nullptr) fftw_destroy_plan(q->forward);
  if (q->inverse != nullptr) fftw_destroy_plan(q->inverse);
  if (q->z != nullptr) fftw_free(q->z);
  if (q->fine != nullptr) fftw_free(q->fine);
  if (q->coarse != nullptr) fftw_free(q->coarse);
  *q = FftwSquarer{};
}

inline void Weight(const FftwSquarer& q, uint32_t n, double* wr, double* wi) {
  const double cr = q.coarse[n / q.F][0], ci = q.coarse[n / q.F][1];
  const double fr = q.fine[n % q.F][0], fi = q.fine[n % q.F][1];
  *wr = cr * fr - ci * fi;
  *wi = cr * fi + ci * fr;
}

// Adds low * b^n + high * b^(n+M) to the balanced digits, walking up from element n
// until no carry is left: the carry out of a_(M-1) enters a_M, the one out of a_(m-1)
// re-enters at a_0 negated, as b^m = -1.
void AddCarries(FftwSquarer* q, uint32_t n, double low, double high) {
  using fftw_carry::Round;
  const double b = q->b, invB = 1.0 / b;
  for (; low != 0.0 || high != 0.0; n = (n + 1) % q->M) {
    double wr, wi;
    Weight(*q, n, &wr, &wi);
    const double zr = q->z[n][0], zi = q->z[n][1];
    double dl = Round(zr * wr + zi * wi) + low;
    double dh = Round(zi * wr - zr * wi) + high;
    low = Round(dl * invB);
    high = Round(dh * invB);
    dl -= b * low;
    dh -= b * high;
    q->z[n][0] = dl * wr - dh * wi;
    q->z[n][1] = dl * wi + dh * wr;
    if (n == q->M - 1) {
      const double top = high;
      high = low;
      low = -top;
    }
  }
}

// Element n holds the square at n (unweighted, already scaled): every chunk is
// normalised from a carry of zero, four chunks side by side (8 chains), a group for
// each thread; then each chunk's carry in is added from its first element up, which
// leaves every digit balanced and the number exact.
void CarryFftw(FftwSquarer* q) {
  ParallelFor(q->pool.get(), static_cast<uint32_t>(q->groups.size()), [](void* ctx, uint32_t t) {
    FftwSquarer* s = static_cast<FftwSquarer*>(ctx);
    CarryGroup* g = &s->groups[t];
    g->track = s->track;
    g->maxErr = 0.0;
    if (s->avx2) {
      CarryGroupAvx2(g);
    } else {
      CarryGroupPlain(g);
    }
  }, q);
  const uint32_t C = static_cast<uint32_t>(4 * q->groups.size());
  for (const CarryGroup& g : q->groups) q->maxErr = std::max(q->maxErr, g.maxErr);
  const CarryGroup& last = q->groups.back();
  for (uint32_t t = 0; t < C; ++t) {
    const CarryGroup& g = q->groups[t / 4];
    // chunk t-1's carries in, or for chunk 0 the last chunk's, turned by b^m = -1
    const double low = t > 0 ? q->groups[(t - 1) / 4].outLow[(t - 1) % 4] : -last.outHigh[3];
    const double high = t > 0 ? q->groups[(t - 1) / 4].outHigh[(t - 1) % 4] : last.outLow[3];
    AddCarries(q, g.row0[t % 4] * q->F, low, high);
  }
}

// z[k] <- z[k]^2 * scale over the whole array, shared like the carry pass.
void SquareScale(FftwSquarer* q, double scale) {
  struct Job {
    FftwSquarer* q;
    double scale;
    uint32_t tasks;
  } job{q, scale, static_cast<uint32_t>(q->groups.size())};
  ParallelFor(q->pool.get(), job.tasks, [](void* ctx, uint32_t t) {
    const Job* j = static_cast<const Job*>(ctx);
    const size_t begin = size_t{j->q->M} * t / j->tasks, end = size_t{j->q->M} * (t + 1) / j->tasks;
    double* z = &j->q->z[begin][0];
    if (j->q->avx2) {
      SquareScaleAvx2(z, end - begin, j->scale);
    } else {
      SquareScalePlain(z, end - begin, j->scale);
    }
  }, &job);
}

// One squaring; scale 1/M, or 2/M to double.
void SquareFftw(FftwSquarer* q, double scale) {
  fftw_execute(q->forward);
  SquareScale(q, scale);
  fftw_execute(q->inverse);
  CarryFftw(q);
}

std::vector<int64_t> FftwDigits(const FftwSquarer& q) {
  std::vector<int64_t> digits(q.m);
  for (uint32_t n = 0; n < q.M; ++n) {
    double wr, wi;
    Weight(q, n, &wr, &wi);
    const double zr = q.z[n][0], zi = q.z[n][1];
    digits[n] = static_cast<int64_t>(fftw_carry::Round(zr * wr + zi * wi));
    digits[n + q.M] = static_cast<int64_t>(fftw_carry::Round(zi * wr - zr * wi));
  }
  return digits;
}

// Seconds per step (square, carry, every second step doubling), and the share of
// the transforms alone (forward, one pointwise pass, inverse) in *transforms.
double FftwTime(FftwSquarer* q, double* transforms) {
  const double scale0 = 1.0 / q->M, scale1 = scale0 * 2.0;
  q->track = false;
  for (uint32_t s = 0; s < IntLog2(q->m) + 1; ++s) SquareFftw(q, scale0);
  uint64_t s = 0;
  const double t = SecondsPerStep([&] { SquareFftw(q, (s++ & 1) != 0 ? scale1 : scale0); });
  if (transforms != nullptr) {
    // forward then inverse with the 1/M in between keeps the values where they are
    *transforms = SecondsPerStep([&] {
      fftw_execute(q->forward);
      for (uint32_t k = 0; k < q->M; ++k) {
        q->z[k][0] *= scale0;
        q->z[k][1] *= scale0;
      }
      fftw_execute(q->inverse);
    });
  }
  return t;
}

// ---- The floor ----

struct Machine {
  double cacheBytes;  // the last-level cache
  double copy, triad, scale, bandwidth;  // bytes a second; bandwidth the largest
  double flops;       // double adds and multiplies a second, no FMA
  double flops512;    // the same on 512-bit vectors; 0 without AVX-512
  bool avx2;
};

// The size of the highest level of cache the kernel lists for processor 0 (in a
// virtual machine the processor's own figure may be the host's), else the C library's.
double LastLevelCacheBytes() {
  int top = 0;
  double bytes = 0.0;
  for (int i = 0; i < 16; ++i) {
    const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i);
    FILE* level = std::fopen((dir + "/level").c_str(), "r");
    FILE* size = std::fopen((dir + "/size").c_str(), "r");
    int l = 0;
    unsigned long kib = 0;
    if (level != nullptr && size != nullptr && std::fscanf(level, "%d", &l) == 1 &&
        std::fscanf(size, "%luK", &kib) == 1 && l >= top) {
      const double b = 1024.0 * static_cast<double>(kib);
      bytes = l > top ? b : std::max(bytes, b);
      top = l;
    }
    if (level != nullptr) std::fclose(level);
    if (size != nullptr) std::fclose(size);
  }
  if (bytes > 0.0) return bytes;
  for (int name : {_SC_LEVEL3_CACHE_SIZE, _SC_LEVEL2_CACHE_SIZE}) {
    const long v = sysconf(name);
    if (v > 0) return static_cast<double>(v);
  }
  return 0.0;
}

// Bytes a second of the best of 5 runs of body over arrays of n doubles, counting
// `arrays` arrays of n doubles moved per run (read or written, as the STREAM benchmark
// counts them).
template <typename Body>
double StreamRate(size_t n, int arrays, Body&& body) {
  double best = 0.0;
  for (int r = 0; r < 5; ++r) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, static_cast<double>(arrays) * 8.0 * static_cast<double>(n) / secs);
  }
  return best;
}

// The machine's figures on the calling thread: streaming loops over arrays of 4 times
// the last-level cache (at least 64 MiB each), and the add/multiply loop.
bool MeasureMachine(Machine* x) {
  x->cacheBytes = LastLevelCacheBytes();
  const size_t n = static_cast<size_t>(std::max(4.0 * x->cacheBytes, 64.0 * 1048576.0) / 8.0);
  HostArray a, b, c;
  for (HostArray* p : {&a, &b, &c}) {
    if (HostArray::Make(n * sizeof(double), p) != Allocation::Made) return false;
  }
  double* pa = a.data();
  double* pb = b.data();
  double* pc = c.data();
  for (size_t i = 0; i < n; ++i) {  // every page touched before the runs
    pa[i] = 1.0;
    pb[i] = 2.0;
    pc[i] = 0.5;
  }
  x->copy = StreamRate(n, 2, [&] {
    for (size_t i = 0; i < n; ++i) pc[i] = pa[i];
  });
  x->triad = StreamRate(n, 3, [&] {
    for (size_t i = 0; i < n; ++i) pa[i] = pb[i] + 0.5 * pc[i];
  });
  x->scale = StreamRate(n, 2, [&] {
    for (size_t i = 0; i < n; ++i) pb[i] *= 1.0000001;
  });
  x->bandwidth = std::max({x->copy, x->triad, x->scale});
  x->avx2 = CpuHasAvx2();
  x->flops = PeakRate(x->avx2 ? AddMulLoopAvx2 : AddMulLoopPlain);
  x->flops512 = CpuHasAvx512() ? PeakRate(AddMulLoopAvx512) : 0.0;
  return x->bandwidth > 0.0 && x->flops > 0.0;
}

// Double adds and multiplies of one squaring at m: a radix-4 complex FFT of N = m/2
// forward and inverse (34 each butterfly: 3 complex multiplies, 8 complex adds; N/4
// butterflies in each of log4 N passes), the pointwise square (5 a value) and the
// normalisation (24 a value: unweight and weight again, 6 each; for each of the two
// digits round, add the carry, multiply by 1/b, round, subtract b times the carry).
double SquaringFlops(uint32_t m) {
  const double n = m / 2.0;
  return 2.0 * 4.25 * n * std::log2(n) + (5.0 + 24.0) * n;
}

// Bytes an ideal squaring moves to and from memory: none while the array (m doubles)
// stays in the last-level cache, else reading and writing it in each of its two
// passes (columns, then rows with the pointwise square between the transforms).
double SquaringBytes(uint32_t m, double cacheBytes) {
  const double array = 8.0 * m;
  return array < cacheBytes ? 0.0 : 2.0 * 2.0 * array;
}

// Seconds: the larger of the memory and the arithmetic bounds, at the peak flops.
double FloorSeconds(const Machine& x, double flops, uint32_t m) {
  return std::max(SquaringBytes(m, x.cacheBytes) / x.bandwidth, SquaringFlops(m) / flops);
}

// The floors in microseconds, the 512-bit one -1 without AVX-512.
double FloorUs(const Machine& x, uint32_t m) { return FloorSeconds(x, x.flops, m) * 1e6; }
double Floor512Us(const Machine& x, uint32_t m) {
  return x.flops512 > 0.0 ? FloorSeconds(x, x.flops512, m) * 1e6 : -1.0;
}

void PrintMachine(const Machine& x) {
  std::printf("Floor per squaring = max(bytes / bandwidth, flops / peak): last-level cache %.0f "
              "MiB; bandwidth %.1f GB/s (copy %.1f, triad %.1f, scale in place %.1f); peak "
              "%.1f Gflop/s (%s adds and multiplies, no FMA)",
              x.cacheBytes / 1048576.0, x.bandwidth / 1e9, x.copy / 1e9, x.triad / 1e9,
              x.scale / 1e9, x.flops / 1e9, x.avx2 ? "AVX2" : "SSE2");
  if (x.flops512 > 0.0) {
    std::printf("; 512-bit peak %.1f Gflop/s (AVX-512 adds and multiplies, no FMA)\n",
                x.flops512 / 1e9);
  } else {
    std::printf("; no AVX-512 on this processor: no 512-bit floor\n");
  }
}

// ---- The table ----

struct Row {
  uint32_t m;
  int32_t b;
  std::vector<double> us;  // per contender, < 0 where not measured
  double transformShare;   // FFTW one thread: transforms / whole step
};

std::string Cell(double v, const char* format) {
  if (v < 0.0 || !std::isfinite(v)) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// Microseconds: whole from 1000 up, four significant digits below.
std::string TimeCell(double us) { return Cell(us, us >= 1000.0 ? "%.0f" : "%.4g"); }

double Ratio(double x, double y) { return x > 0.0 && y > 0.0 ? x / y : -1.0; }

}  // namespace

int main(int argc, char** argv) {
  const char* tsvName = "bench.tsv";
  uint32_t upTo = 1u << kLastLog;
  unsigned allCores = std::max(1u, std::thread::hardware_concurrency());
  bool sweep = false;
  bool floorOnly = false;
  int rounds = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--up-to") == 0 && i + 1 < argc) {
      upTo = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      allCores = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--sweep") == 0) {
      sweep = true;
    } else if (std::strcmp(argv[i], "--floor-only") == 0) {
      floorOnly = true;
    } else if (argv[i][0] != '-') {
      tsvName = argv[i];
    } else {
      std::fprintf(stderr, "%s", kUsage);
      return 2;
    }
  }
  if (allCores < 1 || rounds < 1 || upTo < (1u << kFirstLog)) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  if (SaveE02() != 0) {
    std::fprintf(stderr, "SSE rounding is not to nearest\n");
    return 4;
  }
  if (fftw_init_threads() == 0) {
    std::fprintf(stderr, "FFTW threads cannot start\n");
    return 1;
  }
  FILE* tsv = std::fopen(tsvName, "w");
  if (tsv == nullptr) {
    std::fprintf(stderr, "Cannot write %s\n", tsvName);
    return 1;
  }
  // The floor's figures first, on this thread, while nothing else of ours runs.
  Machine machine;
  if (!MeasureMachine(&machine)) {
    std::fprintf(stderr, "Cannot measure the machine for the floor (no memory)\n");
    return 1;
  }
  PrintMachine(machine);
  if (floorOnly) {
    std::fprintf(tsv, "m\tfloor_us\tfloor512_us\tflops\tbytes\n");
    std::printf("       m      floor   floor512 (us)\n");
    for (uint32_t log = kFirstLog; log <= kLastLog; ++log) {
      const uint32_t m = 1u << log;
      std::printf("%8u %10s %10s\n", m, TimeCell(FloorUs(machine, m)).c_str(),
                  TimeCell(Floor512Us(machine, m)).c_str());
      std::fprintf(tsv, "%u\t%.6g\t%s\t%.6g\t%.6g\n", m, FloorUs(machine, m),
                   Cell(Floor512Us(machine, m), "%.6g").c_str(), SquaringFlops(m),
                   SquaringBytes(m, machine.cacheBytes));
    }
    std::fclose(tsv);
    std::printf("Floors written to %s\n", tsvName);
    return 0;
  }

  const std::string tAll = std::to_string(allCores);
  const std::string avxAll = "avx2_t" + tAll, avx512All = "avx512_t" + tAll,
                    fftwAll = "fftw_t" + tAll;
  // The engine's forms first, in the order of the columns.
  const EngineForm forms[] = {{"sse3", KernelSet::Sse3, 1},
                              {"avx2", KernelSet::Avx2, 1},
                              {"avx2_t2", KernelSet::Avx2, 2},
                              {avxAll.c_str(), KernelSet::Avx2, allCores},
                              {"avx512", KernelSet::Avx512, 1},
                              {"avx512_t2", KernelSet::Avx512, 2},
                              {avx512All.c_str(), KernelSet::Avx512, allCores}};
  constexpr int kForms = 7;
  const std::vector<std::string> names = {"sse3",    "avx2",      "avx2_t2", avxAll,
                                          "avx512",  "avx512_t2", avx512All, "fftw_t1",
                                          fftwAll,   "gmp",       "floor",   "floor512"};
  enum {
    kSse3, kAvx2, kAvx2T2, kAvx2All, kAvx512, kAvx512T2, kAvx512All, kFftw1, kFftwAll, kGmp,
    kFloor, kFloor512
  };
  // time ratios X/Y: below 1 where X is faster
  const int ratioPairs[][2] = {{kAvx2, kFftw1},      {kAvx2All, kFftwAll},   {kAvx512, kFftw1},
                               {kAvx512All, kFftwAll}, {kAvx2, kGmp},        {kAvx2, kSse3},
                               {kAvx512, kAvx2},     {kAvx2T2, kAvx2},       {kAvx2All, kAvx2},
                               {kAvx512All, kAvx512}, {kAvx2, kFloor},       {kFftw1, kFloor},
                               {kAvx512, kFloor512}};
  // The all-core columns only where they are other forms than the ones before them.
  std::vector<bool> shown(names.size(), true);
  shown[kAvx2All] = allCores > 2;
  shown[kAvx512All] = allCores > 2;
  shown[kFftwAll] = allCores > 1;
  for (int f = 0; f < kForms; ++f) {
    if (!SelectEngineForm(forms[f]) && (f == 0 || forms[f - 1].set != forms[f].set)) {
      std::printf("No %s on this processor: its columns are n/a\n",
                  forms[f].set == KernelSet::Avx2 ? "AVX2" : "AVX-512");
    }
  }
  std::vector<std::string> ratioNames;
  std::vector<int> ratioShown;  // the pairs of ratioPairs whose columns are shown
  for (int r = 0; r < static_cast<int>(std::size(ratioPairs)); ++r) {
    if (!shown[ratioPairs[r][0]] || !shown[ratioPairs[r][1]]) continue;
    ratioShown.push_back(r);
    ratioNames.push_back(names[ratioPairs[r][0]] + "/" + names[ratioPairs[r][1]]);
  }

  std::printf("Time per squaring in microseconds (engine SSE3%s%s, FFTW %s, GMP %s; least of "
              "%d round%s); ratios are times X/Y\n", CpuHasAvx2() ? ", AVX2" : "",
              CpuHasAvx512() ? ", AVX-512" : "",
              fftw_version, gmp_version, rounds, rounds == 1 ? "" : "s");
  std::string header = "       m       b";
  std::fprintf(tsv, "m\tb");
  for (size_t c = 0; c < names.size(); ++c) {
    if (!shown[c]) continue;
    char cell[32];
    std::snprintf(cell, sizeof cell, " %10s", names[c].c_str());
    header += cell;
    std::fprintf(tsv, "\t%s_us", names[c].c_str());
  }
  for (const auto& n : ratioNames) {
    char cell[40];
    std::snprintf(cell, sizeof cell, " %*s", std::max<int>(9, static_cast<int>(n.size())),
                  n.c_str());
    header += cell;
    std::fprintf(tsv, "\t%s", n.c_str());
  }
  header += "  fft_share";
  std::fprintf(tsv, "\tfftw_t1_transform_share\n");
  std::printf("%s\n", header.c_str());
  std::fflush(stdout);
  std::fflush(tsv);

  bool allAgree = true;
  for (uint32_t log = kFirstLog; log <= kLastLog; log += 2) {
    const uint32_t m = 1u << log;
    if (m > upTo) break;
    const int32_t b = BenchBase(m);
    Row row{m, b, std::vector<double>(names.size(), -1.0), -1.0};
    const uint32_t warm = IntLog2(m) + 1;
    Modulus x;
    InitModulus(&x, b, m);
    mpz_t want, got;
    mpz_inits(want, got, nullptr);
    std::string notes;

    // Checks first. The engine: every form gives the same digits.
    std::vector<int64_t> reference;
    bool formRuns[kForms] = {};
    for (int f = 0; f < kForms; ++f) {
      if (!SelectEngineForm(forms[f])) continue;
      if ((f == kAvx2All || f == kAvx512All) && allCores <= 2) continue;  // as _t2 or 1
      std::vector<int64_t> digits = EngineDigits(b, m, warm + 1, forms[f].set, forms[f].threads);
      if (digits.empty()) {
        notes += std::string(" ") + forms[f].name + ": no memory;";
        continue;
      }
      formRuns[f] = true;
      if (reference.empty()) {
        reference = digits;
        NumberOf(x, reference, want);
      } else if (digits != reference) {
        notes += std::string(" ") + forms[f].name + " digits DIFFER from " + forms[0].name + ";";
        allAgree = false;
      }
    }
    // GMP squares the engine's previous power: the same number must come out.
    if (!reference.empty()) {
      NumberOf(x, EngineDigits(b, m, warm, forms[0].set, 1), got);
      mpz_mul(got, got, got);
      mpz_tdiv_r(got, got, x.n);
      if (mpz_cmp(got, want) != 0) {
        notes += " GMP DIFFERS from the engine;";
        allAgree = false;
      }
    }
    // FFTW, one thread and all cores: log2(m)+3 squarings of b-2.
    const int fftwThreads[] = {1, static_cast<int>(allCores)};
    FftwSquarer fftw[2] = {};
    bool fftwRuns[2] = {};
    for (int v = 0; v < 2; ++v) {
      if (v == 1 && allCores == 1) continue;  // the same as fftw_t1
      const double planStart = Now();
      if (!InitFftw(&fftw[v], b, m, fftwThreads[v])) {
        notes += " FFTW cannot plan;";
        continue;
      }
      fftwRuns[v] = true;
      const double planSecs = Now() - planStart;
      for (uint32_t s = 0; s < warm + 2; ++s) SquareFftw(&fftw[v], 1.0 / fftw[v].M);
      NumberOf(x, FftwDigits(fftw[v]), got);
      if (!reference.empty() && mpz_cmp(got, want) != 0) {
        notes += " FFTW on " + std::to_string(fftwThreads[v]) + " DIFFERS from the engine;";
        allAgree = false;
      }
      std::fprintf(stderr,
                   "m = %u: FFTW plans on %d thread(s) took %.1f s; largest rounding error "
                   "of the check %.4f\n", m, fftwThreads[v], planSecs, fftw[v].maxErr);
    }

    // Then the times, each contender once per round, the least kept.
    auto keep = [](double* best, double us) {
      if (us >= 0.0 && (*best < 0.0 || us < *best)) *best = us;
    };
    double transforms = -1.0;
    for (int r = 0; r < rounds; ++r) {
      for (int f = 0; f < kForms; ++f) {
        if (!formRuns[f]) continue;
        const double us = EngineTime(b, m, forms[f].set, forms[f].threads) * 1e6;
        if (us < 0.0 && r == 0) notes += std::string(" ") + forms[f].name + ": not run;";
        keep(&row.us[f], us);
      }
      if (!reference.empty()) {
        keep(&row.us[kGmp], SecondsPerStep([&] {
               mpz_mul(got, got, got);
               mpz_tdiv_r(got, got, x.n);
             }) * 1e6);
      }
      for (int v = 0; v < 2; ++v) {
        if (!fftwRuns[v]) continue;
        double t = -1.0;
        keep(&row.us[v == 0 ? kFftw1 : kFftwAll], FftwTime(&fftw[v], v == 0 ? &t : nullptr) * 1e6);
        if (v == 0) keep(&transforms, t * 1e6);
      }
    }
    for (FftwSquarer& q : fftw) ReleaseFftw(&q);
    if (transforms > 0.0) row.transformShare = transforms / row.us[kFftw1];
    row.us[kFloor] = FloorUs(machine, m);
    row.us[kFloor512] = Floor512Us(machine, m);

    char line[64];
    std::snprintf(line, sizeof line, "%8u %7d", m, b);
    std::string text = line;
    std::fprintf(tsv, "%u\t%d", m, b);
    for (size_t c = 0; c < names.size(); ++c) {
      if (!shown[c]) continue;
      char cell[32];
      std::snprintf(cell, sizeof cell, " %10s", TimeCell(row.us[c]).c_str());
      text += cell;
      std::fprintf(tsv, "\t%s", Cell(row.us[c], "%.6g").c_str());
    }
    for (size_t r = 0; r < ratioNames.size(); ++r) {
      const int* pair = ratioPairs[ratioShown[r]];
      const double v = Ratio(row.us[pair[0]], row.us[pair[1]]);
      char cell[40];
      std::snprintf(cell, sizeof cell, " %*s",
                    std::max<int>(9, static_cast<int>(ratioNames[r].size())),
                    Cell(v, "%.3f").c_str());
      text += cell;
      std::fprintf(tsv, "\t%s", Cell(v, "%.4f").c_str());
    }
    text += "  " + Cell(row.transformShare, "%9.3f");
    std::fprintf(tsv, "\t%s\n", Cell(row.transformShare, "%.4f").c_str());
    std::printf("%s%s\n", text.c_str(), notes.empty() ? "" : (" ;" + notes).c_str());
    std::fflush(stdout);
    std::fflush(tsv);
    mpz_clears(want, got, nullptr);
    ClearModulus(&x);
  }
  std::fclose(tsv);
  fftw_cleanup_threads();

  // Thread scaling of the AVX2 engine at the largest size measured.
  uint32_t largest = 1u << kFirstLog;
  while (largest * 4 <= upTo && largest < (1u << kLastLog)) largest *= 4;
  if (sweep && largest > kMaxSinglePassExponent && SelectEngineForm(forms[1])) {
    const int32_t b = BenchBase(largest);
    std::printf("AVX2 engine at %d^%u+1 on T threads: time per squaring, speedup over "
                "one thread, speedup / T\n", b, largest);
    double one = -1.0;
    for (uint32_t t = 1; t <= std::min(allCores, 8u); ++t) {
      double us = -1.0;
      for (int r = 0; r < rounds; ++r) {
        const double t1 = EngineTime(b, largest, forms[1].set, t) * 1e6;
        if (t1 >= 0.0 && (us < 0.0 || t1 < us)) us = t1;
      }
      if (t == 1) one = us;
      std::printf("  T = %2u: %10s us  %5s  %5s\n", t, TimeCell(us).c_str(),
                  Cell(Ratio(one, us), "%.2f").c_str(), Cell(Ratio(one, us) / t, "%.2f").c_str());
      std::fflush(stdout);
    }
  }
  std::printf("Results %s; table written to %s\n",
              allAgree ? "agree at every size" : "DIFFER (see the notes)", tsvName);
  return allAgree ? 0 : 1;
}
