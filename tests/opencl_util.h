// The OpenCL tests' shared parts: the device, opened once a process (its program built
// once) or the reason there is none; a CPU plan and an OpenCL plan of one layout side by
// side; numbers made of random or chosen digits; and the bitwise comparison of arrays.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/digits.h"
#include "engine/opencl/opencl_plan.h"
#include "engine/cpu_plan.h"
#include "engine/plan.h"
#include "tests/support/engine_setup.h"

// Device 0 (PERVANEX_TEST_OPENCL_DEVICE names another), opened on first use; nullptr
// with *why set when there is none.
inline std::shared_ptr<ClDevice> TestDevice(std::string* why) {
  static ClOutcome outcome;
  static const std::shared_ptr<ClDevice> device = [] {
    const char* index = std::getenv("PERVANEX_TEST_OPENCL_DEVICE");
    return ClDevice::Open(index != nullptr ? static_cast<uint32_t>(std::atoi(index)) : 0, &outcome);
  }();
  if (device == nullptr) *why = outcome.message;
  return device;
}

#define SKIP_WITHOUT_OPENCL(device)                                                    \
  std::string whyNoDevice_;                                                            \
  const std::shared_ptr<ClDevice> device = TestDevice(&whyNoDevice_);                  \
  if (device == nullptr) GTEST_SKIP() << "no OpenCL device to test: " << whyNoDevice_

#define ASSERT_CL(expr)                                     \
  do {                                                      \
    const ClOutcome outcome_ = (expr);                      \
    ASSERT_TRUE(outcome_.ok()) << #expr << ": " << outcome_.message; \
  } while (0)

// The CPU plan (SSE3 set, one thread) and the OpenCL plan of a layout.
struct PlanPair {
  std::unique_ptr<CpuPlan> cpu;
  std::unique_ptr<ClPlan> cl;
  size_t doubles() const { return cpu->workBytes() / sizeof(double); }
};

inline PlanPair MakePair(const std::shared_ptr<ClDevice>& device, Layout layout) {
  PlanPair p;
  p.cpu = CpuPlan::Create(layout, PlanConfig{});
  ClOutcome outcome;
  p.cl = ClPlan::Create(device, layout, &outcome);
  EXPECT_NE(p.cpu, nullptr);
  EXPECT_TRUE(outcome.ok()) << outcome.message;
  return p;
}

// A number of m balanced digits in (-b/2, b/2], drawn from seed, weighted as a
// normalisation weights them.
inline std::vector<double> RandomNumber(const CpuPlan& plan, int32_t b, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int32_t> digit(-(b / 2) + 1, b / 2);
  std::vector<int32_t> digits(plan.m());
  for (int32_t& d : digits) d = digit(rng);
  std::vector<double> array(plan.workBytes() / sizeof(double));
  SetDigits(plan.view(), array.data(), digits.data());
  return array;
}

// A number of the given digits (m of them), weighted.
inline std::vector<double> NumberOf(const CpuPlan& plan, const std::vector<int32_t>& digits) {
  std::vector<double> array(plan.workBytes() / sizeof(double));
  SetDigits(plan.view(), array.data(), digits.data());
  return array;
}

// An input of Normalize whose element n, unweighted as the normalisation unweights it,
// is (up[n], low[n]) (times the scale): z1 = s low - c up, z2 = s up + c low for the
// weight (s, c) of element n, formed as the normalisation forms it.
inline std::vector<double> NormalizeInput(const CpuPlan& plan, const std::vector<double>& up,
                                          const std::vector<double>& low) {
  const Layout l = plan.layout();
  const double* w = plan.view().weights;
  std::vector<double> array(plan.workBytes() / sizeof(double));
  for (uint32_t n = 0; n < l.rowLength * l.rowCount; ++n) {
    const uint32_t k = n / l.rowLength, j = n % l.rowLength;
    double s = w[2 * j], c = w[2 * j + 1];
    if (k > 0) {
      const double sk = w[2 * (l.rowLength + k)], ck = w[2 * (l.rowLength + k) + 1];
      if (j == 0) {
        s = sk;
        c = ck;
      } else {
        const double sj = s, cj = c;
        s = ck * sj + sk * cj;
        c = ck * cj - sk * sj;
      }
    }
    double* z = array.data() + 2 * (size_t{k} * (l.rowLength + 4) + j);
    z[0] = s * low[n] - c * up[n];
    z[1] = s * up[n] + c * low[n];
  }
  return array;
}

inline std::vector<double> Downloaded(ClPlan& plan, const ClNumber& x) {
  std::vector<double> array(plan.workBytes() / sizeof(double));
  const ClOutcome o = plan.Download(x, array.data());
  EXPECT_TRUE(o.ok()) << o.message;
  return array;
}

// Whether the two arrays hold the same bits; the first double that differs otherwise.
inline ::testing::AssertionResult SameBits(const double* want, const double* got, size_t doubles) {
  if (std::memcmp(want, got, doubles * sizeof(double)) == 0) return ::testing::AssertionSuccess();
  size_t i = 0;
  while (std::memcmp(want + i, got + i, sizeof(double)) == 0) ++i;
  size_t count = 0;
  for (size_t k = i; k < doubles; ++k) count += std::memcmp(want + k, got + k, sizeof(double)) != 0;
  return ::testing::AssertionFailure() << count << " of " << doubles << " doubles differ, the first at "
                                       << i << ": want " << want[i] << ", got " << got[i];
}

inline ::testing::AssertionResult SameFigures(const ErrorFigures& want, const ErrorFigures& got) {
  if (std::memcmp(want.normErr, got.normErr, sizeof want.normErr) == 0 &&
      std::memcmp(&want.maxErr, &got.maxErr, sizeof want.maxErr) == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "want normErr " << want.normErr[0] << ", " << want.normErr[1]
                                       << " maxErr " << want.maxErr << "; got " << got.normErr[0]
                                       << ", " << got.normErr[1] << " maxErr " << got.maxErr;
}

inline std::string LayoutName(Layout l) {
  return std::to_string(l.rowLength) + "x" + std::to_string(l.rowCount);
}
