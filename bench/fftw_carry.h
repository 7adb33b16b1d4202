// The FFTW contender's carry pass (bench/fftw_compare) and the loops that measure the
// machine for its floor. Two forms of each, of the same arithmetic: plain C++ compiled
// for the baseline (fftw_carry.cpp) and AVX2 without fused multiply-add
// (fftw_carry_avx2.cpp), chosen at run time by the processor; the add/multiply loop
// also on 512-bit vectors (add_mul_avx512.cpp), for the 512-bit floor.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Four chunks of the array, each a run of whole rows of F elements (element n has the
// weight coarse[n / F] * fine[n % F]), normalised side by side with carries in from
// zero: lane g holds chunk g's two carry chains, its low digits (real parts) and its
// high digits (imaginary parts), so that 8 chains are in flight at once.
struct CarryGroup {
  double* z;             // the array, complex interleaved: the weighted square, scaled
  const double* coarse;  // complex interleaved, M / F of them
  const double* fine;    // complex interleaved, F of them (F even)
  uint32_t F;
  uint32_t row0[4];      // chunk g: rows row0[g] ... row0[g] + rows[g] - 1
  uint32_t rows[4];
  double b;
  bool track;            // keep the largest rounding error in maxErr
  double outLow[4];      // out: the carry out of the chunk's last low digit
  double outHigh[4];     // and out of its last high digit
  double maxErr;         // in and out
};

void CarryGroupPlain(CarryGroup* g);
void CarryGroupAvx2(CarryGroup* g);

// z[k] <- z[k]^2 * scale for k < count (complex interleaved).
void SquareScalePlain(double* z, size_t count, double scale);
void SquareScaleAvx2(double* z, size_t count, double scale);

// Seconds for `loops` rounds of 12 vector adds and 12 vector multiplies in 6 + 6
// independent chains (8 doubles a vector in the AVX-512 form, 4 in the AVX2 one, 2 in
// the plain one); *flops gets the double operations done.
double AddMulLoopPlain(uint64_t loops, double* flops);
double AddMulLoopAvx2(uint64_t loops, double* flops);
double AddMulLoopAvx512(uint64_t loops, double* flops);

// Operations a second of the best of 7 runs of loop (one of the AddMulLoop forms),
// each run at least 0.05 s.
inline double PeakRate(double (*loop)(uint64_t, double*)) {
  uint64_t loops = 1u << 20;
  double best = 0.0;
  for (int r = 0; r < 7; ++r) {
    double flops = 0.0;
    const double secs = loop(loops, &flops);
    if (secs < 0.05) {
      loops *= 2;
      --r;
      continue;
    }
    if (flops / secs > best) best = flops / secs;
  }
  return best;
}

// The element step both forms share: unweight element z by (wr, wi), round, add the
// carries, split off the new ones and weight the balanced digits again.
namespace fftw_carry {

// Nearest integer for |v| < 2^51 in round-to-nearest mode.
static inline double Round(double v) {
  constexpr double t = 6755399441055744.0;  // 1.5 * 2^52
  return (v + t) - t;
}

static inline void Step(double* z, double wr, double wi, double b, double invB, double* cl,
                        double* ch, bool track, double* err) {
  const double zr = z[0], zi = z[1];
  const double xl = zr * wr + zi * wi, xh = zi * wr - zr * wi;
  const double rl = Round(xl), rh = Round(xh);
  if (track) {
    const double el = xl > rl ? xl - rl : rl - xl, eh = xh > rh ? xh - rh : rh - xh;
    if (el > *err) *err = el;
    if (eh > *err) *err = eh;
  }
  const double vl = rl + *cl, vh = rh + *ch;
  *cl = Round(vl * invB);
  *ch = Round(vh * invB);
  const double dl = vl - *cl * b, dh = vh - *ch * b;
  z[0] = dl * wr - dh * wi;
  z[1] = dl * wi + dh * wr;
}

// Rows from..rows-1 of chunk g of the group (its carries in cl, ch) one element at a time.
static inline void ChunkTail(CarryGroup* q, int g, uint32_t from, double* cl, double* ch,
                             double* err) {
  const double invB = 1.0 / q->b;
  for (uint32_t r = from; r < q->rows[g]; ++r) {
    const uint32_t row = q->row0[g] + r;
    const double cr = q->coarse[2 * size_t{row}], ci = q->coarse[2 * size_t{row} + 1];
    double* z = q->z + 2 * size_t{row} * q->F;
    for (uint32_t j = 0; j < q->F; ++j) {
      const double fr = q->fine[2 * j], fi = q->fine[2 * j + 1];
      Step(z + 2 * size_t{j}, cr * fr - ci * fi, cr * fi + ci * fr, q->b, invB, cl, ch, q->track,
           err);
    }
  }
}

}  // namespace fftw_carry

namespace fftw_carry {

// The loop of AddMulLoop* over a vector type V of doubles (GCC's vector extension):
// 6 chains of adds and 6 of multiplies, two operations each a round, enough
// independent work to keep two adders and two multipliers busy at a latency of 3.
template <typename V>
static inline double AddMulLoop(uint64_t loops, double* flops) {
  constexpr int kLanes = sizeof(V) / sizeof(double);
  V a0, a1, a2, a3, a4, a5, p0, p1, p2, p3, p4, p5, c, d, e;
  for (int k = 0; k < kLanes; ++k) {
    a0[k] = 1.0 + k; a1[k] = 2.0 + k; a2[k] = 3.0 + k; a3[k] = 4.0 + k; a4[k] = 5.0 + k;
    a5[k] = 6.0 + k;
    p0[k] = 1.1 + k; p1[k] = 1.2 + k; p2[k] = 1.3 + k; p3[k] = 1.4 + k; p4[k] = 1.5 + k;
    p5[k] = 1.6 + k;
    c[k] = 0.001;
    d[k] = 1.000001;
    e[k] = 1.0 / 1.000001;  // not exactly 1/d: the products wander but stay near
  }
  // Opaque to the compiler: no value known, so no chain folds to a constant.
  asm volatile("" : "+x"(a0), "+x"(a1), "+x"(a2), "+x"(a3), "+x"(a4), "+x"(a5));
  asm volatile("" : "+x"(p0), "+x"(p1), "+x"(p2), "+x"(p3), "+x"(p4), "+x"(p5));
  asm volatile("" : "+x"(c), "+x"(d), "+x"(e));
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < loops; ++i) {
    a0 += c; a1 += c; a2 += c; a3 += c; a4 += c; a5 += c;
    p0 *= d; p1 *= d; p2 *= d; p3 *= d; p4 *= d; p5 *= d;
    a0 -= c; a1 -= c; a2 -= c; a3 -= c; a4 -= c; a5 -= c;
    p0 *= e; p1 *= e; p2 *= e; p3 *= e; p4 *= e; p5 *= e;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const V sum = a0 + a1 + a2 + a3 + a4 + a5 + p0 + p1 + p2 + p3 + p4 + p5;
  volatile double sink = 0.0;
  for (int k = 0; k < kLanes; ++k) sink = sink + sum[k];
  *flops = static_cast<double>(loops) * 24.0 * kLanes;
  return secs;
}

}  // namespace fftw_carry
