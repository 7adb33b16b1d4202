// "--devices": what PERVANEX_DEVICE can name. The CPU with its kernel set and the
// threads PERVANEX_THREADS gives, then every OpenCL device at its place P:D with its
// name, type, double precision and memory; where OpenCL is absent, why, and the CPU
// still listed. No banner, no folder lock.
#include <cstdio>

#include "engine/device.h"
#include "front/front.h"
#include "prp/prp.h"

int RunDevicesCommand(const EngineChoice& choice) {
  std::printf("cpu: kernels %s, %u thread%s\n", KernelSetName(choice.kernelSet), choice.threads,
              choice.threads == 1 ? "" : "s");
  const DeviceListing listing = ListDevices();
  if (!listing.built) {
    std::printf("OpenCL: not in this build.\n");
    return ExitOk;
  }
  if (listing.devices.empty()) {
    std::printf("OpenCL: no device: %s.\n", listing.problem.c_str());
    return ExitOk;
  }
  for (const DeviceEntry& d : listing.devices) {
    std::printf("opencl:%u:%u %s: %s, %s, %llu MiB (%s, %s)\n", d.platform, d.device,
                d.name.c_str(), DeviceKindName(d.kind),
                d.doubles ? "fp64" : "no fp64, not usable",
                static_cast<unsigned long long>(d.globalBytes >> 20), d.platformName.c_str(),
                d.version.c_str());
  }
  return ExitOk;
}
