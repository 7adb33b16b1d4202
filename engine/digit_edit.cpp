// A whole amount added to one digit of a normalised array.
#include "engine/digit_edit.h"

#include <cmath>

void AddToDigit(const PlanView& view, double* array, uint32_t n, int32_t amount) {
  const uint32_t N1 = view.layout.rowLength, N2 = view.layout.rowCount;
  const uint32_t M = N1 * N2;
  const bool upper = n >= M;
  const uint32_t e = upper ? n - M : n;
  const uint32_t k = e / N1, j = e % N1;
  const double* w = view.weights;
  // W = coarse k times fine j, formed as the normalisation forms it.
  double s = w[2 * j], c = w[2 * j + 1];
  if (k != 0) {
    const double sk = w[2 * (N1 + k)], ck = w[2 * (N1 + k) + 1];
    if (j == 0) {
      s = sk;
      c = ck;
    } else {
      const double sj = s, cj = c;
      s = ck * sj + sk * cj;
      c = ck * cj - sk * sj;
    }
  }
  double* z = array + 2 * (size_t{k} * (N1 + 4) + j);
  double up = std::nearbyint(s * z[1] + c * z[0]);
  double low = std::nearbyint(c * z[1] - s * z[0]);
  (upper ? up : low) += amount;
  z[0] = c * up - s * low;
  z[1] = c * low + s * up;
}
