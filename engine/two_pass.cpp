// Two-pass square: the length-N = N1*N2 transform as N2-point column transforms,
// a twiddle by e^(-2*pi*i*n1*k2/N), and N1-point row transforms (four-step form).
// The rows are squared where they lie; the conjugated result lets the same-signed
// column transform serve as the inverse. The SSE3 and scalar row twiddles are here,
// the AVX2 ones in two_pass_avx2.cpp.
#include <algorithm>

#include "engine/column_stripes.h"
#include "engine/complex.h"
#include "engine/engine.h"

namespace {

// r with its bits low-to-high turned high-to-low, bits of them.
uint32_t BitReverse(uint32_t r, uint32_t bits) {
  uint32_t out = 0;
  for (uint32_t k = 0; k < bits; ++k) {
    out = (out << 1) | (r & 1);
    r >>= 1;
  }
  return out;
}

}  // namespace

// Fine factors e^(i*x*phi), x = 0 ... 15, then coarse factors e^(i*16j*phi),
// j = 0 ... N1/16-1, with phi = i*theta exact in extended precision.
void FillTwiddleBlock(double* block, double theta, int32_t i, uint32_t N1) {
  long double phi = static_cast<long double>(i) * static_cast<long double>(theta);
  long double x = 0.0L;
  for (uint32_t e = 0; e < 16; ++e) {
    long double s, c;
    SinCosExtended(x * phi, &s, &c);
    block[2 * e] = static_cast<double>(s);
    block[2 * e + 1] = static_cast<double>(c);
    x = x + 1.0L;
  }
  long double y = 0.0L;
  for (uint32_t e = 16; e < 16 + N1 / 16; ++e) {
    long double s, c;
    SinCosExtended(y * phi, &s, &c);
    block[2 * e] = static_cast<double>(s);
    block[2 * e + 1] = static_cast<double>(c);
    y = y + 16.0L;
  }
}

size_t RowTwiddleDoubles(Layout layout) {
  return 2 * (size_t{layout.rowLength} / 16 + 16) * layout.rowCount;
}

// Block r (N1/16 + 16 entries) holds the factors of frequency bitrev(r); block 0 is
// left unwritten, row 0 needing no twiddle.
void BuildRowTwiddles(double* table, Layout layout) {
  const uint32_t N1 = layout.rowLength, N2 = layout.rowCount;
  long double pi = PiExtended();
  double theta = static_cast<double>((pi + pi) / static_cast<long double>(N1 * N2));
  uint32_t entries = N1 / 16 + 16;
  if (N2 == 1) return;
  uint32_t bits = IntLog2(N2);
  for (uint32_t i = 1; i < N2; ++i) {
    uint32_t r = BitReverse(i, bits);
    FillTwiddleBlock(table + 2 * size_t{entries} * r, theta, static_cast<int32_t>(i), N1);
  }
}

// Element n1 = 16j + x of the row <- D * conj(C_j * F_x); element 0 unchanged.
// F_x is entry offset + x of table, C_j entry offset + 16 + j. N1 a multiple of 16.
void MultiplyRowTwiddlesScalar(uint32_t N1, uint32_t offset, double* row, const double* table) {
  const double* fine = table + 2 * size_t{offset};
  const double* coarse = fine + 32;
  for (uint32_t n1 = 1; n1 < N1; ++n1) {
    uint32_t j = n1 / 16, x = n1 % 16;
    double pIm, pRe;
    if (j == 0) {
      pIm = fine[2 * x];
      pRe = fine[2 * x + 1];
    } else if (x == 0) {
      pIm = coarse[2 * j];
      pRe = coarse[2 * j + 1];
    } else {
      double sc = coarse[2 * j], cc = coarse[2 * j + 1];
      double sf = fine[2 * x], cf = fine[2 * x + 1];
      pRe = cc * cf - sc * sf;
      pIm = cc * sf + sc * cf;
    }
    double* d = row + 2 * n1;
    double dIm = d[0], dRe = d[1];
    d[0] = dIm * pRe - dRe * pIm;
    d[1] = dRe * pRe + dIm * pIm;
  }
}

namespace {

// C_j * F_x for table entries, C_j in both lanes of c: (cc sf + sc cf, cc cf - sc sf).
inline V2 MulEntries(V2 c, V2 f) {
  V2 a = Mul(f, DupHigh(c));       // (sf cc, cf cc)
  V2 b = Mul(Swap(f), DupLow(c));  // (cf sc, sf sc)
  return Add(a, Xor(b, SignSecond<V2>()));
}

}  // namespace

// One element a vector: block 0 by F_x alone (element 0 keeps its bits: F_0 = e^0,
// whose product could turn a -0 into +0), element 16j by C_j alone, the rest by C_j F_x.
void MultiplyRowTwiddles(uint32_t N1, uint32_t offset, double* row, const double* table) {
  const double* fine = table + 2 * size_t{offset};
  const double* coarse = fine + 32;
  V2 f[16];
  for (uint32_t x = 0; x < 16; ++x) {
    f[x] = Load<V2>(fine + 2 * x);
    if (x != 0) Store(row + 2 * x, MulConj(Load<V2>(row + 2 * x), f[x]));
  }
  for (uint32_t j = 1; j < N1 / 16; ++j) {
    const V2 c = LoadBoth<V2>(coarse + 2 * j);
    double* d = row + 32 * size_t{j};
    Store(d, MulConj(Load<V2>(d), c));
    for (uint32_t x = 1; x < 16; ++x) {
      Store(d + 2 * x, MulConj(Load<V2>(d + 2 * x), MulEntries(c, f[x])));
    }
  }
}

