// The prover's side: the middles mu_1 ... mu_p of a proof from the residues a test kept.
// mu_d is the product of the points at the odd multiples of T'/2^d, each raised to the
// product of the challenges r_e (e < d) of the levels where it lies in the first half
// of its segment; a fold over the points in order, as a binary counter, keeps d numbers
// at a time and raises 2^(d-1) - 1 of them to a challenge.
#pragma once

#include <atomic>
#include <cstdint>

#include "prp/fault_injection.h"
#include "prp/proof_file.h"
#include "prp/proof_numbers.h"
#include "prp/proof_points.h"

enum class ProofBuild {
  Built,
  PointMissing,  // a stored point is missing or corrupt
  RoundOff,      // a product's round-off error is above the limit
  OutOfMemory,
};

// proof: power, b, m, steps, padded, resBytes, res64 and B set; its middles are
// appended.
// faults: the middles a test moves on purpose (FaultTarget::Middle, step d); may be
// nullptr.
ProofBuild BuildMiddles(ProofNumbers& numbers, const PointStore& points, ProofFile* proof,
                        FaultState* faults = nullptr);
