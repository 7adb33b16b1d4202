/* GMP's verdict on b^m+1: "prime" when 2^(b^m) mod b^m+1 is 1, otherwise the 64-bit
 * residue as the records give it: the low byte of each of the value's base-b digits
 * m-8 ... m-1, in that order, in hex.
 *   gmp_residue B M */
#include <gmp.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: gmp_residue B M\n");
    return 2;
  }
  const unsigned long b = strtoul(argv[1], NULL, 10);
  const unsigned long m = strtoul(argv[2], NULL, 10);
  if (b < 2 || m < 8) {
    fprintf(stderr, "gmp_residue: b >= 2 and m >= 8 wanted\n");
    return 2;
  }
  mpz_t e, n, r, two, top, scale;
  mpz_inits(e, n, r, two, top, scale, NULL);
  mpz_ui_pow_ui(e, b, m);
  mpz_add_ui(n, e, 1);
  mpz_set_ui(two, 2);
  mpz_powm(r, two, e, n);
  if (mpz_cmp_ui(r, 1) == 0) {
    printf("prime\n");
    return 0;
  }
  mpz_ui_pow_ui(scale, b, m - 8);
  mpz_fdiv_q(top, r, scale);
  char text[17];
  for (int k = 0; k < 8; ++k) {
    snprintf(text + 2 * k, 3, "%02x", (unsigned)(mpz_fdiv_q_ui(top, top, b) & 0xff));
  }
  printf("%s\n", text);
  return 0;
}
