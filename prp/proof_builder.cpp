/*
 * Computes a proof's middles round by round from stored points and writes each into the proof's
 * residues. A round folds its points with the challenges of earlier rounds, then hashes its middle
 * into the challenge that later rounds use, so rounds cannot be reordered. B must be in place
 * beforehand, since the first hash covers it.
 */
#include "prp/proof_builder.h"

#include <vector>

#include "prp/proof_algebra.h"

namespace {

struct Folded {
  Number value;
  uint32_t level;  // 0: a point
};

}  // namespace

ProofBuild BuildMiddles(ProofNumbers& numbers, const PointStore& points, ProofFile* proof,
                        FaultState* faults) {
  Plan& plan = numbers.plan();
  const uint32_t p = proof->power;
  const uint32_t n = proof->resBytes;
  proof->residues.resize(size_t{n} * (p + 1));
  plan.SetProductErrors(ErrorFigures{});
  std::vector<uint64_t> r;
  Sha3Digest h = FirstChallengeHash(proof->b, proof->m, p, proof->padded, proof->Result(), n);
  // The seed's state: the chain reads E's top bit at T' - T + 1.
  const uint64_t seed = proof->padded - proof->steps + 1;
  for (uint32_t d = 1; d <= p; ++d) {
    const uint64_t spacing = proof->padded >> d;
    std::vector<Folded> stack;
    for (uint64_t i = 0; i < (uint64_t{1} << (d - 1)); ++i) {
      const uint64_t t = (2 * i + 1) * spacing;
      Folded leaf{Number{}, 0};
      if (numbers.New(1.0, &leaf.value) != Allocation::Made) return ProofBuild::OutOfMemory;
      // Before the seed the chain only squares 1, so a point there is not looked up in the store.
      if (t == seed) {
        numbers.SetSmall(leaf.value, 2.0);
      } else if (t > seed && points.Load(plan, leaf.value, t, proof->padded) !=
                                  PointStore::Read::Loaded) {
        return ProofBuild::PointMissing;
      }
      stack.push_back(std::move(leaf));
      // Two of one level: the left one lies in the first half at level d - 1 - level.
      while (stack.size() >= 2 && stack[stack.size() - 1].level == stack[stack.size() - 2].level) {
        Folded right = std::move(stack.back());
        stack.pop_back();
        Folded& left = stack.back();
        // At d = 3 the leaves x1 ... x4 become (x1^r2 x2)^r1 (x3^r2 x4): level 0 takes r[1], level
        // 1 takes r[0]. At d = 1 there is one leaf and no power.
        numbers.Power(left.value, r[d - 2 - left.level]);
        numbers.Multiply(left.value, right.value);
        ++left.level;
      }
    }
    if (!numbers.Sound(stack[0].value)) return ProofBuild::RoundOff;
    // The digit moves before Get, so the altered middle is the one both stored and hashed.
    if (faults != nullptr && faults->Fires(FaultTarget::Middle, d, uint64_t{d} + 1)) {
      plan.AddToDigit(stack[0].value, 0, 1);
    }
    uint8_t* mu = proof->residues.data() + size_t{d} * n;
    numbers.Get(stack[0].value, mu);
    h = NextChallengeHash(h, mu, n);
    r.push_back(Challenge(h));
  }
  return ProofBuild::Built;
}
