/*
 * Judges a proof file by repeating a small part of the chain it speaks for. The header, the
 * residues and the result field are checked first; then each middle folds two claims into one by a
 * hashed challenge, leaving numbers X and Y; last, the L steps that remain are run from X and must
 * arrive at Y. LastStretch runs these steps with error checks, so that a computing fault gives
 * Unsure rather than Invalid. A proof that holds for a composite gets one more power, which
 * separates Composite from Suspicious. All work shares one plan and its error figures.
 */
#include "prp/proof_verifier.h"

#include <gmp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "prp/big_integer.h"
#include "prp/candidate.h"
#include "prp/checked_chain.h"
#include "prp/numbers.h"
#include "prp/product_check.h"
#include "prp/proof_algebra.h"
#include "prp/proof_numbers.h"
#include "prp/prp.h"

namespace {

// The low count bits of x as 32-bit limbs, least significant first, one spare.
std::vector<uint32_t> Limbs(mpz_srcptr x, uint64_t count) {
  // Zero-filled because mpz_export writes only the limbs the value needs, and none at all for 0;
  // callers read up to the full count.
  std::vector<uint32_t> limbs(count / 32 + 2, 0u);
  Big low;
  mpz_fdiv_r_2exp(low.v, x, count);
  mpz_export(limbs.data(), nullptr, -1, sizeof(uint32_t), 0, 0, low.v);
  return limbs;
}

ProofJudgement Judged(ProofVerdict verdict, std::string reason = {}) {
  ProofJudgement j;
  j.verdict = verdict;
  j.reason = std::move(reason);
  return j;
}

enum class Stretch { Done, Stopped, CheckFailed, RoundOff, OutOfMemory };

// x <- x^(2^L) * 2^v, v the L bits of limbs: the steps of a test from a seed x, their
// first L mod Q run twice and compared, the rest under the product check of blocks Q.
class LastStretch {
 public:
  LastStretch(ProofNumbers& numbers, int32_t b, Console& console,
              const std::atomic<int32_t>* stop)
      : n_(numbers), plan_(numbers.plan()), b_(b), console_(console), stop_(stop) {}

  // The steps use the highest bits first, so the uneven part R is taken from the top and what
  // remains is a multiple of Q. For L = 1000 and Q = 16, R is 8: the top 8 steps run twice, the
  // other 992 in checked blocks. Q = 0 means L is too short for blocks and all of it runs twice.
  Stretch Run(Number& x, const std::vector<uint32_t>& bits, uint64_t L) {
    const uint32_t Q = Block(L);
    const uint64_t R = Q == 0 ? L : L % Q;
    if (R > 0) {
      const Stretch twice = Twice(x, bits, L, R);
      if (twice != Stretch::Done || R == L) return twice;
    }
    return Checked(x, bits, static_cast<uint32_t>(L - R), Q);
  }

 private:
  // The largest power of two 16 ... 2048 whose square is at most L, one that divides L
  // first.
  static uint32_t Block(uint64_t L) {
    const uint32_t dividing = ProofBlock(L);
    if (dividing != 0) return dividing;
    uint32_t Q = 0;
    // Used when no block divides L. For L = 1000 the square of 16 is 256 and fits, that of 32 is
    // 1024 and does not, so Q is 16.
    for (uint32_t q = 16; q <= 2048 && uint64_t{q} * q <= L; q *= 2) Q = q;
    return Q;
  }

  // The top R of the L bits, run on two copies; a stretch too short for blocks.
  Stretch Twice(Number& x, const std::vector<uint32_t>& bits, uint64_t L, uint64_t R) {
    std::vector<uint32_t> top((R + 31) / 32 + 1, 0u);
    // Moves the top bits down to place 0, where Steps expects them: with L = 10 and R = 2, bits 8
    // and 9 become bits 0 and 1.
    for (uint64_t i = 0; i < R; ++i) {
      const uint64_t j = L - R + i;
      if (((bits[j / 32] >> (j % 32)) & 1) != 0) top[i / 32] |= 1u << (i % 32);
    }
    Number copy;
    std::unique_ptr<int32_t[]> digits(new (std::nothrow) int32_t[2 * size_t{plan_.m()}]);
    if (n_.New(1.0, &copy) != Allocation::Made || digits == nullptr) return Stretch::OutOfMemory;
    for (int attempt = 0; attempt < 3; ++attempt) {
      // x is not written until two runs agree, so each of the three attempts starts from the same
      // value.
      plan_.Copy(x, copy);
      n_.Steps(copy, top.data(), static_cast<uint32_t>(R));
      if (Stopping()) return Stretch::Stopped;
      Number again;
      if (n_.New(1.0, &again) != Allocation::Made) return Stretch::OutOfMemory;
      plan_.Copy(x, again);
      n_.Steps(again, top.data(), static_cast<uint32_t>(R));
      // Too large an error ends the stretch at once, without another attempt: the same plan would
      // run the same steps again.
      if (!n_.Sound(copy) || !n_.Sound(again)) return Stretch::RoundOff;
      if (SameNumber(plan_, copy, again, b_, digits.get())) {
        plan_.Copy(copy, x);
        return Stretch::Done;
      }
    }
    return Stretch::CheckFailed;
  }

