// The devices of the back ends beside the CPU's (OpenCL, where it is built): listed with
// their places P:D (platform P, device D within it), and one opened to make plans on.
// Opening builds the device's kernels once; every plan made on it shares them. Without
// the OpenCL back end in the build, the listing says so and nothing opens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/layout.h"
#include "engine/plan.h"

enum class DeviceKind { Gpu, Cpu, Other };
const char* DeviceKindName(DeviceKind kind);  // "GPU", "CPU", "other"

struct DeviceEntry {
  uint32_t platform = 0;  // P
  uint32_t device = 0;    // D, within its platform
  std::string platformName;
  std::string name;
  std::string version;
  DeviceKind kind = DeviceKind::Other;
  bool doubles = false;  // double precision (cl_khr_fp64): none, and no plan runs on it
  uint64_t globalBytes = 0;
};

struct DeviceListing {
  bool built = false;    // false: this build has no OpenCL back end
  std::string problem;   // why nothing is listed (no platform installed, a failed call)
  std::vector<DeviceEntry> devices;
};
DeviceListing ListDevices();

// "opencl:P:D NAME": how the records and the reports name a device's plans.
std::string DeviceTag(uint32_t platform, uint32_t device, const std::string& name);

// What the tests make a device do wrong (never set by the program's users): its kernels
// built with a source that does not compile, the launch of a plan's kernels that fails
// (counted from 1; 0: none), as a card that runs out of resources mid-run does, or the
// device memory a plan may take (0: the device's).
struct DeviceFaults {
  bool brokenBuild = false;
  uint64_t failingLaunch = 0;
  // That launch fails as a card out of resources does (CL_OUT_OF_RESOURCES), not as a
  // lost device.
  bool launchOutOfResources = false;
  uint64_t memoryLimit = 0;
};

enum class DeviceOpen {
  Opened,
  NotBuilt,     // no OpenCL back end in this build
  NoSuchDevice, // no platform P, or no device D on it (or none at all)
  NoDoubles,    // the device has no double precision
  Failed,       // its context or its kernels' build failed: *why holds the reason
};
// Opens device P:D (nullptr and *why on anything but Opened).
DeviceOpen OpenDevice(uint32_t platform, uint32_t device, const DeviceFaults& faults,
                      std::shared_ptr<PlanDevice>* opened, std::string* why);
