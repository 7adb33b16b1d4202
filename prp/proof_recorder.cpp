/*
 * Decides at the start whether a proof can be had and at which power, saves the residues it needs
 * while the test counts its states down, and turns them into a verified proof file at the end.
 * Positions on disk run the other way from states: state k is stored as point padded_ - k. A
 * power_ of 0 switches the recorder off, and the pause and rollback calls then do nothing. Finish
 * reads back what AtPause saved, and the points are removed on success only after the written file
 * has been verified.
 */
#include "prp/proof_recorder.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "prp/proof_algebra.h"
#include "prp/proof_builder.h"
#include "prp/proof_file.h"
#include "prp/proof_numbers.h"
#include "prp/proof_verifier.h"
#include "prp/residue_codec.h"

namespace {

// What the working folder's file system has free, and the block every file is
// rounded up to.
struct Disk {
  // These values hold when statvfs fails: the free space then sets no limit and sizes are not
  // rounded.
  uint64_t free = UINT64_MAX;
  uint64_t block = 1;
  // With blocks of 4096 bytes, a file of 5000 takes 8192.
  uint64_t Taken(uint64_t bytes) const { return (bytes + block - 1) / block * block; }
};
Disk DiskHere() {
  Disk disk;
  struct statvfs fs;
  if (statvfs(".", &fs) == 0 && fs.f_frsize > 0) {
    // f_bavail counts what an ordinary user may fill, without the blocks reserved for root.
    disk.free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    disk.block = fs.f_frsize;
  }
  return disk;
}

std::string Name(int32_t b, uint32_t m) { return std::to_string(b) + "^" + std::to_string(m) + "+1"; }

// A size of disk as a person reads it: whole megabytes, or kilobytes below one.
std::string Size(uint64_t bytes) {
  // Kilobytes are rounded up, so 1500 bytes read as 2 kB and a small size does not show as 0;
  // megabytes are rounded down.
  if (bytes < (uint64_t{1} << 20)) return std::to_string((bytes + 1023) / 1024) + " kB";
  return std::to_string(bytes >> 20) + " MB";
}

// Says what the set-up found, whichever way it returns.
struct Announce {
  // The text is held by reference and printed by the destructor, so lines added later are included
  // on each return path. The string must be declared before this object, to be destroyed after it.
  Console& console;
  const std::string& text;
  ~Announce() {
    if (!text.empty()) console.Err(text);
  }
};

}  // namespace

ProofRecorder::ProofRecorder(int32_t b, Plan& plan, const Number& number, uint64_t steps,
                             uint32_t state, bool resumed, const ProofSetup& setup,
                             Console& console)
    : b_(b), plan_(plan), number_(number), steps_(steps), points_(b, plan.m()), console_(console) {
  std::string said;
  Announce announce{console, said};
  uint32_t p = setup.power;
  const uint64_t point = PointStore::PointBytes(b, plan.m());
  // Done before the disk is measured, so the space of an earlier run's points counts as free.
  if (!resumed) points_.RemoveAll();
  const uint64_t stored = resumed ? points_.StoredPadded() : 0;
  if (p == 0) {
    if (stored != 0) points_.RemoveAll();
    return;
  }
  // The disk: the budget, and what is free once the test's own files, written through
  // temporaries, have their room: the points, one more being written, and the proof.
  const uint32_t asked = p;
  const Disk disk = DiskHere();
  // The checkpoint and the check file, each beside its temporary, and the result lines.
  const uint64_t own = 2 * (disk.Taken(plan.workBytes()) + disk.Taken(8 * uint64_t{plan.m()})) +
                       2 * disk.Taken(4096);
  // When the test's own files would take all that is free, the room is 0; subtracting first would
  // wrap around to a huge number.
  const uint64_t room = std::min(setup.budgetBytes, disk.free > own ? disk.free - own : 0);
  const uint64_t residue = ResidueBytes(b, plan.m());
  auto need = [&](uint32_t q) {
    // A proof of power q holds q + 1 residues, the result and q middles, with 4096 bytes added for
    // the text around them. At q = 3 this counts 8 point files and 4 residues.
    return (uint64_t{1} << q) * disk.Taken(point) + disk.Taken((q + 1) * residue + 4096);
  };
  while (p > 1 && need(p) > room) --p;
  if (need(p) > room) {
    said += "The proof of " + Name(b, plan.m()) + " needs " + Size(point) +
               " of disk for its residues, more than it may take: no proof.\n";
    points_.RemoveAll();
    return;
  }
  if (p < asked) {
    said += "The proof of " + Name(b, plan.m()) + " takes power " + std::to_string(p) +
               ", not " + std::to_string(asked) + ", to keep its residues within " +
               Size(room) + " of disk.\n";
  }
  // Stored points carry the padded length they were saved under and are refused under another, so
  // a resumed test keeps that length even if the power has changed.
  padded_ = stored != 0 ? stored : ProofPadded(steps, p);
  // The points of states not reached yet are another future's.
  points_.RemoveAfter(padded_ - state);
  const uint32_t fits = p;
  // Looks for the largest power whose points are all on disk, as far as the chain has already
  // passed them. With a padded length of 4096 and power 2 the spacing is 1024 and the states are
  // 1024, 2048 and 3072; a resume at state 2000 must find the last two, and 1024 is still to come.
  // Halving the points keeps a subset of them, so a smaller power can succeed where a larger one
  // failed.
  for (; p >= 1; --p) {
    if (!PaddingAllows(steps, padded_, p)) continue;
    power_ = p;
    spacing_ = padded_ >> p;
    bool all = true;
    for (uint64_t k = spacing_; k < steps - 1 && all; k += spacing_) {
      if (k >= state) all = points_.Has(padded_ - k, padded_);
    }
    if (all) break;
    // Cleared again so that running out of powers leaves the recorder off.
    power_ = 0;
  }
  if (power_ == 0) {
    said += "The residues the proof of " + Name(b, plan.m()) +
               " keeps are not all there: no proof.\n";
    points_.RemoveAll();
  } else if (power_ < fits) {
    said += "The proof of " + Name(b, plan.m()) + " takes power " + std::to_string(power_) +
               ": the residues of a larger one are not all there.\n";
  }
}

