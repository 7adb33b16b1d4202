// A GMP integer that frees itself, for prp/'s exact arithmetic beside the engine.
#pragma once

#include <gmp.h>

struct Big {
  mpz_t v;
  Big() { mpz_init(v); }
  ~Big() { mpz_clear(v); }
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;
};
