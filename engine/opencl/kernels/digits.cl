// The digit operations of engine/digits.cpp on a normalised array, each element alone,
// in its operations' order: its m digits out, and every digit rounded and weighted
// again. The helpers are normalize.cl's (built before this file).

// static_cast<int32_t> of a double on x86 (the CPU's ArrayDigits): the integer toward
// zero, 0x80000000 for a NaN or a value out of range.
inline int ToInt32(double v) {
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT_MIN;
  return (int)v;
}

// digits[n] = a_n from the real part of logical element n, digits[n + M] = a_(n+M) from
// its imaginary part: Z * W rounded, W = coarse k times fine j as ArrayDigits forms it.
__kernel void ArrayDigits(__global const double* array, __global const double* w, uint N1,
                          uint M, __global int* digits) {
  const uint n = get_global_id(0);
  const uint k = n / N1, j = n % N1;
  const double sk = w[2 * (N1 + k)], ck = w[2 * (N1 + k) + 1];
  const double sj = w[2 * j], cj = w[2 * j + 1];
  const double s = ck * sj + sk * cj, c = ck * cj - sk * sj;
  __global const double* z = ElementAt((__global double*)array, N1, n);
  const double z1 = z[0], z2 = z[1];
  digits[n] = ToInt32(rint(c * z2 - s * z1));
  digits[n + M] = ToInt32(rint(s * z2 + c * z1));
}

// Logical element n's digits rounded to their integers and weighted again (ReweightDigits).
__kernel void ReweightDigits(__global double* array, __global const double* w, uint N1) {
  const uint n = get_global_id(0);
  const Cx wt = WeightOf(w, N1, n);
  __global double* z = ElementAt(array, N1, n);
  const double z1 = z[0], z2 = z[1];
  const double up = RoundNearest(wt.x * z2 + wt.y * z1);
  const double low = RoundNearest(wt.y * z2 - wt.x * z1);
  z[0] = wt.y * up - wt.x * low;
  z[1] = wt.y * low + wt.x * up;
}
