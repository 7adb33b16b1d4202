// The devices, the build of the kernels and the device a plan runs on (opencl_device.h).
#include "engine/opencl/opencl_device.h"

#include <new>

namespace {

// Lists the OpenCL devices of the machine, opens one of them and builds the kernels for it.
// ListAll walks the platforms and gives one flat list that pairs each device's figures with its
// handle; ListClDevices hands out the figures alone, while ClDevice::Open picks by position in the
// same list. Open then creates the context and passes it to BuildClProgram. A failed step comes
// back as a ClOutcome with a message, and whatever the half-opened device already holds is
// released by its destructor.
std::string PlatformText(cl_platform_id p, cl_platform_info what) {
  size_t size = 0;
  // A size of 0 must leave here, because the resize below subtracts one from it.
  if (clGetPlatformInfo(p, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return "";
  std::string s(size, '\0');
  if (clGetPlatformInfo(p, what, size, s.data(), nullptr) != CL_SUCCESS) return "";
  // The reported size counts the closing NUL, which the string must not carry: "abc" is reported
  // as 4 bytes and cut to 3.
  s.resize(size - 1);
  return s;
}

std::string DeviceText(cl_device_id d, cl_device_info what) {
  size_t size = 0;
  if (clGetDeviceInfo(d, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return "";
  std::string s(size, '\0');
  if (clGetDeviceInfo(d, what, size, s.data(), nullptr) != CL_SUCCESS) return "";
  s.resize(size - 1);
  return s;
}

// T must be the exact type OpenCL defines for the query, since its size is what the call is given.
// A failed query yields zero, so a figure that cannot be read counts as absent: no doubles, or no
// local memory.
template <class T>
T DeviceValue(cl_device_id d, cl_device_info what) {
  T v{};
  if (clGetDeviceInfo(d, what, sizeof v, &v, nullptr) != CL_SUCCESS) return T{};
  return v;
}

struct Listed {
  ClDeviceInfo info;
  cl_device_id id;
};

// Clears the list first, then appends in platform order. A position in the result is the device
// index that Open takes: with two devices on platform 0 and one on platform 1, index 2 is platform
// 1 device 0.
ClOutcome ListAll(std::vector<Listed>* out) {
  out->clear();
  cl_uint platforms = 0;
  cl_int rc = clGetPlatformIDs(0, nullptr, &platforms);
  // The ICD loader reports an empty machine as an error code, while a plain success with a count
  // of 0 means the same; both become NoDevice rather than DeviceFailed.
  if (rc == CL_PLATFORM_NOT_FOUND_KHR || (rc == CL_SUCCESS && platforms == 0)) {
    return {ClStatus::NoDevice, "no OpenCL platform is installed (no ICD found)"};
  }
  if (rc != CL_SUCCESS) return ClFailure("clGetPlatformIDs", rc);
  std::vector<cl_platform_id> ids(platforms);
  rc = clGetPlatformIDs(platforms, ids.data(), nullptr);
  if (rc != CL_SUCCESS) return ClFailure("clGetPlatformIDs", rc);
  for (cl_uint p = 0; p < platforms; ++p) {
    cl_uint count = 0;
    // A platform that has no devices or fails the query is skipped, so it does not hide the
    // others. Its number stays used, so platformIndex may have gaps while positions in the list
    // have none.
    if (clGetDeviceIDs(ids[p], CL_DEVICE_TYPE_ALL, 0, nullptr, &count) != CL_SUCCESS) continue;
    std::vector<cl_device_id> devices(count);
    if (clGetDeviceIDs(ids[p], CL_DEVICE_TYPE_ALL, count, devices.data(), nullptr) != CL_SUCCESS) {
      continue;
    }
    for (cl_uint d = 0; d < count; ++d) {
      ClDeviceInfo info;
      info.platformIndex = p;
      info.deviceIndex = d;
      info.platform = PlatformText(ids[p], CL_PLATFORM_NAME);
      info.name = DeviceText(devices[d], CL_DEVICE_NAME);
      info.version = DeviceText(devices[d], CL_DEVICE_VERSION);
      info.type = DeviceValue<cl_device_type>(devices[d], CL_DEVICE_TYPE);
      // The double configuration is a set of capability bits; none set means no double precision.
      info.doubles = DeviceValue<cl_device_fp_config>(devices[d], CL_DEVICE_DOUBLE_FP_CONFIG) != 0;
      info.globalBytes = DeviceValue<cl_ulong>(devices[d], CL_DEVICE_GLOBAL_MEM_SIZE);
      info.maxAllocBytes = DeviceValue<cl_ulong>(devices[d], CL_DEVICE_MAX_MEM_ALLOC_SIZE);
      info.localBytes = DeviceValue<cl_ulong>(devices[d], CL_DEVICE_LOCAL_MEM_SIZE);
      info.maxWorkGroup = DeviceValue<size_t>(devices[d], CL_DEVICE_MAX_WORK_GROUP_SIZE);
      out->push_back({info, devices[d]});
    }
  }
  if (out->empty()) return {ClStatus::NoDevice, "no OpenCL device on any platform"};
  return {};
}

}  // namespace

std::string ClErrorName(cl_int code) {
  switch (code) {
    case CL_DEVICE_NOT_FOUND: return "CL_DEVICE_NOT_FOUND";
    case CL_DEVICE_NOT_AVAILABLE: return "CL_DEVICE_NOT_AVAILABLE";
    case CL_COMPILER_NOT_AVAILABLE: return "CL_COMPILER_NOT_AVAILABLE";
    case CL_MEM_OBJECT_ALLOCATION_FAILURE: return "CL_MEM_OBJECT_ALLOCATION_FAILURE";
    case CL_OUT_OF_RESOURCES: return "CL_OUT_OF_RESOURCES";
    case CL_OUT_OF_HOST_MEMORY: return "CL_OUT_OF_HOST_MEMORY";
    case CL_BUILD_PROGRAM_FAILURE: return "CL_BUILD_PROGRAM_FAILURE";
    case CL_INVALID_VALUE: return "CL_INVALID_VALUE";
    case CL_INVALID_BUFFER_SIZE: return "CL_INVALID_BUFFER_SIZE";
    case CL_INVALID_KERNEL_ARGS: return "CL_INVALID_KERNEL_ARGS";
    case CL_INVALID_WORK_GROUP_SIZE: return "CL_INVALID_WORK_GROUP_SIZE";
    case CL_INVALID_BUILD_OPTIONS: return "CL_INVALID_BUILD_OPTIONS";
    case CL_PLATFORM_NOT_FOUND_KHR: return "CL_PLATFORM_NOT_FOUND_KHR";
    default: return "OpenCL error " + std::to_string(code);
  }
}

// CL_INVALID_BUFFER_SIZE counts as memory because a buffer larger than the device's allocation
// limit is refused with that code.
ClOutcome ClFailure(const char* call, cl_int code) {
  const bool memory = code == CL_MEM_OBJECT_ALLOCATION_FAILURE ||
                      code == CL_OUT_OF_RESOURCES || code == CL_OUT_OF_HOST_MEMORY ||
                      code == CL_INVALID_BUFFER_SIZE;
  return {memory ? ClStatus::OutOfMemory : ClStatus::DeviceFailed,
          std::string(call) + " failed: " + ClErrorName(code) +
              (memory ? " (the device's memory is exhausted)" : "")};
}

// On failure the caller's vector is left empty, not with its earlier contents.
ClOutcome ListClDevices(std::vector<ClDeviceInfo>* devices) {
  std::vector<Listed> all;
  const ClOutcome outcome = ListAll(&all);
  devices->clear();
  for (const Listed& l : all) devices->push_back(l.info);
  return outcome;
}

// The shift by 20 turns bytes into whole MiB, rounding down: 8589934592 bytes print as 8192 MiB.
std::string DeviceLine(const ClDeviceInfo& d) {
  return "platform " + std::to_string(d.platformIndex) + " device " +
         std::to_string(d.deviceIndex) + ": " + d.name + " (" + d.platform + ", " + d.version +
         "), " + std::to_string(d.globalBytes >> 20) + " MiB, " +
         (d.doubles ? "doubles" : "no doubles");
}

// Sets the program to null before anything can fail, so the caller gets either a built program it
// must release or null. The device must belong to the context.
ClOutcome BuildClProgram(cl_context context, cl_device_id device,
                         const std::vector<std::string>& sources, const std::string& options,
                         cl_program* program) {
  *program = nullptr;
  // These pointers refer into the caller's strings, which stay unchanged until the create call has
  // copied the text.
  std::vector<const char*> texts;
  std::vector<size_t> lengths;
  for (const std::string& s : sources) {
    texts.push_back(s.c_str());
    lengths.push_back(s.size());
  }
  cl_int rc = CL_SUCCESS;
  cl_program p = clCreateProgramWithSource(context, static_cast<cl_uint>(texts.size()),
                                           texts.data(), lengths.data(), &rc);
  if (rc != CL_SUCCESS) return ClFailure("clCreateProgramWithSource", rc);
  // Denormals kept, no relaxation: the reference's IEEE double operations.
  const std::string all = "-cl-std=CL1.2 " + options;
  // With no callback given, the call returns only once the build has finished, so the log can be
  // read straight after it.
  rc = clBuildProgram(p, 1, &device, all.c_str(), nullptr, nullptr);
  if (rc != CL_SUCCESS) {
    size_t size = 0;
    // The log belongs to the program, so it is fetched before the release below. The first call
    // asks for its size, the second for its text.
    clGetProgramBuildInfo(p, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    std::string log(size, '\0');
    if (size > 0) clGetProgramBuildInfo(p, device, CL_PROGRAM_BUILD_LOG, size, log.data(), nullptr);
    while (!log.empty() && (log.back() == '\0' || log.back() == '\n')) log.pop_back();
    clReleaseProgram(p);
    return {ClStatus::BuildFailed,
            "the OpenCL kernels did not build (" + ClErrorName(rc) + "):\n" + log};
  }
  *program = p;
  return {};
}

// Returns null with the reason in outcome, or a device ready for plans. Rows go to local memory
// only if the caller allows it and the device reports at least 2048 * 16 + 4096 = 36864 bytes:
// 32768 is too little, 49152 is enough. That choice is compiled into the kernels as ROW_IN_LOCAL,
// so it must be settled before the build.
std::shared_ptr<ClDevice> ClDevice::Open(uint32_t index, ClOutcome* outcome, bool rowsInLocal,
                                         const DeviceFaults& faults) {
  std::vector<Listed> all;
  *outcome = ListAll(&all);
  if (!outcome->ok()) return nullptr;
  if (index >= all.size()) {
    *outcome = {ClStatus::NoDevice, "no OpenCL device " + std::to_string(index) + ": " +
                                        std::to_string(all.size()) + " listed"};
    return nullptr;
  }
  // Checked before a context is made, so a device without doubles is turned down by name instead
  // of through a build log.
  if (!all[index].info.doubles) {
    *outcome = {ClStatus::NoDoubles,
                DeviceLine(all[index].info) + ": no double precision (cl_khr_fp64)"};
    return nullptr;
  }
  // The constructor is private, which rules out std::make_shared. From here on each early return
  // destroys the object and so releases what it holds.
  std::shared_ptr<ClDevice> device(new (std::nothrow) ClDevice);
  if (device == nullptr) {
    *outcome = {ClStatus::OutOfMemory, "no memory for the device's state"};
    return nullptr;
  }
  device->info_ = all[index].info;
  device->device_ = all[index].id;
  cl_int rc = CL_SUCCESS;
  device->context_ = clCreateContext(nullptr, 1, &device->device_, nullptr, nullptr, &rc);
  if (rc != CL_SUCCESS) {
    *outcome = ClFailure("clCreateContext", rc);
    return nullptr;
  }
  // The longest row, 2048 elements, and room to spare for the rest of a work-group.
  device->rowInLocal_ = rowsInLocal && device->info_.localBytes >= 2048 * 16 + 4096;
  device->failingLaunch_ = faults.failingLaunch;
  device->launchOutOfResources_ = faults.launchOutOfResources;
  std::vector<std::string> sources(kClKernelSources, kClKernelSources + kClKernelSourceCount);
  // A test's broken build: one more kernel that names what no source declares.
  if (faults.brokenBuild) sources.push_back("kernel void Broken(global double* x) { x[0] = undeclared; }\n");
  *outcome = BuildClProgram(device->context_, device->device_, sources,
                            device->rowInLocal_ ? "-DROW_IN_LOCAL=1" : "-DROW_IN_LOCAL=0",
                            &device->program_);
  if (!outcome->ok()) {
    // Puts the device's line in front of the message, so a build log tells which device it came
    // from.
    outcome->message = DeviceLine(device->info_) + ": " + outcome->message;
    return nullptr;
  }
  return device;
}

// Either handle may be null when Open stopped early, so each is tested before its release.
ClDevice::~ClDevice() {
  if (program_ != nullptr) clReleaseProgram(program_);
  if (context_ != nullptr) clReleaseContext(context_);
}
