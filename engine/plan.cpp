// The choice of a plan's back end.
#include "engine/plan.h"

#include "engine/cpu_plan.h"

std::unique_ptr<Plan> Plan::Create(uint32_t m, const PlanConfig& config,
                                   std::string* deviceFailure) {
  return Create(DefaultLayout(m), config, deviceFailure);
}

std::unique_ptr<Plan> Plan::Create(Layout layout, const PlanConfig& config,
                                   std::string* deviceFailure) {
  // Without a device the CPU plan's result is returned as it is, and deviceFailure is not written.
  if (config.device == nullptr) return CpuPlan::Create(layout, config);
  std::string why;
  std::unique_ptr<Plan> plan = config.device->CreatePlan(layout, &why);
  // The reason goes through a local string, so CreatePlan can write it even when the caller passed
  // no deviceFailure.
  if (plan == nullptr && deviceFailure != nullptr) *deviceFailure = why;
  return plan;
}
