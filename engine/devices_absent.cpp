// The devices of a build without the OpenCL back end (device.h): none to list or open.
#include "engine/device.h"

DeviceListing ListDevices() { return DeviceListing{}; }

DeviceOpen OpenDevice(uint32_t, uint32_t, const DeviceFaults&, std::shared_ptr<PlanDevice>* opened,
                      std::string* why) {
  *opened = nullptr;
  *why = "this build has no OpenCL back end";
  return DeviceOpen::NotBuilt;
}