void SquareTwiddledRow(const double* sines, uint32_t n, double* row, const double* twiddles) {
  MultiplyRowTwiddles(n, 0, row, twiddles);
  SquareSinglePass(sines, n, row);
  MultiplyRowTwiddles(n, 0, row, twiddles);
}

namespace {

// One squaring's share-out: column groups in stripes, rows in contiguous ranges. The
// row square is the single-pass square of one row.
struct TwoPassJob {
  const PlanView* view;
  double* array;
  uint32_t N1, N2, rowTasks;
  ColumnStripes columns;
  uint32_t FirstRow(uint32_t t) const {
    return static_cast<uint32_t>(uint64_t{N2} * t / rowTasks);
  }
};

void ForwardColumnsTask(void* ctx, uint32_t t) {
  TwoPassJob& j = *static_cast<TwoPassJob*>(ctx);
  j.columns.Take(t, [&](uint32_t g) {
    j.view->kernels->columnForward(j.view->columnSines, j.array + 8 * size_t{g}, j.N2, j.N1 + 4);
  });
}

// Row r: twiddled (not row 0), squared and twiddled back in one visit.
void RowsTask(void* ctx, uint32_t t) {
  const TwoPassJob& j = *static_cast<const TwoPassJob*>(ctx);
  const Kernels& k = *j.view->kernels;
  const double* twiddles = j.view->rowTwiddles;
  for (uint32_t r = j.FirstRow(t); r < j.FirstRow(t + 1); ++r) {
    double* row = j.array + 2 * size_t{r} * (j.N1 + 4);
    const uint32_t offset = r * (j.N1 / 16 + 16);
    if (offset != 0) {
      k.squareTwiddledRow(RowKernelSines(*j.view), j.N1, row, twiddles + 2 * size_t{offset});
    } else {
      k.squareRow(RowKernelSines(*j.view), j.N1, row);
    }
  }
}

void InverseColumnsTask(void* ctx, uint32_t t) {
  TwoPassJob& j = *static_cast<TwoPassJob*>(ctx);
  j.columns.Take(t, [&](uint32_t g) {
    j.view->kernels->columnInverse(j.view->columnSines, j.array + 8 * size_t{g}, j.N2, j.N1 + 4);
  });
}

}  // namespace

uint32_t ColumnTasks(uint32_t N1, uint32_t threads) {
  return threads == 1 ? 1 : std::min(threads, N1 / 4);
}

uint32_t RowTasks(uint32_t N2, uint32_t threads) {
  return threads == 1 ? 1 : std::min(4 * threads, N2);
}

// Column pass, then each row twiddled, squared and twiddled back in one visit (row 0
// has no twiddle), then the inverse column pass. The spare elements are not touched.
// Rows are independent and so are groups of four columns: the workers share them out,
// each computed exactly as on one thread, whoever takes it.
void SquareTwoPass(const PlanView& view, double* array) {
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount;
  WorkerPool* pool = N1 * N2 < kMinSharedTwoPassElements ? nullptr : view.pool;
  const uint32_t threads = ThreadsOf(pool);
  TwoPassJob job = {&view, array, N1, N2, RowTasks(N2, threads), {}};
  job.columns.Reset(N1 / 4, ColumnTasks(N1, threads));
  ParallelFor(pool, job.columns.Stripes(), ForwardColumnsTask, &job);
  ParallelFor(pool, job.rowTasks, RowsTask, &job);
  job.columns.Reset(N1 / 4, ColumnTasks(N1, threads));
  ParallelFor(pool, job.columns.Stripes(), InverseColumnsTask, &job);
}

void SquareTwoPassScalar(const PlanView& view, double* array) {
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount;
  const double* rowTwiddles = view.rowTwiddles;
  const double* columnSines = view.columnSines;
  const uint32_t S = N1 + 4;
  for (uint32_t g = 0; g < N1 / 4; ++g) {
    ColumnForwardScalar(columnSines, array + 8 * size_t{g}, N2, S);
  }
  uint32_t offset = 0;
  for (uint32_t r = 0; r < N2; ++r) {
    double* row = array + 2 * size_t{r} * S;
    if (offset != 0) MultiplyRowTwiddlesScalar(N1, offset, row, rowTwiddles);
    SquareSinglePassScalar(view.rowSines, N1, row);
    if (offset != 0) MultiplyRowTwiddlesScalar(N1, offset, row, rowTwiddles);
    offset += N1 / 16 + 16;
  }
  for (uint32_t g = 0; g < N1 / 4; ++g) {
    ColumnInverseScalar(columnSines, array + 8 * size_t{g}, N2, S);
  }
}
