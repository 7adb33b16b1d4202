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

// The figures of a plan whose device failed: beyond every limit.
ErrorFigures Lost() {
  const float inf = std::numeric_limits<float>::infinity();
  ErrorFigures f;
  f.normErr[0] = f.normErr[1] = inf;
  f.maxErr = inf;
  return f;
}

}  // namespace

// The device plan is made first and reports its own failure through outcome. If the host object
// cannot be allocated afterwards, the device plan is freed on return.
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

// An empty string means no failure, so a failure that came without a message is given a text here
// to remain visible.
std::string OpenClPlan::deviceFailure() const {
  if (failure_.ok()) return {};
  return failure_.message.empty() ? "an OpenCL call failed" : failure_.message;
}

// Returns whether the plan is still sound, not whether this outcome was good: after an earlier
// failure a successful outcome also gives false. A later failure never replaces the first. It is
// const so that reading operations can record failures too.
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
  // After an earlier failure this is false even if the allocation just succeeded; the store is
  // then freed and no number is handed out.
  if (!Keep(o)) return Allocation::OutOfMemory;
  Hold(number, std::move(store));
  return Allocation::Made;
}

// Brings a number's array to host memory for Hash and Download. False means the contents of host
// must not be used.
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
  if (!Failed()) Keep(cl_->SetValue(StoreOf<ClStore>(x).number, value));
}

void OpenClPlan::Copy(const Number& from, Number& to) {
  if (!Failed()) Keep(cl_->Copy(StoreOf<ClStore>(from).number, StoreOf<ClStore>(to).number));
}

// Like the other operations that return nothing, it leaves the number alone once the plan has
// failed, and running out of memory here is kept as the plan's failure.
void OpenClPlan::Square(Number& x) {
  if (!Failed()) Keep(cl_->Square(StoreOf<ClStore>(x).number));
}

void OpenClPlan::Normalize(Number& x, int32_t b, double scale) {
  if (!Failed()) Keep(cl_->Normalize(StoreOf<ClStore>(x).number, b, scale));
}

void OpenClPlan::MergeNormErr() {
  if (!Failed()) Keep(cl_->MergeNormErr());
}

// The step loop's operations on one number of the plan: the first failure kept, the
// operations after it skipped.
struct OpenClPlan::StepOps {
  // Both references are only borrowed, so the plan and the number must outlive the loop. The store
  // is looked up once in Steps, not at each operation.
  OpenClPlan& plan;
  ClNumber& x;
  int32_t b;
  void Square() {
    if (!plan.Failed()) plan.Keep(plan.cl_->Square(x));
  }
  void Normalize(double scale) {
    if (!plan.Failed()) plan.Keep(plan.cl_->Normalize(x, b, scale));
  }
  void MergeNormErr() {
    if (!plan.Failed()) plan.Keep(plan.cl_->MergeNormErr());
  }
  void NormalizeProduct(double scale) {
    if (!plan.Failed()) plan.Keep(plan.cl_->NormalizeProduct(x, b, scale));
  }
  bool Failed() const { return plan.Failed(); }
};

StepsRun OpenClPlan::Steps(Number& x, int32_t b, const ExponentBits& bits, uint32_t from,
                           uint32_t to, const StepHooks& hooks) {
  StepOps ops{*this, StoreOf<ClStore>(x).number, b};
  // The last argument is the scale, 2 / m: for m() = 1024 it is 0.001953125.
  return StepLoop(ops, bits, from, to, hooks, 2.0 / static_cast<double>(m()));
}

// The buffer must hold m() digits. On failure it is zeroed and the error set to infinity, so the
// caller never reads leftover values and no finite error limit accepts the result.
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
  // Made here says only that memory was not the problem; the skipped product shows in
  // deviceFailure.
  if (Failed()) return Allocation::Made;
  const ClOutcome o = cl_->Multiply(StoreOf<ClStore>(a).number, StoreOf<ClStore>(b).number);
  // Not passed to Keep, so the plan stays usable and the caller decides what to do about the
  // memory.
  if (o.status == ClStatus::OutOfMemory) return Allocation::OutOfMemory;
  Keep(o);
  return Allocation::Made;
}

void OpenClPlan::NormalizeProduct(Number& x, int32_t b, double scale) {
  if (!Failed()) Keep(cl_->NormalizeProduct(StoreOf<ClStore>(x).number, b, scale));
}

void OpenClPlan::Digits(const Number& x, int32_t* digits) const {
  if (!Failed() && Keep(cl_->Digits(StoreOf<ClStore>(x).number, digits))) return;
  std::memset(digits, 0, sizeof(int32_t) * m());
}

// The array is built on the host and then uploaded whole, replacing what the number held.
void OpenClPlan::SetDigits(Number& x, const int32_t* digits) {
  HostArray host;
  if (Failed()) return;
  if (HostArray::Make(workBytes(), &host) != Allocation::Made) {
    Keep({ClStatus::OutOfMemory, "no host memory for a number's array"});
    return;
  }
  // Zeroed first so that any byte the conversion does not write goes up as zero.
  std::memset(host.data(), 0, workBytes());
  ::SetDigits(cl_->hostView(), host.data(), digits);
  Put(host, x);
}

void OpenClPlan::Reweight(Number& x) {
  if (!Failed()) Keep(cl_->Reweight(StoreOf<ClStore>(x).number));
}

void OpenClPlan::AddToDigit(Number& x, uint32_t n, int32_t amount) {
  if (!Failed()) Keep(cl_->AddToDigit(StoreOf<ClStore>(x).number, n, amount));
}

void OpenClPlan::AddToFirstElement(Number& x, double amount) {
  if (!Failed()) Keep(cl_->AddToFirstElement(StoreOf<ClStore>(x).number, amount));
}

// A plan that has failed answers false, as it cannot vouch for the number.
bool OpenClPlan::Finite(const Number& x) const {
  bool finite = false;
  if (Failed()) return false;
  return Keep(cl_->IsFinite(StoreOf<ClStore>(x).number, &finite)) && finite;
}

// Hashes the host copy of the array; 0 stands for an array that could not be read.
uint64_t OpenClPlan::Hash(const Number& x) const {
  HostArray host;
  return Fetch(x, &host) ? ArrayHash(host.data(), layout()) : 0;
}

// Fetches into a local array and moves it over only on success, so a failure leaves the caller's
// array as it was. Any failure, of the device as well, is returned as OutOfMemory.
Allocation OpenClPlan::Download(const Number& x, HostArray* host) const {
  HostArray copy;
  if (!Fetch(x, &copy)) return Allocation::OutOfMemory;
  *host = std::move(copy);
  return Allocation::Made;
}

void OpenClPlan::Upload(const HostArray& host, Number& x) { Put(host, x); }

// Figures that cannot be read are returned as infinite, so a check against a limit fails rather
// than passing on default values.
ErrorFigures OpenClPlan::errors() const {
  ErrorFigures f;
  return !Failed() && Keep(cl_->Errors(&f)) ? f : Lost();
}

void OpenClPlan::SetErrors(const ErrorFigures& figures) {
  if (!Failed()) Keep(cl_->SetErrors(figures));
}

// Follows the same rule as errors(), for the figures kept for products.
ErrorFigures OpenClPlan::productErrors() const {
  ErrorFigures f;
  return !Failed() && Keep(cl_->ProductErrors(&f)) ? f : Lost();
}

void OpenClPlan::SetProductErrors(const ErrorFigures& figures) {
  if (!Failed()) Keep(cl_->SetProductErrors(figures));
}