  bool Stopping() const { return stop_ != nullptr && *stop_ != 0; }

  // L' = count steps, a multiple of Q, as a test runs them from seed x at state L'.
  Stretch Checked(Number& x, const std::vector<uint32_t>& bits, uint32_t count, uint32_t Q) {
    // Bit 0 is the last squaring's, which a test never doubles: it comes after.
    std::vector<uint32_t> limbs(bits.begin(), bits.begin() + (count + 31) / 32 + 1);
    // The bits from count up belong to the part already run twice and must not be read again. With
    // count = 40, limb 1 keeps its low 8 bits and the limbs after it become 0.
    if (count % 32 != 0) limbs[count / 32] &= (1u << (count % 32)) - 1;
    for (size_t i = count / 32 + (count % 32 != 0 ? 1 : 0); i < limbs.size(); ++i) limbs[i] = 0;
    const bool lastDoubles = (limbs[0] & 1u) != 0;
    limbs[0] &= ~1u;
    std::unique_ptr<int32_t[]> digits(new (std::nothrow) int32_t[plan_.m()]);
    if (digits == nullptr) return Stretch::OutOfMemory;
    ChainSteps chain;
    chain.limbs = limbs.data();
    chain.limbCount = static_cast<uint32_t>(limbs.size());
    chain.top = count - 1;
    chain.seedIsBase = false;
    chain.blockLength = Q;
    switch (RunCheckedChain(plan_, b_, chain, x, digits.get(), console_, stop_)) {
      case ChainEnd::Done: break;
      case ChainEnd::Stopped: return Stretch::Stopped;
      case ChainEnd::CheckFailed: return Stretch::CheckFailed;
      case ChainEnd::RoundOff: return Stretch::RoundOff;
      case ChainEnd::OutOfMemory:
      case ChainEnd::AnotherBuild:  // a chain without files reads no checkpoint
        return Stretch::OutOfMemory;
    }
    // The doubling held back above: the chain has ended on a plain squaring, so one product with 2
    // gives the same value as a last step with its bit set.
    if (lastDoubles) {
      Number two;
      if (n_.New(2.0, &two) != Allocation::Made) return Stretch::OutOfMemory;
      n_.Multiply(x, two);
    }
    return Stretch::Done;
  }

  ProofNumbers& n_;
  Plan& plan_;
  int32_t b_;
  Console& console_;
  const std::atomic<int32_t>* stop_;
};

constexpr char kNotANumber[] = "NUMBER is not a number b^m+1 the program tests";

bool Testable(const ProofFile& proof) {
  // The parser keeps m within 32 bits.
  return CheckCandidate(proof.b, static_cast<uint32_t>(proof.m)) == Refusal::None;
}

// The other fields against the number, E = b^m; an empty reason when they agree.
std::string HeaderFault(const ProofFile& proof, mpz_srcptr E) {
  // E = b^m is the exponent of the test, so its bit length is the number of steps the proof must
  // claim.
  if (proof.steps != mpz_sizeinbase(E, 2)) return "STEPS is not the bit length of b^m";
  if (!PaddingAllows(proof.steps, proof.padded, proof.power)) {
    return "PADDED is no multiple of 2^POWER from STEPS below STEPS + 2^POWER * 4096";
  }
  Big N;
  mpz_add_ui(N.v, E, 1);
  // Whole bytes, rounded up: 65537 has 17 bits and takes 3.
  if (proof.resBytes != (mpz_sizeinbase(N.v, 2) + 7) / 8) return "RESBYTES is not the bytes of b^m+1";
  return {};
}

}  // namespace

namespace {

ProofJudgement VerifyOn(const ProofFile& proof, Plan& planRef, Console& console,
                        const std::atomic<int32_t>* stop);

// A device that failed judges nothing: its lost state would make a sound proof invalid.
ProofJudgement DeviceFailed(const std::string& why) {
  return Judged(ProofVerdict::Unsure, "the device failed: " + why);
}

}  // namespace

