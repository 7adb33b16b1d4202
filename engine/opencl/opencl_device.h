// An OpenCL device of the machine and what the back end keeps of it: the platforms and
// devices listed, one chosen, its context and the program of the back end's kernels,
// built once for it and shared by every plan made on it. Failures are returned
// outcomes with their message: no device, no double precision, a kernel build that
// fails (with its build log), memory the device does not have.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

// The ICD loader's code for "no platform" (cl_khr_icd).
#ifndef CL_PLATFORM_NOT_FOUND_KHR
#define CL_PLATFORM_NOT_FOUND_KHR -1001
#endif

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/device.h"

enum class ClStatus : int32_t {
  Ok,
  NoDevice,      // no platform, no device, or no device of the index asked for
  NoDoubles,     // the device has no double precision (cl_khr_fp64)
  BuildFailed,   // the kernels did not build; the message holds the build log
  OutOfMemory,   // the device (or the limit set) cannot hold the arrays
  BadLayout,     // a layout the engine does not square
  BadNumber,     // a number released, or of another plan's size
  DeviceFailed,  // any other OpenCL call that failed
};

struct ClOutcome {
  ClStatus status = ClStatus::Ok;
  std::string message;
  bool ok() const { return status == ClStatus::Ok; }
};

// The name of an OpenCL error code ("CL_OUT_OF_RESOURCES"), or "OpenCL error <code>".
std::string ClErrorName(cl_int code);
// The outcome of a failed call: OutOfMemory for the allocation codes, else DeviceFailed;
// the message names the call and the code.
ClOutcome ClFailure(const char* call, cl_int code);

// A device as listed: its place (the platform's index, the device's within it), names
// and the figures a plan is sized by.
struct ClDeviceInfo {
  uint32_t platformIndex = 0;
  uint32_t deviceIndex = 0;
  std::string platform;
  std::string name;
  std::string version;
  cl_device_type type = 0;
  bool doubles = false;
  uint64_t globalBytes = 0;
  uint64_t maxAllocBytes = 0;
  uint64_t localBytes = 0;
  uint64_t maxWorkGroup = 0;
};

// Every device of every platform, platform by platform; NoDevice with its reason when
// there is none.
ClOutcome ListClDevices(std::vector<ClDeviceInfo>* devices);

// One line a device: "platform 0 device 0: NAME (PLATFORM, VERSION), N MiB, doubles".
std::string DeviceLine(const ClDeviceInfo& device);

// The OpenCL C sources of the back end's kernels, in build order.
extern const char* const kClKernelSources[];
extern const size_t kClKernelSourceCount;

// A program built from sources for a device of a context: BuildFailed with the build
// log when it does not build. The options always turn contraction and every fast-math
// relaxation off (none of -cl-mad-enable, -cl-fast-relaxed-math is ever passed).
ClOutcome BuildClProgram(cl_context context, cl_device_id device,
                         const std::vector<std::string>& sources, const std::string& options,
                         cl_program* program);

// The chosen device with its context and the back end's program.
class ClDevice {
 public:
  // Device index (the listing's order, over all platforms). The program is built once
  // here; every plan on this device shares it. rowsInLocal false keeps the rows on the
  // array whatever local memory the device has (the form a device without the room
  // runs).
  // faults: what a test makes the device do wrong (engine/device.h); none by default.
  static std::shared_ptr<ClDevice> Open(uint32_t index, ClOutcome* outcome,
                                        bool rowsInLocal = true,
                                        const DeviceFaults& faults = {});
  ~ClDevice();
  ClDevice(const ClDevice&) = delete;
  ClDevice& operator=(const ClDevice&) = delete;

  const ClDeviceInfo& info() const { return info_; }
  cl_context context() const { return context_; }
  cl_device_id id() const { return device_; }
  cl_program program() const { return program_; }
  // The rows are worked in local memory (ROW_IN_LOCAL) where the device has room for the
  // longest row.
  bool rowInLocal() const { return rowInLocal_; }
  // The launch of a plan's kernels that fails, counted from 1 in each plan (0: none).
  uint64_t failingLaunch() const { return failingLaunch_; }
  bool launchOutOfResources() const { return launchOutOfResources_; }

 private:
  ClDevice() = default;
  ClDeviceInfo info_;
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_program program_ = nullptr;
  bool rowInLocal_ = false;
  uint64_t failingLaunch_ = 0;
  bool launchOutOfResources_ = false;
};
