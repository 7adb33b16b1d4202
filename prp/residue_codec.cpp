/*
 * Converts numbers modulo N = b^m + 1 between base-b digit arrays and fixed-width bytes, with GMP
 * integers in between. Create computes N, the byte width and a table of repeated squares of b,
 * which the conversions afterwards only read. Join and Split use that table to work on halves of
 * the digit array. The value N - 1 goes round both, since it needs one digit more than m.
 */
#include "prp/residue_codec.h"

#include <cstring>
#include <new>

namespace {

// Below this many digits the digits are joined and split one by one.
constexpr uint32_t kPlainDigits = 32;

}  // namespace

uint32_t ResidueBytes(int32_t b, uint32_t m) {
  mpz_t n;
  mpz_init(n);
  mpz_ui_pow_ui(n, static_cast<unsigned long>(b), m);
  mpz_add_ui(n, n, 1);
  // Bit length rounded up to whole bytes: b = 16, m = 2 gives N = 257, 9 bits, so 2 bytes.
  const uint32_t bytes = static_cast<uint32_t>((mpz_sizeinbase(n, 2) + 7) / 8);
  mpz_clear(n);
  return bytes;
}

ResidueCodec::Creation ResidueCodec::Create(int32_t b, uint32_t m,
                                            std::unique_ptr<ResidueCodec>* made) {
  std::unique_ptr<ResidueCodec> codec(new (std::nothrow) ResidueCodec());
  if (codec == nullptr) return Creation::OutOfMemory;
  codec->b_ = b;
  codec->m_ = m;
  mpz_init(codec->N_);
  mpz_ui_pow_ui(codec->N_, static_cast<unsigned long>(b), m);
  mpz_add_ui(codec->N_, codec->N_, 1);
  codec->bytes_ = static_cast<uint32_t>((mpz_sizeinbase(codec->N_, 2) + 7) / 8);
  // Ends as floor(log2 m): m = 8 passes 2, 4 and 8 and stops at 16, so 3. Join and Split halve
  // evenly only when m is a power of two.
  uint32_t levels = 0;
  while ((2u << levels) <= m) ++levels;
  codec->powers_.reset(new (std::nothrow) __mpz_struct[levels]);
  if (codec->powers_ == nullptr) {
    // ready_ is still false here, so the destructor will skip N_ and it has to be cleared by hand.
    mpz_clear(codec->N_);
    return Creation::OutOfMemory;
  }
  codec->levels_ = levels;
  for (uint32_t k = 0; k < levels; ++k) {
    mpz_init(&codec->powers_[k]);
    if (k == 0) {
      mpz_set_ui(&codec->powers_[0], static_cast<unsigned long>(b));
    } else {
      mpz_mul(&codec->powers_[k], &codec->powers_[k - 1], &codec->powers_[k - 1]);
    }
  }
  codec->ready_ = true;
  *made = std::move(codec);
  return Creation::Made;
}

ResidueCodec::~ResidueCodec() {
  if (!ready_) return;
  mpz_clear(N_);
  for (uint32_t k = 0; k < levels_; ++k) mpz_clear(&powers_[k]);
}

void ResidueCodec::Import(const uint8_t* in, mpz_t out) const {
  mpz_import(out, bytes_, -1, 1, 0, 0, in);
}

void ResidueCodec::Export(mpz_srcptr x, uint8_t* out) const {
  // mpz_export writes only the bytes x needs; the zeros fill the high end of a shorter value.
  std::memset(out, 0, bytes_);
  // x < N fits; mpz_export writes nothing for 0.
  mpz_export(out, nullptr, -1, 1, 0, 0, x);
}

