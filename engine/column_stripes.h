// The column groups of a two-pass column pass shared out in stripes: one stripe of
// adjacent groups a task, whose rows' runs of adjacent lines the column passes stream
// best (measured). A task takes the groups of its own stripe in order, then those left
// in the other stripes, so that the stripe of a thread that comes late or is held up
// is finished by the others. Each group is taken once: one counter a stripe.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/workers.h"

class ColumnStripes {
 public:
  // groups groups in stripes stripes (1 ... kMaxThreads), none taken. Before the
  // pass's ParallelFor, which publishes it to the workers.
  void Reset(uint32_t groups, uint32_t stripes) {
    groups_ = groups;
    stripes_ = stripes;
    for (uint32_t s = 0; s < stripes; ++s) next_[s].group.store(Begin(s), std::memory_order_relaxed);
  }
  uint32_t Stripes() const { return stripes_; }
  // fn(g) for every group not yet taken, stripe t's first.
  template <typename Fn>
  void Take(uint32_t t, Fn fn) {
    for (uint32_t k = 0; k < stripes_; ++k) {
      const uint32_t s = t + k < stripes_ ? t + k : t + k - stripes_;
      const uint32_t end = Begin(s + 1);
      for (;;) {
        const uint32_t g = next_[s].group.fetch_add(1, std::memory_order_relaxed);
        if (g >= end) break;
        fn(g);
      }
    }
  }

 private:
  uint32_t Begin(uint32_t s) const {
    return static_cast<uint32_t>(uint64_t{groups_} * s / stripes_);
  }
  struct alignas(64) Next {
    std::atomic<uint32_t> group;
  };
  Next next_[kMaxThreads];
  uint32_t groups_ = 0, stripes_ = 1;
};
