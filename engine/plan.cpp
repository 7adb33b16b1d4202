// The choice of a plan's back end.
#include "engine/plan.h"

#include "engine/cpu_plan.h"

std::unique_ptr<Plan> Plan::Create(uint32_t m, const PlanConfig& config) {
  return CpuPlan::Create(m, config);
}

std::unique_ptr<Plan> Plan::Create(Layout layout, const PlanConfig& config) {
  return CpuPlan::Create(layout, config);
}