// out <- sum digits[i] b^i, i < length = 2^level.
void ResidueCodec::Join(const int32_t* digits, uint32_t length, uint32_t level, mpz_t out) const {
  if (length <= kPlainDigits) {
    mpz_set_ui(out, 0);
    // Horner's rule from the top digit: digits {3, 2} in base 10 give 2, then 2 * 10 + 3 = 23. A
    // negative digit would wrap in the unsigned cast, hence the separate minusOne path.
    for (uint32_t i = length; i-- > 0;) {
      mpz_mul_ui(out, out, static_cast<unsigned long>(b_));
      mpz_add_ui(out, out, static_cast<unsigned long>(digits[i]));
    }
    return;
  }
  const uint32_t half = length / 2;
  mpz_t high;
  mpz_init(high);
  Join(digits + half, half, level - 1, high);
  Join(digits, half, level - 1, out);
  // The upper half weighs b^half, and half = 2^(level - 1): for length 64 at level 6 that is
  // powers_[5] = b^32.
  mpz_addmul(out, high, &powers_[level - 1]);
  mpz_clear(high);
}

// digits <- the length = 2^level digits of x < b^length; x is consumed.
void ResidueCodec::Split(mpz_t x, uint32_t length, uint32_t level, int32_t* digits) const {
  if (length <= kPlainDigits) {
    for (uint32_t i = 0; i < length; ++i) {
      digits[i] = static_cast<int32_t>(mpz_fdiv_q_ui(x, x, static_cast<unsigned long>(b_)));
    }
    return;
  }
  const uint32_t half = length / 2;
  mpz_t high;
  mpz_init(high);
  // The quotient goes to high and the remainder stays in x. With x < b^length both are below
  // b^half, so each half meets Split's precondition again.
  mpz_fdiv_qr(high, x, x, &powers_[level - 1]);
  Split(x, half, level - 1, digits);
  Split(high, half, level - 1, digits + half);
  mpz_clear(high);
}

void ResidueCodec::FromDigits(const int32_t* digits, bool minusOne, uint8_t* out) const {
  mpz_t x;
  mpz_init(x);
  if (minusOne) {
    mpz_sub_ui(x, N_, 1);
  } else {
    Join(digits, m_, levels_, x);
  }
  Export(x, out);
  mpz_clear(x);
}

ResidueRead ResidueCodec::ToDigits(const uint8_t* in, int32_t* digits) const {
  mpz_t x;
  mpz_init(x);
  Import(in, x);
  bool fits = mpz_cmp(x, N_) < 0;
  if (fits) {
    // Adding 1 and comparing with N detects N - 1 without a second big integer; x is restored
    // before it is split.
    mpz_add_ui(x, x, 1);
    const bool minusOne = mpz_cmp(x, N_) == 0;
    mpz_sub_ui(x, x, 1);
    if (minusOne) {
      // b^m = -1 has no m digits below b: balanced, it is -1 in digit 0.
      std::memset(digits, 0, sizeof(int32_t) * m_);
      digits[0] = -1;
    } else {
      Split(x, m_, levels_, digits);
    }
  }
  mpz_clear(x);
  return fits ? ResidueRead::Read : ResidueRead::NotReduced;
}

bool ResidueCodec::Reduced(const uint8_t* in) const {
  mpz_t x;
  mpz_init(x);
  Import(in, x);
  const bool fits = mpz_cmp(x, N_) < 0;
  mpz_clear(x);
  return fits;
}

// One gcd serves all residues, because a factor shared by any of them survives in the product
// modulo N. For N = 8^2 + 1 = 65, residues 5 and 2 give 10, whose gcd with 65 is 5, so false. A
// residue of 0 gives gcd N, also false; a count of 0 leaves the product 1, so true.
bool ResidueCodec::AllUnits(const uint8_t* in, uint32_t count) const {
  mpz_t product, x;
  mpz_init_set_ui(product, 1);
  mpz_init(x);
  for (uint32_t i = 0; i < count; ++i) {
    Import(in + size_t{i} * bytes_, x);
    mpz_mul(product, product, x);
    mpz_mod(product, product, N_);
  }
  mpz_gcd(x, product, N_);
  const bool units = mpz_cmp_ui(x, 1) == 0;
  mpz_clear(x);
  mpz_clear(product);
  return units;
}
