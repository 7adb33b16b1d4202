// One step of the PRP loop (single-pass square, then Normalize) on a full-length
// number, vector and scalar forms and the two mixtures, at m = 256, 1024, 4096.
// As the program's own benchmark: b = 30000000 / m^0.3 made even, seed b - 2,
// log2(m) + 1 warm-up steps, then every second step also doubles. The warm-up and the
// vector form run the test's own loop (Plan::Steps, its kernels); the scalar
// and mixed forms, whose kernels no plan holds, run the same step by hand. Every form
// runs its steps in batches of kBatch between the benchmark's checks.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/cpu_plan.h"
#include "engine/reference.h"
#include "platform/platform.h"
#include "platform/stdio_console.h"
#include "prp/engine_choice.h"
#include "prp/prp.h"

namespace {

constexpr uint32_t kBatch = 16;

using SquareFn = void (*)(const double*, uint32_t, double*);
using NormalizeFn = void (*)(const PlanView&, ErrorFigures*, double*, int32_t, const double&);

void Step(benchmark::State& state, SquareFn square, NormalizeFn normalize) {
  const uint32_t m = static_cast<uint32_t>(state.range(0));
  const int32_t b = static_cast<int32_t>(30000000.0 / std::pow(static_cast<double>(m), 0.3)) & ~1;
  StdioConsole console;
  std::unique_ptr<CpuPlan> plan =
      CpuPlan::Create(m, PlanConfig{ChooseKernelSet(console), 1, nullptr});
  WorkArray owned = plan != nullptr ? plan->NewArray(b - 2.0) : WorkArray();
  if (owned == nullptr || plan->layout().rowCount != 1) {
    state.SkipWithError("no single-row work array");
    return;
  }
  double* array = owned.get();
  const PlanView& view = plan->view();
  const uint32_t N1 = view.layout.rowLength;
  ErrorFigures& errors = plan->figures();
  // The vector square is the plan's own (AVX2 where the processor has it).
  if (square == nullptr) square = view.kernels->squareRow;
  const double s0 = 2.0 / m, s1 = s0 * 2.0;
  plan->Steps(array, b, ExponentBits::None(), IntLog2(m) + 1, 1);
  // The plan's own kernels: the loop itself.
  const bool planForm = square == view.kernels->squareRow && normalize == &Normalize;
  // The k-th step of a batch (k = 0 ... kBatch-1) doubles when k is odd.
  const ExponentBits bits = ExponentBits::AlternatingFrom(kBatch);
  while (state.KeepRunningBatch(kBatch)) {
    if (planForm) {
      plan->Steps(array, b, bits, kBatch, 1);
    } else {
      for (uint32_t k = 0; k < kBatch; ++k) {
        const double* sines =
            square == view.kernels->squareRow ? RowKernelSines(view) : view.rowSines;
        square(sines, N1, array);
        normalize(view, &errors, array, b, (k & 1) ? s1 : s0);
        MergeNormErr(&errors);
      }
    }
    benchmark::ClobberMemory();
  }
  state.counters["b"] = b;
  state.counters["maxErr"] = errors.maxErr;
  state.SetItemsProcessed(state.iterations());
}

void RegisterSteps() {
  struct Form {
    const char* name;
    SquareFn square;
    NormalizeFn normalize;
  };
  static const Form kForms[] = {
      {"Step/vector", nullptr, Normalize},
      {"Step/scalar", SquareSinglePassScalar, NormalizeScalar},
      {"Step/vectorSquare+scalarNormalize", nullptr, NormalizeScalar},
      {"Step/scalarSquare+vectorNormalize", SquareSinglePassScalar, Normalize},
  };
  for (const Form& f : kForms) {
    benchmark::RegisterBenchmark(f.name, Step, f.square, f.normalize)
        ->Arg(256)
        ->Arg(1024)
        ->Arg(4096)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (SaveE02() != 0) return 4;
  RegisterSteps();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