bool ProofRecorder::PointNeeded(uint32_t state) const {
  // Above the seed's state the chain holds 1 or the seed 2: nothing to keep.
  return on() && state >= 1 && state % spacing_ == 0 && state + 1 < steps_;
}

uint32_t ProofRecorder::NextPause(uint32_t from) const {
  if (!on()) return 0;
  // The nearest multiple of the spacing at or below from: with a spacing of 1000, 2500 gives 2000,
  // 2000 gives itself and 999 gives 0.
  return static_cast<uint32_t>(from / spacing_ * spacing_);
}

PauseOutcome ProofRecorder::AtPause(uint32_t done, uint32_t* next) {
  // A rollback before this observer: the array holds another state.
  if (!PointNeeded(done) || *next != done - 1) return PauseOutcome::Going;
  const FileWrite saved = points_.Save(plan_, number_, padded_ - done, padded_);
  if (!saved.written()) {
    // The test goes on; only its proof is lost.
    console_.Err("\nCannot keep a residue of the proof of " + Name(b_, plan_.m()) + " (" +
                 std::strerror(saved.error) + "): the test goes on without a proof.\n");
    // This makes on() false, so later pauses save nothing, and the points already kept are of no
    // more use.
    power_ = 0;
    points_.RemoveAll();
  }
  return PauseOutcome::Going;
}

void ProofRecorder::RolledBack(uint32_t next) {
  // With next still to run, the chain holds state next + 1. The point of that state stays; those
  // of lower states go, as they will be computed again.
  if (on()) points_.RemoveAfter(padded_ - (uint64_t{next} + 1));
}

ProofRecorder::Outcome ProofRecorder::Finish(const int32_t* digits, bool minusOne,
                                             const std::string& res64,
                                             const std::atomic<int32_t>* stop,
                                             FaultState* faults, Console& console,
                                             std::string* file,
                                             std::string* sha3,
                                             std::string* notice) {
  const uint32_t m = plan_.m();
  const std::string number = Name(b_, m);
  std::unique_ptr<ProofNumbers> numbers;
  if (ProofNumbers::Create(plan_, b_, &numbers) != ProofNumbers::Creation::Made) {
    *notice += "Out of memory for the proof of " + number + ": no proof.\n";
    return Outcome::NoProof;
  }
  ProofFile proof;
  proof.power = power_;
  proof.b = b_;
  proof.m = m;
  proof.steps = steps_;
  proof.padded = padded_;
  proof.resBytes = numbers->codec().bytes();
  proof.res64 = res64;
  const std::string name = ProofFileName(b_, m);
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Each attempt starts from the result alone, so no middle of a failed first build gets into
    // the second.
    proof.residues.assign(proof.resBytes, 0);
    numbers->codec().FromDigits(digits, minusOne, proof.residues.data());
    const ProofBuild build = BuildMiddles(*numbers, points_, &proof, faults);
    if (build == ProofBuild::OutOfMemory) {
      *notice += "Out of memory for the proof of " + number + ": no proof.\n";
      return Outcome::NoProof;
    }
    if (build == ProofBuild::PointMissing) {
      *notice += "A residue the proof of " + number + " kept is missing or corrupt: no proof.\n";
      points_.RemoveAll();
      return Outcome::NoProof;
    }
    // Any other failure uses up this attempt, and the next one builds again from the same points.
    if (build != ProofBuild::Built) continue;
    const FileWrite write = WriteProofFile(name.c_str(), proof);
    if (!write.written()) {
      *notice += "Cannot write the proof " + name + ": " + std::strerror(write.error) +
                 "; no proof.\n";
      return Outcome::NoProof;
    }
    // Verified as anyone would: from the file.
    ProofFile read;
    std::string why;
    int error = 0;
    if (ReadProofFile(name.c_str(), &read, &why, &error, sha3) != ProofRead::Read) continue;
    const ProofJudgement j = VerifyProof(read, plan_, console, stop);
    if (j.verdict == ProofVerdict::Stopped) return Outcome::Stopped;
    if (j.verdict == ProofVerdict::OutOfMemory) {
      *notice += "Out of memory for the proof of " + number + ": no proof.\n";
      std::remove(name.c_str());
      return Outcome::NoProof;
    }
    // A composite may also be judged Suspicious, as neither verdict calls the number prime. Unsure
    // and Invalid do not agree with either result and lead to the second attempt.
    const bool agrees = res64 == "prime" ? j.verdict == ProofVerdict::ProbablePrime
                                         : j.verdict == ProofVerdict::Composite ||
                                               j.verdict == ProofVerdict::Suspicious;
    if (agrees) {
      // The points go only here, after the file has been read back and judged, since a second
      // build would need them.
      points_.RemoveAll();
      *file = name;
      return Outcome::Written;
    }
  }
  // The file that failed must not be left to pass for a proof; the points are not touched.
  std::remove(name.c_str());
  *notice += "The proof of " + number + " did not verify, built twice: the hardware or the "
             "program is at fault.  No verdict; the checkpoint is kept.\n";
  return Outcome::CheckFailed;
}
