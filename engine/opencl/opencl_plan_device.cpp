// The OpenCL devices as the program lists and opens them (engine/device.h): the
// platforms' devices at their places P:D, and an opened device making OpenClPlans.
#include <new>

#include "engine/device.h"
#include "engine/opencl/opencl_device.h"
#include "engine/opencl/opencl_engine_plan.h"

namespace {

class OpenClDevice final : public PlanDevice {
 public:
  // tag_ is built from device_ rather than the parameter, which the move has already emptied; this
  // relies on device_ being declared before tag_, since members are initialised in declaration
  // order.
  OpenClDevice(std::shared_ptr<ClDevice> device, uint64_t memoryLimit)
      : device_(std::move(device)),
        memoryLimit_(memoryLimit),
        tag_(DeviceTag(device_->info().platformIndex, device_->info().deviceIndex,
                       device_->info().name)) {}
  const std::string& tag() const override { return tag_; }
  // Every plan shares the one opened device and is given the same memoryLimit_. On failure *why is
  // never left empty, and on success it is not written.
  std::unique_ptr<Plan> CreatePlan(Layout layout, std::string* why) override {
    ClOutcome outcome;
    std::unique_ptr<OpenClPlan> plan = OpenClPlan::Create(device_, layout, &outcome, memoryLimit_);
    if (plan == nullptr) *why = outcome.message.empty() ? "an OpenCL call failed" : outcome.message;
    return plan;
  }

 private:
  std::shared_ptr<ClDevice> device_;
  uint64_t memoryLimit_;
  std::string tag_;
};

// The type is a bit field, so it is masked rather than compared: GPU together with the DEFAULT bit
// still gives Gpu. An accelerator alone gives Other.
DeviceKind KindOf(cl_device_type type) {
  if ((type & CL_DEVICE_TYPE_GPU) != 0) return DeviceKind::Gpu;
  if ((type & CL_DEVICE_TYPE_CPU) != 0) return DeviceKind::Cpu;
  return DeviceKind::Other;
}

}  // namespace

DeviceListing ListDevices() {
  DeviceListing listing;
  listing.built = true;
  std::vector<ClDeviceInfo> devices;
  const ClOutcome outcome = ListClDevices(&devices);
  // A failed listing does not end the function: whatever devices were filled in are still
  // reported, beside the problem.
  if (!outcome.ok()) listing.problem = outcome.message;
  for (const ClDeviceInfo& d : devices) {
    listing.devices.push_back({.platform = d.platformIndex,
                               .device = d.deviceIndex,
                               .platformName = d.platform,
                               .name = d.name,
                               .version = d.version,
                               .kind = KindOf(d.type),
                               .doubles = d.doubles,
                               .globalBytes = d.globalBytes});
  }
  return listing;
}

// *opened is null on every return but Opened, and each failing return sets *why first.
DeviceOpen OpenDevice(uint32_t platform, uint32_t device, const DeviceFaults& faults,
                      std::shared_ptr<PlanDevice>* opened, std::string* why) {
  *opened = nullptr;
  std::vector<ClDeviceInfo> devices;
  const ClOutcome listed = ListClDevices(&devices);
  const std::string place = std::to_string(platform) + ":" + std::to_string(device);
  // ClDevice::Open takes the place in the listing's order, over all platforms.
  uint32_t index = 0;
  // Turns the pair P:D into one running index: if platform 0 lists two devices ahead of platform
  // 1, place 1:0 becomes index 2.
  while (index < devices.size() &&
         (devices[index].platformIndex != platform || devices[index].deviceIndex != device)) {
    ++index;
  }
  if (index == devices.size()) {
    *why = "no OpenCL device " + place +
           (listed.ok() ? " (pervanex --devices lists them)" : ": " + listed.message);
    return DeviceOpen::NoSuchDevice;
  }
  // Checked before opening, so that the message can name the place and the device.
  if (!devices[index].doubles) {
    *why = "the OpenCL device " + place + " (" + devices[index].name +
           ") has no double precision (cl_khr_fp64), which the arithmetic needs";
    return DeviceOpen::NoDoubles;
  }
  ClOutcome outcome;
  std::shared_ptr<ClDevice> cl = ClDevice::Open(index, &outcome, true, faults);
  if (cl == nullptr) {
    *why = outcome.message;
    // Open can report missing doubles itself, and that keeps its own result here instead of
    // becoming a general failure.
    return outcome.status == ClStatus::NoDoubles ? DeviceOpen::NoDoubles : DeviceOpen::Failed;
  }
  // The nothrow form returns null when memory runs out, which the test below turns into Failed.
  std::shared_ptr<OpenClDevice> made(new (std::nothrow) OpenClDevice(std::move(cl), faults.memoryLimit));
  if (made == nullptr) {
    *why = "no memory for the device's state";
    return DeviceOpen::Failed;
  }
  *opened = std::move(made);
  return DeviceOpen::Opened;
}
