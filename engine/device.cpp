// The names of devices (device.h), whichever back ends the build has.
#include "engine/device.h"

const char* DeviceKindName(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Gpu: return "GPU";
    case DeviceKind::Cpu: return "CPU";
    case DeviceKind::Other: break;
  }
  return "other";
}

std::string DeviceTag(uint32_t platform, uint32_t device, const std::string& name) {
  return "opencl:" + std::to_string(platform) + ":" + std::to_string(device) + " " + name;
}
