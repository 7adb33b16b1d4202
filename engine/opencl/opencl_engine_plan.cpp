// The OpenCL plan behind the seam (opencl_engine_plan.h).
#include "engine/opencl/opencl_engine_plan.h"

#include <cstring>
#include <limits>
#include <new>

#include "engine/array_hash.h"
#include "engine/digits.h"

namespace {

struct ClStore final : NumberStore {
  ClNumber number;
};

const std::atomic<int32_t> kNeverStop{0};

// The figures of a plan whose device failed: beyond every limit.
ErrorFigures Lost() {
  const float inf = std::numeric_limits<float>::infinity();
  ErrorFigures f;
  f.normErr[0] = f.normErr[1] = inf;
  f.maxErr = inf;
  return f;
}

}  // namespace

std::unique_ptr<OpenClPlan> OpenClPlan::Create(std::shared_ptr<ClDevice> device, Layout layout,
                                               ClOutcome* outcome, uint64_t memoryLimit) {
  std::unique_ptr<ClPlan> cl = ClPlan::Create(std::move(device), layout, outcome, memoryLimit);
  if (cl == nullptr) return nullptr;
  std::unique_ptr<OpenClPlan> plan(new (std::nothrow) OpenClPlan(layout));
  if (plan == nullptr) {
    *outcome = {ClStatus::OutOfMemory, "no host memory for the OpenCL plan"};
    return nullptr;
  }
  plan->cl_ = std::move(cl);
  return plan;
}

std::string OpenClPlan::deviceName() const {
  const ClDeviceInfo& info = cl_->device().info();
  return DeviceTag(info.platformIndex, info.deviceIndex, info.name);
}

std::string OpenClPlan::deviceFailure() const {
  if (failure_.ok()) return {};
  return failure_.message.empty() ? "an OpenCL call failed" : failure_.message;
}

bool OpenClPlan::Keep(const ClOutcome& outcome) const {
  if (!outcome.ok() && failure_.ok()) failure_ = outcome;
  return failure_.ok();
}

Allocation OpenClPlan::New(double seed, Number* number) {
  std::unique_ptr<ClStore> store(new (std::nothrow) ClStore);
  if (store == nullptr) return Allocation::OutOfMemory;
  const ClOutcome o = cl_->NewNumber(seed, &store->number);
  // Memory refused is the caller's to handle; any other failure is the plan's.
  if (o.status == ClStatus::OutOfMemory) return Allocation::OutOfMemory;
  if (!Keep(o)) return Allocation::OutOfMemory;
  Hold(number, std::move(store));
  return Allocation::Made;
}

bool OpenClPlan::Fetch(const Number& x, HostArray* host) const {
  if (Failed()) return false;
  if (HostArray::Make(workBytes(), host) != Allocation::Made) {
    return Keep({ClStatus::OutOfMemory, "no host memory for a number's array"});
  }
  return Keep(cl_->Download(StoreOf<ClStore>(x).number, host->data()));
}

void OpenClPlan::Put(const HostArray& host, Number& x) {
  if (!Failed()) Keep(cl_->Upload(host.data(), StoreOf<ClStore>(x).number));
}

void OpenClPlan::Set(Number& x, double value) {
  HostArray host;
  if (Failed()) return;
  if (HostArray::Make(workBytes(), &host) != Allocation::Made) {
    Keep({ClStatus::OutOfMemory, "no host memory for a number's array"});
    return;
  }
  std::memset(host.data(), 0, workBytes());
  host.data()[1] = value;
  Put(host, x);
}

void OpenClPlan::Copy(const Number& from, Number& to) {
  if (!Failed()) Keep(cl_->Copy(StoreOf<ClStore>(from).number, StoreOf<ClStore>(to).number));
}

void OpenClPlan::Square(Number& x) {
  if (!Failed()) Keep(cl_->Square(StoreOf<ClStore>(x).number));
}

void OpenClPlan::Normalize(Number& x, int32_t b, double scale) {
  if (!Failed()) Keep(cl_->Normalize(StoreOf<ClStore>(x).number, b, scale));
}

void OpenClPlan::MergeNormErr() {
  if (!Failed()) Keep(cl_->MergeNormErr());
}

StepsRun OpenClPlan::Steps(Number& x, int32_t b, const ExponentBits& bits, uint32_t from,
                           uint32_t to, const StepHooks& hooks) {
  const double s = 2.0 / static_cast<double>(m());
  const double s2 = s * static_cast<double>(hooks.base);
  const ExponentBits exponent = bits;
  const uint32_t periodMask = hooks.periodMask;
  const std::atomic<int32_t>& stopFlag = hooks.stopFlag != nullptr ? *hooks.stopFlag : kNeverStop;
  const uint32_t lowest = std::max<uint32_t>(to, 1);
  ClNumber& n = StoreOf<ClStore>(x).number;
  // A failed step ends the run as done: the figures and Finite then say the state is lost.
  for (uint32_t step = from; step >= lowest && !Failed(); --step) {
    const double scale = exponent.Bit(step) ? s2 : s;
    ClOutcome o = cl_->Square(n);
    if (hooks.productFigures) {
      if (o.ok()) o = cl_->NormalizeProduct(n, b, scale);
      if (!Keep(o)) break;
      if (stopFlag != 0) return {StepsEnd::Stopped, step};
      continue;
    }
    if (o.ok()) o = cl_->Normalize(n, b, scale);
    if (o.ok()) o = cl_->MergeNormErr();
    if (!Keep(o)) break;
    if ((step & periodMask) == 0 && hooks.periodic && !hooks.periodic(step)) {
      return {StepsEnd::Periodic, step};
    }
    if (stopFlag != 0) return {StepsEnd::Stopped, step};
  }
  return {StepsEnd::Done, lowest};
}

