// The residues a test keeps for its proof: x_t at the points t = j T'/2^p of the padded
// chain, one file each in the folder "<b>_<m>.points", written atomically as the point
// is reached and checked by their SHA3-256 when read. A point names its t and T', so a
// resume takes up only points of its own chain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/plan.h"
#include "prp/file_write.h"

class PointStore {
 public:
  PointStore(int32_t b, uint32_t m);
  const std::string& folder() const { return folder_; }
  // Bytes of one point file of the plan's m.
  static uint64_t PointBytes(int32_t b, uint32_t m);

  // Writes x (a normalised number of plan) as point t of a chain padded to padded.
  FileWrite Save(const Plan& plan, const Number& x, uint64_t t, uint64_t padded);
  enum class Read { Loaded, Missing };  // Missing: also corrupt, or another chain's
  // x <- point t of that chain.
  Read Load(Plan& plan, Number& x, uint64_t t, uint64_t padded) const;
  bool Has(uint64_t t, uint64_t padded) const;
  // The T' of the first intact point file; 0 when there is none.
  uint64_t StoredPadded() const;
  // Removes the points after chain position t (their states are not reached yet).
  void RemoveAfter(uint64_t t) const;
  // Removes every point and the folder.
  void RemoveAll() const;

 private:
  std::string Name(uint64_t t) const;
  // The bytes of point t of that chain, whole, intact and of this number and chain.
  bool ReadPoint(uint64_t t, uint64_t padded, std::vector<uint8_t>* bytes) const;
  int32_t b_;
  uint32_t m_;
  std::string folder_;
};
