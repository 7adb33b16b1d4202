// The OpenCL back end's work per step of the test's loop, as counts, not times: kernel
// launches, kernel arguments set, the bytes its kernels move in global memory (array
// and scratch; tables apart), the bytes between host and device, and the elements the
// normalisation's one sequential kernel runs again, for m = 2^12 ... 2^22 in the default
// layouts on OpenCL device 0 (or the index given first).
//   opencl_counts [DEVICE] [STEPS]
#include <cstdio>
#include <cstdlib>

#include "engine/opencl/opencl_plan.h"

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
  std::printf("m\tlayout\tchains\tlaunches\targuments\tkernel_bytes\tarray_passes\thost_bytes\tcarry_elements\n");
  for (uint32_t m = 4096; m <= kLargestExponent; m *= 2) {
    const Layout layout = DefaultLayout(m);
    std::unique_ptr<ClPlan> plan = ClPlan::Create(device, layout, &o);
    ClNumber x;
    if (plan != nullptr) o = plan->NewNumber(2.0, &x);
    if (!o.ok()) {
      std::fprintf(stderr, "opencl_counts: m = %u: %s\n", m, o.message.c_str());
      return 1;
    }
    // A few steps first, so that the number has all its digits.
    const int32_t b = 100000;
    const double s = 2.0 / m;
    auto step = [&](uint32_t k) {
      ClOutcome r = plan->Square(x);
      if (r.ok()) r = plan->Normalize(x, b, k % 2 == 1 ? 2.0 * s : s);
      if (r.ok()) r = plan->MergeNormErr();
      return r;
    };
    for (uint32_t k = 0; k < 8 && o.ok(); ++k) o = step(k);
    uint64_t carried0 = 0, carried1 = 0;
    if (o.ok()) o = plan->CarryElements(&carried0);
    const ClCounts before = plan->counts();
    for (uint32_t k = 0; k < steps && o.ok(); ++k) o = step(k);
    const ClCounts after = plan->counts();
    if (o.ok()) o = plan->CarryElements(&carried1);
    if (!o.ok()) {
      std::fprintf(stderr, "opencl_counts: m = %u: %s\n", m, o.message.c_str());
      return 1;
    }
    const double per = steps;
    const double kernelBytes = (after.kernelBytes - before.kernelBytes) / per;
    std::printf("%u\t%ux%u\t%u\t%.1f\t%.1f\t%.0f\t%.2f\t%.1f\t%.1f\n", m, layout.rowLength,
                layout.rowCount, plan->chainCount(), (after.launches - before.launches) / per,
                (after.argumentsSet - before.argumentsSet) / per, kernelBytes,
                kernelBytes / plan->workBytes(), (after.hostBytes - before.hostBytes) / per,
                (carried1 - carried0) / per);
  }
  return 0;
}