void OpenClPlan::ToDigits(const Number& x, int32_t b, int32_t* digits, float* err) {
  if (!Failed() && Keep(cl_->ToDigits(StoreOf<ClStore>(x).number, b, digits, err))) return;
  std::memset(digits, 0, sizeof(int32_t) * m());
  *err = std::numeric_limits<float>::infinity();
}

void OpenClPlan::Forward(const Number& x, Number& transform) {
  if (!Failed()) Keep(cl_->Forward(StoreOf<ClStore>(x).number, StoreOf<ClStore>(transform).number));
}

void OpenClPlan::MultiplyByTransform(Number& x, const Number& transform) {
  if (!Failed()) {
    Keep(cl_->MultiplyByTransform(StoreOf<ClStore>(x).number, StoreOf<ClStore>(transform).number));
  }
}

Allocation OpenClPlan::Multiply(Number& a, const Number& b) {
  if (Failed()) return Allocation::Made;
  const ClOutcome o = cl_->Multiply(StoreOf<ClStore>(a).number, StoreOf<ClStore>(b).number);
  if (o.status == ClStatus::OutOfMemory) return Allocation::OutOfMemory;
  Keep(o);
  return Allocation::Made;
}

void OpenClPlan::NormalizeProduct(Number& x, int32_t b, double scale) {
  if (!Failed()) Keep(cl_->NormalizeProduct(StoreOf<ClStore>(x).number, b, scale));
}

void OpenClPlan::Digits(const Number& x, int32_t* digits) const {
  HostArray host;
  if (Fetch(x, &host)) {
    ArrayDigits(cl_->hostView(), host.data(), digits);
  } else {
    std::memset(digits, 0, sizeof(int32_t) * m());
  }
}

void OpenClPlan::SetDigits(Number& x, const int32_t* digits) {
  HostArray host;
  if (Failed()) return;
  if (HostArray::Make(workBytes(), &host) != Allocation::Made) {
    Keep({ClStatus::OutOfMemory, "no host memory for a number's array"});
    return;
  }
  std::memset(host.data(), 0, workBytes());
  ::SetDigits(cl_->hostView(), host.data(), digits);
  Put(host, x);
}

void OpenClPlan::Reweight(Number& x) {
  HostArray host;
  if (!Fetch(x, &host)) return;
  ReweightDigits(cl_->hostView(), host.data());
  Put(host, x);
}

void OpenClPlan::AddToDigit(Number& x, uint32_t n, int32_t amount) {
  HostArray host;
  if (!Fetch(x, &host)) return;
  ::AddToDigit(cl_->hostView(), host.data(), n, amount);
  Put(host, x);
}

void OpenClPlan::AddToFirstElement(Number& x, double amount) {
  HostArray host;
  if (!Fetch(x, &host)) return;
  host.data()[1] += amount;
  Put(host, x);
}

bool OpenClPlan::Finite(const Number& x) const {
  bool finite = false;
  if (Failed()) return false;
  return Keep(cl_->IsFinite(StoreOf<ClStore>(x).number, &finite)) && finite;
}

uint64_t OpenClPlan::Hash(const Number& x) const {
  HostArray host;
  return Fetch(x, &host) ? ArrayHash(host.data(), layout()) : 0;
}

Allocation OpenClPlan::Download(const Number& x, HostArray* host) const {
  HostArray copy;
  if (!Fetch(x, &copy)) return Allocation::OutOfMemory;
  *host = std::move(copy);
  return Allocation::Made;
}

void OpenClPlan::Upload(const HostArray& host, Number& x) { Put(host, x); }

ErrorFigures OpenClPlan::errors() const {
  ErrorFigures f;
  return !Failed() && Keep(cl_->Errors(&f)) ? f : Lost();
}

void OpenClPlan::SetErrors(const ErrorFigures& figures) {
  if (!Failed()) Keep(cl_->SetErrors(figures));
}

ErrorFigures OpenClPlan::productErrors() const {
  ErrorFigures f;
  return !Failed() && Keep(cl_->ProductErrors(&f)) ? f : Lost();
}

void OpenClPlan::SetProductErrors(const ErrorFigures& figures) {
  if (!Failed()) Keep(cl_->SetProductErrors(figures));
}
