// The OpenCL back end's work per step of the test's loop, as counts, not times: kernel
// launches, kernel arguments set, the bytes its kernels move in global memory (array
// and scratch; tables apart), the bytes between host and device, and the elements the
// normalisation's carries pass runs again (in all, and one after another in its true
// pass), for m = 2^12 ... 2^22 in the default layouts on OpenCL device 0 (or the index
// given first).
//   opencl_counts [DEVICE] [STEPS]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/digits.h"
#include "engine/opencl/opencl_plan.h"
#include "engine/cpu_plan.h"

int main(int argc, char** argv) {
  const uint32_t index = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 0;
  const uint32_t steps = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 16;
  ClOutcome o;
  std::shared_ptr<ClDevice> device = ClDevice::Open(index, &o);
  if (device == nullptr) {
    std::fprintf(stderr, "opencl_counts: %s\n", o.message.c_str());
    return 1;
  }
  std::printf("# %s\n", DeviceLine(device->info()).c_str());
  std::printf("# rows in %s memory; %u steps a size, per step:\n",
              device->rowInLocal() ? "local" : "global", steps);
  std::printf("m\tlayout\tchains\tblock\tlaunches\targuments\tkernel_bytes\tarray_passes\thost_bytes\tcarry_elements\tcarry_serial\n");
  for (uint32_t m = 4096; m <= kLargestExponent; m *= 2) {
    const Layout layout = DefaultLayout(m);
    std::unique_ptr<ClPlan> plan = ClPlan::Create(device, layout, &o);
    // A number of m random digits, as a test's numbers are after their first steps.
    const int32_t b = 100000;
    std::unique_ptr<CpuPlan> cpu = CpuPlan::Create(layout, PlanConfig{});
    std::vector<int32_t> digits(m);
    std::mt19937 rng(m);
    std::uniform_int_distribution<int32_t> digit(-(b / 2) + 1, b / 2);
    for (int32_t& d : digits) d = digit(rng);
    std::vector<double> array(WorkBytes(layout) / sizeof(double));
    if (cpu != nullptr) SetDigits(cpu->view(), array.data(), digits.data());
    ClNumber x;
    if (plan != nullptr) o = plan->Upload(array.data(), x);
    if (plan == nullptr || cpu == nullptr || !o.ok()) {
      std::fprintf(stderr, "opencl_counts: m = %u: %s\n", m, o.message.c_str());
      return 1;
    }
    const double s = 2.0 / m;
    auto step = [&](uint32_t k) {
      ClOutcome r = plan->Square(x);
      if (r.ok()) r = plan->Normalize(x, b, k % 2 == 1 ? 2.0 * s : s);
      if (r.ok()) r = plan->MergeNormErr();
      return r;
    };
    for (uint32_t k = 0; k < 8 && o.ok(); ++k) o = step(k);
    uint64_t carried0 = 0, carried1 = 0, serial0 = 0, serial1 = 0;
    if (o.ok()) o = plan->CarryElements(&carried0, &serial0);
    const ClCounts before = plan->counts();
    for (uint32_t k = 0; k < steps && o.ok(); ++k) o = step(k);
    const ClCounts after = plan->counts();
    if (o.ok()) o = plan->CarryElements(&carried1, &serial1);
    if (!o.ok()) {
      std::fprintf(stderr, "opencl_counts: m = %u: %s\n", m, o.message.c_str());
      return 1;
    }
    const double per = steps;
    const double kernelBytes = (after.kernelBytes - before.kernelBytes) / per;
    std::printf("%u\t%ux%u\t%u\t%u\t%.1f\t%.1f\t%.0f\t%.2f\t%.1f\t%.1f\t%.1f\n", m, layout.rowLength,
                layout.rowCount, plan->chainCount(), plan->chainBlock(),
                (after.launches - before.launches) / per,
                (after.argumentsSet - before.argumentsSet) / per, kernelBytes,
                kernelBytes / plan->workBytes(), (after.hostBytes - before.hostBytes) / per,
                (carried1 - carried0) / per, (serial1 - serial0) / per);
  }
  return 0;
}
