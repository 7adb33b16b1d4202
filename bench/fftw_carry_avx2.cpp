// The AVX2 forms of fftw_carry.h (compiled with -mavx2 -mno-fma): lane g of every
// vector is chunk g of the group, two elements a step, moved in and out of lanes by
// 4x4 transposes.
#include <immintrin.h>

#include <algorithm>

#include "bench/fftw_carry.h"

namespace {

// x_k[g] = s_g[k]: rows s0 ... s3 of four doubles into columns (its own inverse).
inline void Transpose(__m256d s0, __m256d s1, __m256d s2, __m256d s3, __m256d* x0, __m256d* x1,
                      __m256d* x2, __m256d* x3) {
  // The unpacks pair doubles within each 128-bit half, t0 = s0[0] s1[0] s0[2] s1[2]; the permutes
  // then join two low halves (0x20) or two high halves (0x31), giving x0 = s0[0] s1[0] s2[0]
  // s3[0].
  const __m256d t0 = _mm256_unpacklo_pd(s0, s1), t1 = _mm256_unpackhi_pd(s0, s1);
  const __m256d t2 = _mm256_unpacklo_pd(s2, s3), t3 = _mm256_unpackhi_pd(s2, s3);
  *x0 = _mm256_permute2f128_pd(t0, t2, 0x20);
  *x1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  *x2 = _mm256_permute2f128_pd(t0, t2, 0x31);
  *x3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Rounds ties to even whatever rounding mode is set, where fftw_carry::Round needs
// round-to-nearest mode and |v| < 2^51.
inline __m256d Nearest(__m256d v) {
  return _mm256_round_pd(v, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// One element of each lane: (yr, yi) unweighted by (wr, wi), rounded, carried, weighted
// again into (*outR, *outI).
template <bool kTrack>
inline void StepLanes(__m256d yr, __m256d yi, __m256d wr, __m256d wi, __m256d b, __m256d invB,
                      __m256d* cl, __m256d* ch, __m256d* err, __m256d* outR, __m256d* outI) {
  const __m256d xl = _mm256_add_pd(_mm256_mul_pd(yr, wr), _mm256_mul_pd(yi, wi));
  const __m256d xh = _mm256_sub_pd(_mm256_mul_pd(yi, wr), _mm256_mul_pd(yr, wi));
  const __m256d rl = Nearest(xl), rh = Nearest(xh);
  if constexpr (kTrack) {
    // -0.0 has only the sign bit set, so andnot with it yields the absolute value.
    const __m256d sign = _mm256_set1_pd(-0.0);
    *err = _mm256_max_pd(*err, _mm256_andnot_pd(sign, _mm256_sub_pd(xl, rl)));
    *err = _mm256_max_pd(*err, _mm256_andnot_pd(sign, _mm256_sub_pd(xh, rh)));
  }
  const __m256d vl = _mm256_add_pd(rl, *cl), vh = _mm256_add_pd(rh, *ch);
  *cl = Nearest(_mm256_mul_pd(vl, invB));
  *ch = Nearest(_mm256_mul_pd(vh, invB));
  // Rounding the quotient to nearest leaves balanced digits: with b = 10, vl = 27 gives a carry of
  // 3 and the digit -3.
  const __m256d dl = _mm256_sub_pd(vl, _mm256_mul_pd(*cl, b));
  const __m256d dh = _mm256_sub_pd(vh, _mm256_mul_pd(*ch, b));
  *outR = _mm256_sub_pd(_mm256_mul_pd(dl, wr), _mm256_mul_pd(dh, wi));
  *outI = _mm256_add_pd(_mm256_mul_pd(dl, wi), _mm256_mul_pd(dh, wr));
}

template <bool kTrack>
void CarryGroupLanes(CarryGroup* q) {
  const __m256d b = _mm256_set1_pd(q->b), invB = _mm256_set1_pd(1.0 / q->b);
  __m256d cl = _mm256_setzero_pd(), ch = _mm256_setzero_pd(), err = _mm256_setzero_pd();
  const uint32_t common = std::min({q->rows[0], q->rows[1], q->rows[2], q->rows[3]});
  const size_t F = q->F;
  for (uint32_t r = 0; r < common; ++r) {
    double* z[4];
    double crs[4], cis[4];
    for (int g = 0; g < 4; ++g) {
      const size_t row = q->row0[g] + r;
      crs[g] = q->coarse[2 * row];
      cis[g] = q->coarse[2 * row + 1];
      z[g] = q->z + 2 * row * F;
    }
    const __m256d cr = _mm256_loadu_pd(crs), ci = _mm256_loadu_pd(cis);
    // A 256-bit load holds two complex elements, so F must be even or the last step would run past
    // the row.
    for (size_t j = 0; j < F; j += 2) {
      __m256d y0, y1, y2, y3;  // re_j, im_j, re_(j+1), im_(j+1) of the four chunks
      Transpose(_mm256_loadu_pd(z[0] + 2 * j), _mm256_loadu_pd(z[1] + 2 * j),
                _mm256_loadu_pd(z[2] + 2 * j), _mm256_loadu_pd(z[3] + 2 * j), &y0, &y1, &y2, &y3);
      // All four lanes stand at the same column j and share the fine weight; only the coarse
      // weight differs by lane.
      const __m256d f0r = _mm256_set1_pd(q->fine[2 * j]), f0i = _mm256_set1_pd(q->fine[2 * j + 1]);
      const __m256d f1r = _mm256_set1_pd(q->fine[2 * j + 2]);
      const __m256d f1i = _mm256_set1_pd(q->fine[2 * j + 3]);
      const __m256d w0r = _mm256_sub_pd(_mm256_mul_pd(cr, f0r), _mm256_mul_pd(ci, f0i));
      const __m256d w0i = _mm256_add_pd(_mm256_mul_pd(cr, f0i), _mm256_mul_pd(ci, f0r));
      const __m256d w1r = _mm256_sub_pd(_mm256_mul_pd(cr, f1r), _mm256_mul_pd(ci, f1i));
      const __m256d w1i = _mm256_add_pd(_mm256_mul_pd(cr, f1i), _mm256_mul_pd(ci, f1r));
      __m256d o0, o1, o2, o3;
      // Element j must go before j + 1, as the carries it leaves in cl and ch are the next
      // element's carries in.
      StepLanes<kTrack>(y0, y1, w0r, w0i, b, invB, &cl, &ch, &err, &o0, &o1);
      StepLanes<kTrack>(y2, y3, w1r, w1i, b, invB, &cl, &ch, &err, &o2, &o3);
      __m256d s0, s1, s2, s3;
      Transpose(o0, o1, o2, o3, &s0, &s1, &s2, &s3);
      _mm256_storeu_pd(z[0] + 2 * j, s0);
      _mm256_storeu_pd(z[1] + 2 * j, s1);
      _mm256_storeu_pd(z[2] + 2 * j, s2);
      _mm256_storeu_pd(z[3] + 2 * j, s3);
    }
  }
  // The lanes are spilled to scalars so that ChunkTail can finish the longer chunks: 128 rows over
  // 12 chunks, for one, gives chunks of 10 and 11.
  double cls[4], chs[4], errs[4];
  _mm256_storeu_pd(cls, cl);
  _mm256_storeu_pd(chs, ch);
  _mm256_storeu_pd(errs, err);
  double e = std::max({q->maxErr, errs[0], errs[1], errs[2], errs[3]});
  for (int g = 0; g < 4; ++g) {
    fftw_carry::ChunkTail(q, g, common, &cls[g], &chs[g], &e);
    q->outLow[g] = cls[g];
    q->outHigh[g] = chs[g];
  }
  q->maxErr = e;
}

}  // namespace

void CarryGroupAvx2(CarryGroup* q) {
  if (q->track) {
    CarryGroupLanes<true>(q);
  } else {
    CarryGroupLanes<false>(q);
  }
  // The lanes' loop may return with the upper halves dirty (GCC 12 at -O2), which
  // slows every SSE instruction after it, the engine's SSE3 form among them, several
  // times over.
  _mm256_zeroupper();
}

void SquareScaleAvx2(double* z, size_t count, double scale) {
  const __m256d s = _mm256_set1_pd(scale), twice = _mm256_set1_pd(2.0 * scale);
  size_t k = 0;
  for (; k + 2 <= count; k += 2) {
    const __m256d v = _mm256_loadu_pd(z + 2 * k);                // r0 i0 r1 i1
    const __m256d sq = _mm256_mul_pd(v, v);                       // r0^2 i0^2 ...
    const __m256d cross = _mm256_mul_pd(v, _mm256_permute_pd(v, 0x5));  // r0 i0, i0 r0, ...
    const __m256d re = _mm256_sub_pd(sq, _mm256_permute_pd(sq, 0x5));   // r^2 - i^2 in 0, 2
    // Mask 0xa takes slots 1 and 3 from the cross products. For 3 + 4i at scale 1, re holds -7 and
    // 7, the doubled cross holds 24 and 24, and the blend keeps -7 and 24.
    const __m256d out = _mm256_blend_pd(_mm256_mul_pd(re, s), _mm256_mul_pd(cross, twice), 0xa);
    _mm256_storeu_pd(z + 2 * k, out);
  }
  // An odd count leaves one element: with count 5 the loop stops at k = 4 and the plain form
  // squares the last.
  if (k < count) SquareScalePlain(z + 2 * k, count - k, scale);
}

double AddMulLoopAvx2(uint64_t loops, double* flops) {
  // 32 bytes make 4 lanes, so flops comes to 96 per loop.
  typedef double V4 __attribute__((vector_size(32)));
  return fftw_carry::AddMulLoop<V4>(loops, flops);
}