ProofJudgement VerifyProof(const ProofFile& proof, const PlanConfig& config, Console& console,
                           const std::atomic<int32_t>* stop) {
  if (!Testable(proof)) return Judged(ProofVerdict::Invalid, kNotANumber);
  std::string deviceFailure;
  std::unique_ptr<Plan> plan = Plan::Create(static_cast<uint32_t>(proof.m), config, &deviceFailure);
  if (plan == nullptr) {
    // No plan and no message from the device is taken as a lack of memory; a message makes the
    // verdict Unsure.
    return deviceFailure.empty() ? Judged(ProofVerdict::OutOfMemory) : DeviceFailed(deviceFailure);
  }
  return VerifyProof(proof, *plan, console, stop);
}

ProofJudgement VerifyProof(const ProofFile& proof, Plan& plan, Console& console,
                           const std::atomic<int32_t>* stop) {
  const ProofJudgement j = VerifyOn(proof, plan, console, stop);
  // Asked after the work, as a device can fail midway; its failure replaces whatever verdict was
  // reached, Invalid included.
  if (!plan.deviceFailure().empty()) return DeviceFailed(plan.deviceFailure());
  return j;
}

namespace {

ProofJudgement VerifyOn(const ProofFile& proof, Plan& planRef, Console& console,
                        const std::atomic<int32_t>* stop) {
  // This has to come before b and m are narrowed and b^m is computed, since both rely on the
  // limits it enforces. The plan is compared next, because the numbers take their m from it.
  if (!Testable(proof)) return Judged(ProofVerdict::Invalid, kNotANumber);
  if (planRef.m() != proof.m) return Judged(ProofVerdict::Invalid, "the plan is another number's");
  const int32_t b = static_cast<int32_t>(proof.b);
  const uint32_t m = static_cast<uint32_t>(proof.m);
  const uint32_t p = proof.power;
  Big E;
  mpz_ui_pow_ui(E.v, static_cast<unsigned long>(b), m);
  const std::string fault = HeaderFault(proof, E.v);
  if (!fault.empty()) return Judged(ProofVerdict::Invalid, fault);
  std::unique_ptr<ProofNumbers> numbers;
  if (ProofNumbers::Create(planRef, b, &numbers) != ProofNumbers::Creation::Made) {
    return Judged(ProofVerdict::OutOfMemory);
  }
  const ResidueCodec& codec = numbers->codec();
  for (uint32_t d = 0; d <= p; ++d) {
    // Middle(0) is B itself. Since each residue is known to be reduced from here on, the later
    // calls of Set and ToDigits can ignore their results.
    if (!codec.Reduced(proof.Middle(d))) {
      return Judged(ProofVerdict::Invalid, d == 0 ? "B is not below b^m+1" : "a middle is not below b^m+1");
    }
  }
  if (!codec.AllUnits(proof.Result(), p + 1)) {
    return Judged(ProofVerdict::Invalid, "B or a middle shares a factor with b^m+1");
  }
  std::vector<int32_t> digits(m);
  (void)codec.ToDigits(proof.Result(), digits.data());
  // ToDigits gives N - 1 as the balanced -1.
  const std::string field = ResidueField(digits.data(), digits[0] == -1, m);
  // The field is worked out from B, so a file cannot state a result that its own residue does not
  // bear out.
  if (field != proof.res64) return Judged(ProofVerdict::Invalid, "RES64 is not the residue of B");

  // The rounds: X' = X^r mu, Y' = mu^r Y.
  const uint32_t n = proof.resBytes;
  std::vector<uint64_t> r(p);
  // The first hash covers the header values and B, and each later one the hash before it and the
  // next middle. A challenge thus depends on everything up to its round, and changing one middle
  // changes the challenges from there on.
  Sha3Digest h = FirstChallengeHash(proof.b, proof.m, p, proof.padded, proof.Result(), n);
  Number X, Y, mu;
  if (numbers->New(1.0, &X) != Allocation::Made || numbers->New(1.0, &Y) != Allocation::Made ||
      numbers->New(1.0, &mu) != Allocation::Made) {
    return Judged(ProofVerdict::OutOfMemory);
  }
  (void)numbers->Set(Y, proof.Result());
  // Clears what earlier work on this plan left behind, as Sound would otherwise judge this proof
  // by the errors of another computation.
  planRef.SetProductErrors(ErrorFigures{});
  for (uint32_t d = 1; d <= p; ++d) {
    h = NextChallengeHash(h, proof.Middle(d), n);
    r[d - 1] = Challenge(h);
    (void)numbers->Set(mu, proof.Middle(d));
    // X starts as 1, and 1^r times mu is mu, so the first round is a plain copy.
    if (d > 1) {
      numbers->Power(X, r[d - 1]);
      numbers->Multiply(X, mu);
    } else {
      planRef.Copy(mu, X);
    }
    // Raises mu in place, so X must have taken the unpowered mu before this.
    numbers->Power(mu, r[d - 1]);
    numbers->Multiply(Y, mu);
    if (stop != nullptr && *stop != 0) return Judged(ProofVerdict::Stopped);
  }
  // Z = (X 2^C_hi)^(2^L) 2^C_lo.
  const uint64_t L = proof.padded >> p;
  Big C;
  FoldedExponent(C.v, E.v, proof.padded, p, r);
  Big high;
  // C can be longer than L bits, and the stretch adds only L of them, so the part above goes into
  // its start. With L = 4 and C = 90, the high part is 5 and the low part 10: (X 2^5)^16 2^10 =
  // X^16 2^90.
  mpz_tdiv_q_2exp(high.v, C.v, L);
  // mpz_sizeinbase gives 1 for zero, so zero is set apart to run no steps and leave Z at 1.
  const uint64_t highBits = mpz_sgn(high.v) == 0 ? 0 : mpz_sizeinbase(high.v, 2);
  Number Z;
  if (numbers->New(1.0, &Z) != Allocation::Made) return Judged(ProofVerdict::OutOfMemory);
  // From Z = 1 the squarings add nothing of their own, so these steps give 2 to the power of the
  // high part.
  numbers->Steps(Z, Limbs(high.v, highBits).data(), static_cast<uint32_t>(highBits));
  numbers->Multiply(Z, X);
  // A large round-off error says that the computation cannot be relied on, not that the proof is
  // wrong, hence Unsure.
  if (!numbers->Sound(X) || !numbers->Sound(Y) || !numbers->Sound(Z)) {
    return Judged(ProofVerdict::Unsure, "the round-off error of the rounds is too large");
  }
  LastStretch stretch(*numbers, b, console, stop);
  switch (stretch.Run(Z, Limbs(C.v, L), L)) {
    case Stretch::Done: break;
    case Stretch::Stopped: return Judged(ProofVerdict::Stopped);
    case Stretch::OutOfMemory: return Judged(ProofVerdict::OutOfMemory);
    case Stretch::CheckFailed: return Judged(ProofVerdict::Unsure, "the error check of the last stretch failed");
    case Stretch::RoundOff: return Judged(ProofVerdict::Unsure, "the round-off error of the last stretch is too large");
  }
  if (!numbers->Sound(Z)) return Judged(ProofVerdict::Unsure, "the round-off error is too large");
  std::vector<uint8_t> z(n), y(n);
  numbers->Get(Z, z.data());
  numbers->Get(Y, y.data());
  // Compared as fully reduced bytes, because equal residues need not have equal digits inside the
  // plan.
  if (z != y) return Judged(ProofVerdict::Invalid, "the proof does not verify");

  if (field == "prime") return Judged(ProofVerdict::ProbablePrime);
  // B^H = 1 names a root of unity of small order, not a verdict.
  Big H;
  HardeningExponent(H.v, proof.b, proof.m);
  // H is at least 1 bit long here even if it were 0, as Power drops leading zero bits itself.
  const uint64_t hBits = mpz_sizeinbase(H.v, 2);
  Number hardened;
  if (numbers->New(1.0, &hardened) != Allocation::Made) return Judged(ProofVerdict::OutOfMemory);
  (void)numbers->Set(hardened, proof.Result());
  // Starts again from B, not from Y, which the rounds have changed.
  numbers->Power(hardened, Limbs(H.v, hBits).data(), static_cast<uint32_t>(hBits));
  if (!numbers->Sound(hardened)) return Judged(ProofVerdict::Unsure, "the round-off error is too large");
  std::vector<uint8_t> one(n, 0);
  one[0] = 1;
  numbers->Get(hardened, z.data());
  // The residue 1 in bytes is a first byte of 1 and zeros after it. The proof itself has held at
  // this point; this result only withholds the verdict Composite.
  if (z == one) return Judged(ProofVerdict::Suspicious);
  ProofJudgement composite = Judged(ProofVerdict::Composite);
  composite.residue = field;
  return composite;
}

}  // namespace
