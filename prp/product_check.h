// The product check over a whole test: a running product of the values at block
// boundaries, recomputed independently every L blocks and at the end, with rollback to
// the last verified state when the two disagree.
//
// The test computes u = 2^E mod N, E = b^m, from the top bit down; state k is the value
// once step k is done, 2^(E >> k). Blocks are L steps (a power of two, 16 ... 2048,
// dividing 4096), their boundaries the states k with k % L == 0, the last one state 0.
// The first boundary is the smallest multiple K of L above the top step, where the
// value is 1 (E has no bits there; 2 when K is the seed's state). Between boundaries
// k and k-L, u_(k-L) = u_k^(2^L) * 2^c with c the block's L bits of E. The running
// product d, reset to u_V at each verified boundary V, takes u_k at every boundary k
// below it (one general multiply every L steps); after t blocks
//   d_t = u_V * d_(t-1)^(2^L) * 2^C,  C the sum of the blocks' c since V,
// which L squarings of d_(t-1) (doubling by C's low L bits), a short power of 2 for its
// high part and a multiply by u_V recompute apart from the chain. The two are compared
// on fully reduced digits every L blocks and at state 0, before any verdict; a fault in
// the chain, in d or in either product makes them differ.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/plan.h"
#include "platform/console.h"
#include "prp/check_file.h"
#include "prp/exponent_blocks.h"
#include "prp/fault_injection.h"
#include "prp/file_write.h"

class ProductCheck {
 public:
  struct Context {
    Plan* plan;
    int32_t b;
    const uint32_t* exponent;  // E's limbs, least significant first
    uint32_t limbCount;
    uint32_t top;              // the first step, bitlength(E) - 2
    FaultState* faults;        // faults to inject; may be empty
    Console* console;          // where its messages go
    // Another chain's seed, the value at state top + 1 (nullptr: the test's 2), and its
    // block length, which must divide top + 1 (0: BlockLength of the steps).
    const Number* seed = nullptr;
    uint32_t blockLength = 0;
    // The chain's base: a step whose bit is set multiplies by it (StepHooks::base), the
    // test's seed is it, and the blocks' corrections are its powers. A resume's Jacobi
    // test expects the symbol (base / N) to the power the state holds.
    uint32_t base = 2;
    // The check's file (nullptr: the test's, kCheckFile).
    const char* checkFile = nullptr;
  };
  // The block length for a test of steps steps: the largest power of two at most
  // sqrt(steps), within 16 ... 2048 (so that every periodic point, a multiple of 4096,
  // is a boundary).
  static uint32_t BlockLength(uint32_t steps);
  // OutOfMemory, *check untouched, when memory for its numbers cannot be had.
  enum class Creation { Made, OutOfMemory };
  static Creation Create(const Context& context, std::unique_ptr<ProductCheck>* check);

  uint32_t blockLength() const { return L_; }
  uint32_t passed() const { return passed_; }
  uint32_t rollbacks() const { return rollbacks_; }
  float largestError() const { return largest_; }
  // The first step the check covers (see CheckRecord::checkedFrom).
  uint32_t checkedFrom() const { return checkedFrom_; }

  enum class Event {
    Going,       // nothing to do for the caller
    RolledBack,  // x and the next step hold the verified state's (a message said so)
    GaveUp,      // the third failure at one verified state (the message is given)
    Stopped,     // a stop request came during the check; x and the next step may be
                 // saved as they are
  };

  // A fresh test; x holds the seed 2.
  void StartFresh();
  // A resumed test: x holds state *next + 1 from a checkpoint whose array had
  // ArrayHash arrayHash as read. Takes up the check file when it names that state and
  // array, or a later state (a crash between the two saves) that the steps from x,
  // run again, reach with the array it names. An intact file that names another
  // state or array, or a value whose Jacobi
  // symbol is not 1, falls back to the file's verified state or to a fresh start (x
  // and *next replaced, *fresh set for the latter, a message on the error stream and
  // in the log): nothing vouches for the checkpoint then. Without a usable file the
  // check starts again from x, which standard output and the log say. *replayed is set when x
  // and *next were taken to the file's later state.
  void Resume(Number& x, uint32_t* next, uint64_t arrayHash, bool* fresh, bool* replayed);
  // The steps have reached boundary state k >= L, held in x; *next is k - 1.
  Event AtBoundary(uint32_t k, Number& x, uint32_t* next);
  // x holds state 1, before the last squaring.
  void KeepLast(const Number& x);
  // The chain's last squaring is done in x and converted into digits (balanced, as
  // ToDigits leaves them): the final check. x holds state 1 again when it returns
  // Stopped or Going, the verified state's value after RolledBack.
  Event AtEnd(Number& x, const int32_t* digits, uint32_t* next);
  // Writes the check file for the checkpoint about to be saved of state s, whose array
  // has ArrayHash arrayHash; Written when there is nothing to write.
  FileWrite Save(uint32_t s, uint64_t arrayHash);

 private:
  explicit ProductCheck(const Context& context);
  void MultiplyInto(Number& a, const Number& b);
  void MultiplyIntoRunning(uint32_t k, const Number& x);
  Event Check(uint32_t k, const Number& x, Number& main, uint32_t* next);
  Event Pass(uint32_t k, const Number& x, float err);
  Event Fail(uint32_t k, const char* what, Number& x, uint32_t* next);
  void RollBack(Number& x, uint32_t* next);
  bool Same(const Number& a, const Number& b);
  bool FiguresWithinLimit(float* err) const;
  // file: the loaded check file, nullptr without one.
  void FallBack(Number& x, uint32_t* next, const CheckRecord* file, bool* fresh);
  void ResumeWith(const CheckRecord& r);
  // The running product begins again at V: no block summed and no failure yet, the
  // chain's figures kept for a rollback, the products' cleared.
  void Restart();
  // A line on a line of its own, on standard output (out, flushed) or the error stream,
  // and in the log.
  void Note(bool out, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  Plan& plan_;
  int32_t b_;
  uint32_t m_;
  const uint32_t* E_;
  uint32_t limbs_;
  uint32_t top_;
  FaultState* faults_;
  Console& console_;
  uint32_t L_;
  uint32_t K_;  // the first boundary, at or above the seed's state top_ + 1
  const Number* seed_;
  uint32_t base_;
  const char* checkFile_;
  Number u0_, d_, y_, f_;
  // The verified state V, the last boundary d has taken, and whether V is a resumed
  // state off the boundaries (pending): then the steps to the next boundary are run
  // twice, on a copy, and compared, before the product starts there.
  uint32_t V_ = 0;
  uint32_t B_ = 0;
  bool pending_ = false;
  BlockSum C_;  // the sum of the blocks' bits since V
  // The recomputation's bits: C's low L bits shifted up by one (step j reads bit j).
  std::array<uint32_t, BlockSum::kMaxBlock / 32 + 2> bits_{};
  uint32_t failures_ = 0;
  uint32_t passed_ = 0;
  uint32_t rollbacks_ = 0;
  float largest_ = 0.0f;
  ErrorFigures chainAtV_;
  uint32_t checkedFrom_ = 0;
  std::unique_ptr<int32_t[]> digits_;
  int32_t* digitsA_ = nullptr;  // m digits each, in digits_
  int32_t* digitsB_ = nullptr;
};
