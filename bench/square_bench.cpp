// One step of the PRP loop (single-pass square, then Normalize) on a full-length
// number, vector and scalar forms and the two mixtures, at m = 256, 1024, 4096.
// As the program's own benchmark: b = 30000000 / m^0.3 made even, seed b - 2,
// log2(m) + 1 warm-up steps, then every second step also doubles.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "engine/engine.h"

namespace {

using SquareFn = void (*)(uint32_t, double*);
using NormalizeFn = void (*)(double*, int32_t, const double&, uint32_t, uint32_t);

void Step(benchmark::State& state, SquareFn square, NormalizeFn normalize) {
  const uint32_t m = static_cast<uint32_t>(state.range(0));
  const int32_t b = static_cast<int32_t>(30000000.0 / std::pow(static_cast<double>(m), 0.3)) & ~1;
  uint32_t N1, N2;
  double* array = InitEngine(m, b - 2.0, &N1, &N2);
  if (array == nullptr || N2 != 1) {
    state.SkipWithError("no single-row work array");
    return;
  }
  const double s0 = 2.0 / m, s1 = s0 * 2.0;
  for (uint32_t i = 0; i < IntLog2(m) + 1; ++i) {
    SquareSinglePass(N1, array);
    Normalize(array, b, s0, N2, N1);
    MergeNormErr();
  }
  uint64_t s = 0;
  for (auto _ : state) {
    square(N1, array);
    normalize(array, b, (s & 1) ? s1 : s0, N2, N1);
    MergeNormErr();
    ++s;
    benchmark::ClobberMemory();
  }
  state.counters["b"] = b;
  state.counters["maxErr"] = engineState.maxErr;
  state.SetItemsProcessed(state.iterations());
  ReleaseEngine(array);
}

void RegisterSteps() {
  struct Form {
    const char* name;
    SquareFn square;
    NormalizeFn normalize;
  };
  static const Form kForms[] = {
      {"Step/vector", SquareSinglePass, Normalize},
      {"Step/scalar", SquareSinglePassScalar, NormalizeScalar},
      {"Step/vectorSquare+scalarNormalize", SquareSinglePass, NormalizeScalar},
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
  if (SaveE02(rowSineArea, weightArea, columnSineArea) != 0) return 4;
  RegisterSteps();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
