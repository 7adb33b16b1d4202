// The product check's share of a whole test where a whole run takes too long to time
// twice: its parts timed side by side on one plan, in alternate rounds, the least of
// each kept, and added up over the test's steps as the check spends them.
//   check_share [rounds] [b^m+1 ...]    (default: 2485064^4096+1, 1076904^65536+1,
//                                        468750^1048576+1; kernel set and threads as the
//                                        program chooses them)
// A test of s steps with blocks of L (ProductCheck::BlockLength) does s squaring steps;
// the check adds one product (multiply and normalise) per block, and at each check
// (every L blocks and at the end) L squaring steps on the side, a power of 2 of a few
// steps, two products and two reductions to digits; a fresh start adds nothing more.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/stdio_console.h"
#include "prp/engine_choice.h"
#include "prp/numbers.h"
#include "prp/product_check.h"
#include "prp/prp.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

struct Parts {
  double step = 1e30;     // one squaring step of the chain
  double product = 1e30;  // one multiply and its normalisation
  double reduce = 1e30;   // one reduction of an array to digits
};

bool Measure(int32_t b, uint32_t m, uint32_t rounds, EngineChoice* choice, Parts* parts) {
  std::unique_ptr<Plan> plan;
  Number x;
  StdioConsole console;
  if (StartPlan(m, 2.0, choice, console, &plan, &x) != PlanStart::Started) return false;
  Number d;
  if (plan->New(3.0, &d) != Allocation::Made) return false;
  // Full-length numbers, as in the middle of a test.
  plan->Steps(x, b, ExponentBits::AlternatingFrom(64), IntLog2(m) + 8, 1);
  plan->Steps(d, b, ExponentBits::AlternatingFrom(64), IntLog2(m) + 9, 1);
  std::vector<int32_t> digits(m);
  // Enough repetitions for a few tens of milliseconds each.
  const uint32_t reps = std::max<uint32_t>(4, (1u << 22) / m);
  using Clock = std::chrono::steady_clock;
  for (uint32_t r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    plan->Steps(x, b, ExponentBits::AlternatingFrom(reps), reps, 1);
    auto t1 = Clock::now();
    for (uint32_t i = 0; i < reps; ++i) {
      if (plan->Multiply(d, x) != Allocation::Made) return false;
      plan->NormalizeProduct(d, b, 2.0 / static_cast<double>(m));
    }
    auto t2 = Clock::now();
    const uint32_t few = std::max<uint32_t>(1, reps / 8);
    for (uint32_t i = 0; i < few; ++i) (void)ReducedDigits(*plan, d, b, digits.data());
    auto t3 = Clock::now();
    parts->step = std::min(parts->step, Seconds(t1 - t0) / reps);
    parts->product = std::min(parts->product, Seconds(t2 - t1) / reps);
    parts->reduce = std::min(parts->reduce, Seconds(t3 - t2) / few);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t rounds = 5;
  int first = 1;
  if (argc > 1 && std::strchr(argv[1], '^') == nullptr) {
    rounds = static_cast<uint32_t>(std::max(1, std::atoi(argv[1])));
    first = 2;
  }
  std::vector<const char*> candidates(argv + first, argv + argc);
  if (candidates.empty()) candidates = {"2485064^4096+1", "1076904^65536+1", "468750^1048576+1"};
  (void)SaveE02();
  StdioConsole console;
  EngineChoice choice = ChooseEngine(ChooseKernelSet(console), console);
  std::printf("candidate\tsteps\tL\tstep_us\tproduct_us\tproduct/step\tshare_%%\n");
  for (const char* text : candidates) {
    long b = 0, m = 0;
    if (std::sscanf(text, "%ld^%ld+1", &b, &m) != 2) {
      std::fprintf(stderr, "%s is not b^m+1\n", text);
      return 2;
    }
    Parts parts;
    if (!Measure(static_cast<int32_t>(b), static_cast<uint32_t>(m), rounds, &choice, &parts)) {
      std::fprintf(stderr, "no memory for %s\n", text);
      return 1;
    }
    // The steps of the test: bitlength(b^m) - 1.
    const double steps = std::floor(static_cast<double>(m) * std::log2(static_cast<double>(b)));
    const uint32_t L = ProductCheck::BlockLength(static_cast<uint32_t>(steps));
    const double blocks = std::ceil(steps / L);
    const double checks = std::ceil(blocks / L);
    // Per check: L side steps, a power of 2 of about log2(L) + 1 steps, two products
    // (by that power and by u_V) and two reductions; per block: one product.
    const double perCheck = (L + std::log2(static_cast<double>(L)) + 1) * parts.step +
                            2 * parts.product + 2 * parts.reduce;
    const double extra = blocks * parts.product + checks * perCheck;
    const double chain = steps * parts.step;
    std::printf("%s\t%.0f\t%u\t%.2f\t%.2f\t%.2f\t%.3f\n", text, steps, L, parts.step * 1e6,
                parts.product * 1e6, parts.product / parts.step, 100.0 * extra / (chain + extra));
  }
  return 0;
}
