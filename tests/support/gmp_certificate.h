// A GMP-only judge and maker of N-1 certificates of N = b^m+1, written from
// Pocklington's theorem alone and independent of the program's code, so that it can
// judge the program's certificates.
//
// Theorem: if F divides N-1, F^2 > N, and for every prime l of F some base a has
// a^(N-1) = 1 (mod N) and gcd(a^((N-1)/l) - 1, N) = 1, then N is prime. Here
// N-1 = b^m and F = prod l^(m v_l(b)) over the witnessed primes l of b.
//
// The certificate, one JSON object with exactly these keys:
//   {"number": "b^m+1", "b": b, "m": m, "method": "N-1",
//    "factors": [{"prime": l, "exponent": v}, ...],   the whole of b, primes increasing
//    "witnesses": [{"prime": l, "base": a}, ...]}     primes of F, any order, 2 <= a <= 2^16
// with b even in 2 ... 2^31-1 and m a power of two in 32 ... 4194304.
#pragma once

#include <cstdint>
#include <string>

struct GmpCertificateCheck {
  enum class Verdict { kRefused, kAccepted };
  Verdict verdict = Verdict::kRefused;
  std::string reason;  // kRefused: the first check that failed

  bool accepted() const { return verdict == Verdict::kAccepted; }
};

// Accepted only when the text is such a certificate and the theorem's conditions hold,
// so that N is then prime. Duplicate keys, extra keys, non-integer numbers and trailing
// text are refused.
GmpCertificateCheck GmpCheckCertificate(const std::string& json);
// The same for a file's bytes; refused when the file cannot be read.
GmpCertificateCheck GmpCheckCertificateFile(const std::string& path);

// An honest certificate of b^m+1, one line ending in "\n", keys in the order above:
// factors by trial division; as witnesses the largest prime powers l^v of b first until
// F^2 > N, listed by increasing prime; for each the smallest base a = 2, 3, 4, ... that
// works (always a prime: if neither c nor d works, c^e = d^e = 1 gives (cd)^e = 1, so
// trying only primes finds the same). "" when b or m is outside the format, when N shows itself composite
// (a^(N-1) != 1, or a proper factor in a gcd), or when no base up to 2^16 works.
std::string GmpMakeCertificate(uint32_t b, uint32_t m);
