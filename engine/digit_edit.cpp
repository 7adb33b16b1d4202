// A whole amount added to one digit of a normalised array, and an array set from its
// digits.
#include "engine/digit_edit.h"

#include <cmath>

namespace {

// Both edits work element by element: the weight's sine and cosine come from the view's table, and
// one shared store step applies them, so an edited element and a freshly set one are formed by the
// same operations.
struct Weight {
  double s, c;
};

// W = coarse k times fine j, formed as the normalisation forms it.
Weight WeightOf(const PlanView& view, uint32_t k, uint32_t j) {
  const uint32_t N1 = view.layout.rowLength;
  const double* w = view.weights;
  if (k == 0) return {w[2 * j], w[2 * j + 1]};
  const double sk = w[2 * (N1 + k)], ck = w[2 * (N1 + k) + 1];
  if (j == 0) return {sk, ck};
  const double sj = w[2 * j], cj = w[2 * j + 1];
  return {ck * sj + sk * cj, ck * cj - sk * sj};
}

// Multiplies low + i*up by the conjugate of w, because the table's angles are negative while
// stored elements carry the positive one.
void Store(double* z, Weight w, double up, double low) {
  z[0] = w.c * up - w.s * low;
  z[1] = w.c * low + w.s * up;
}

}  // namespace

void AddToDigit(const PlanView& view, double* array, uint32_t n, int32_t amount) {
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount;
  const uint32_t M = N1 * N2;
  // With N1 = 1024, N2 = 4, n = 5200: M = 4096, so upper, e = 1104, k = 1, j = 80, at double 2 *
  // (1028 + 80) = 2216.
  const bool upper = n >= M;
  const uint32_t e = upper ? n - M : n;
  const uint32_t k = e / N1, j = e % N1;
  const Weight w = WeightOf(view, k, j);
  double* z = array + 2 * (size_t{k} * (N1 + 4) + j);
  // Each stored double mixes both digits, so both are recovered and rewritten; no carry follows
  // the addition.
  double up = std::nearbyint(w.s * z[1] + w.c * z[0]);
  double low = std::nearbyint(w.c * z[1] - w.s * z[0]);
  (upper ? up : low) += amount;
  Store(z, w, up, low);
}

void SetDigits(const PlanView& view, double* array, const int32_t* digits) {
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount;
  const uint32_t M = N1 * N2;
  for (uint32_t k = 0; k < N2; ++k) {
    double* row = array + 2 * size_t{k} * (N1 + 4);
    for (uint32_t j = 0; j < N1; ++j) {
      const uint32_t n = k * N1 + j;
      Store(row + 2 * j, WeightOf(view, k, j), digits[n + M], digits[n]);
    }
    for (uint32_t i = 0; i < 8; ++i) row[2 * N1 + i] = 0.0;
  }
}
