// The start-up choices of a run from the environment, made once by the program (and by
// the benchmarks, as the program makes them) and handed down as an EngineChoice.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/kernels.h"
#include "platform/console.h"
#include "prp/prp.h"

// The kernel set for this processor and PERVANEX_SIMD: unset or empty, the widest it
// runs (AVX-512, AVX2, SSE3); a forced set ("sse3", "avx2", "avx512") the processor
// lacks is refused with a message and the SSE3 set kept, another value is ignored with
// a message. The messages of the choices go to the caller's console.
KernelSet ChooseKernelSet(Console& console);
// The choice of a run with kernelSet: PERVANEX_THREADS a whole number from 1 to
// kMaxThreads; unset or empty gives 1; anything else gives 1 and the refusal as the
// pending notice. The checkpoint pause: PERVANEX_CHECKPOINT_TEST_DELAY_MS in digits,
// at most kMaxCheckpointPauseMs (a larger number gives that, with a message); anything
// else gives 0 and a message. The time between saves: PERVANEX_SAVE_SECONDS in digits,
// 0 ... kMaxSaveSeconds; unset or empty gives kDefaultSaveSeconds, anything else that
// and a message.
inline constexpr char kCheckpointPauseVariable[] = "PERVANEX_CHECKPOINT_TEST_DELAY_MS";
inline constexpr uint32_t kMaxCheckpointPauseMs = 60000;
inline constexpr char kSaveSecondsVariable[] = "PERVANEX_SAVE_SECONDS";
inline constexpr uint32_t kDefaultSaveSeconds = 60;
inline constexpr uint32_t kMaxSaveSeconds = 86400;
EngineChoice ChooseEngine(KernelSet kernelSet, Console& console);

// PERVANEX_DEVICE, the device the plans run on: unset or empty, the CPU; "cpu" the
// same; "opencl", the first GPU with double precision, else the first device with it;
// "opencl:P:D", device D of platform P as --devices lists them. An explicit request is
// never served by the CPU in its place: Refused for a value of no such form, a device
// that is not there or has no double precision, a build without OpenCL; Failed for a
// device that does not open (its context, its kernels' build). The message is on the
// console's error stream then. PERVANEX_OPENCL_TEST_FAIL is the tests' hook into an
// opened device (DeviceFaults): "build", "launch:N" (the N-th kernel launch of each plan
// fails) or "memory:BYTES" (the device memory a plan may take).
inline constexpr char kDeviceVariable[] = "PERVANEX_DEVICE";
inline constexpr char kDeviceFaultVariable[] = "PERVANEX_OPENCL_TEST_FAIL";
enum class DeviceChoice { Cpu, Opened, Refused, Failed };
DeviceChoice ChooseDevice(Console& console, std::shared_ptr<PlanDevice>* device);
