// The OpenCL back end's work per step of the test's loop, as counts, not times: kernel
// launches, kernel arguments set, the bytes its kernels move in global memory (array
// and scratch; tables apart), the bytes between host and device, and the elements the
// normalisation's carries pass runs again (in all, and one after another in its true
// pass), for m = 2^12 ... 2^22 in the default layouts on OpenCL device 0 (or the index
// given first). Then the host's work at the test's pauses, by what acts there (prp's
// own product check and state saver on an OpenClPlan, their files in a scratch folder
// under the system's temporary one): the bytes between host and device and the calls
// in which the host waits for the device.
//   opencl_counts [DEVICE] [STEPS]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/cpu_plan.h"
#include "engine/digits.h"
#include "engine/opencl/opencl_engine_plan.h"
#include "engine/opencl/opencl_plan.h"
#include "prp/product_check.h"
#include "prp/state_saver.h"

namespace {

// Discards the check's and the saver's lines.
class QuietConsole final : public Console {
 public:
  void Out(std::string_view) override {}
  void Flush() override {}
  void Err(std::string_view) override {}
};

struct PauseCost {
  uint32_t events = 0;
  uint64_t hostBytes = 0, waits = 0, launches = 0;
};

// The pauses of a chain of 640 steps in blocks of L = 16 (a check every 256 steps), as
// the test's loop meets them (prp/prp_driver.cpp, prp/checked_chain.cpp): the product
// check at each boundary, and at every 128th step the round-off guard's reads
// (finiteness, the figures) and a save. False on a failure.
bool PauseCosts(std::shared_ptr<ClDevice> device, uint32_t m,
                std::map<std::string, PauseCost>* costs) {
  ClOutcome o;
  std::unique_ptr<OpenClPlan> plan = OpenClPlan::Create(device, DefaultLayout(m), &o);
  if (plan == nullptr) {
    std::fprintf(stderr, "opencl_counts: m = %u: %s\n", m, o.message.c_str());
    return false;
  }
  const int32_t b = 100000;
  const uint32_t top = 639, L = 16;
  // E: its top bit top + 1, a fixed scramble below it, bit 0 clear.
  std::vector<uint32_t> limbs((top + 1) / 32 + 2, 0u);
  for (uint32_t i = 0; i <= (top + 1) / 32; ++i) limbs[i] = (0x9E3779B9u * (i + 1)) ^ (i << 7);
  limbs[0] &= ~1u;
  limbs[(top + 1) / 32] &= (1u << ((top + 1) % 32)) - 1;
  limbs[(top + 1) / 32] |= 1u << ((top + 1) % 32);
  QuietConsole console;
  ProductCheck::Context context{plan.get(), b, limbs.data(), static_cast<uint32_t>(limbs.size()),
                                top, nullptr, &console};
  context.blockLength = L;
  context.checkFile = "counts.check";
  std::unique_ptr<ProductCheck> check;
  Number x;
  if (ProductCheck::Create(context, &check) != ProductCheck::Creation::Made ||
      plan->New(1.0, &x) != Allocation::Made) {
    std::fprintf(stderr, "opencl_counts: m = %u: no memory for the check\n", m);
    return false;
  }
  check->StartFresh();
  plan->Set(x, 2.0);
  plan->ResetErrors();
  const int64_t startTime = 0;
  EngineChoice choice;
  choice.saveSeconds = 0;
  StateSaver saver(b, *plan, x, startTime, choice, check.get(), console, "counts.checkpoint",
                   "counts.check");
  const ClCounts& counts = plan->device().counts();
  ClCounts before;
  auto count = [&](const char* what) {
    PauseCost& c = (*costs)[what];
    ++c.events;
    c.hostBytes += counts.hostBytes - before.hostBytes;
    c.waits += counts.waits - before.waits;
    c.launches += counts.launches - before.launches;
  };
  for (uint32_t step = top; step >= L;) {
    const uint32_t k = step / L * L;
    plan->Steps(x, b, ExponentBits::OfLimbs(limbs.data()), step, k);
    uint32_t next = k - 1;
    const uint32_t passed = check->passed();
    before = counts;
    const ProductCheck::Event event = check->AtBoundary(k, x, &next);
    const bool checked = check->passed() != passed;
    count(checked ? "check" : "boundary");
    if (event != ProductCheck::Event::Going) {
      std::fprintf(stderr, "opencl_counts: m = %u: the check did not pass at step %u\n", m, k);
      return false;
    }
    if (k % 128 == 0) {
      before = counts;
      (void)plan->Finite(x);
      (void)plan->errors();
      count("guard");
      before = counts;
      saver.Save(k);
      count("save");
    }
    step = next;
  }
  if (!plan->failure().ok()) {
    std::fprintf(stderr, "opencl_counts: m = %u: %s\n", m, plan->failure().message.c_str());
    return false;
  }
  return true;
}

}  // namespace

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

  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  std::string folder = (temporary / "opencl_counts.XXXXXX").string();
  if (error || mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "opencl_counts: no scratch folder for the pauses' files\n");
    return 1;
  }
  std::printf("\n# the host's work at a pause, by what acts there (blocks of 16 steps), per pause:\n");
  std::printf("m\twork_bytes\tpause\tpauses\thost_bytes\thost_bytes_per_m\twaits\tlaunches\n");
  bool ok = true;
  for (const uint32_t m : {4096u, 65536u, 1048576u}) {
    std::map<std::string, PauseCost> costs;
    if (!PauseCosts(device, m, &costs)) {
      ok = false;
      break;
    }
    for (const auto& [what, c] : costs) {
      const double n = c.events;
      std::printf("%u\t%zu\t%s\t%u\t%.0f\t%.2f\t%.1f\t%.1f\n", m, WorkBytes(DefaultLayout(m)),
                  what.c_str(), c.events, c.hostBytes / n, c.hostBytes / n / m, c.waits / n,
                  c.launches / n);
    }
  }
  if (chdir(temporary.c_str()) != 0) ok = false;
  std::filesystem::remove_all(folder, error);
  return ok ? 0 : 1;
}
