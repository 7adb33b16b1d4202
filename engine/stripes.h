// The items of a shared pass (the column groups of a column pass, the rows of the rows
// pass) in stripes of adjacent items, one a thread: the column passes stream the runs
// of adjacent lines of a stripe's rows best (measured), and a thread that keeps its
// stripe from step to step keeps the tables of its items in its caches. A thread takes
// the items of its own stripe one by one, then those left in the other stripes, so that
// the stripe of a thread that comes late or is held up is finished by the others, and
// the pass ends within about an item of its work shared out evenly. Each item is taken
// once: one counter a stripe, in a cache line of its own.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/workers.h"

class Stripes {
 public:
  // items items in stripes stripes (1 ... kMaxThreads), none taken. Before the pass's
  // ParallelFor, which publishes it to the workers.
  void Reset(uint32_t items, uint32_t stripes) {
    items_ = items;
    stripes_ = stripes;
    for (uint32_t s = 0; s < stripes; ++s) next_[s].item.store(Begin(s), std::memory_order_relaxed);
  }
  uint32_t Count() const { return stripes_; }
  // fn(i) for every item not yet taken, stripe t % Count()'s first.
  template <typename Fn>
  void Take(uint32_t t, Fn fn) {
    t %= stripes_;
    for (uint32_t k = 0; k < stripes_; ++k) {
      const uint32_t s = t + k < stripes_ ? t + k : t + k - stripes_;
      const uint32_t end = Begin(s + 1);
      for (;;) {
        const uint32_t i = next_[s].item.fetch_add(1, std::memory_order_relaxed);
        if (i >= end) break;
        fn(i);
      }
    }
  }

 private:
  uint32_t Begin(uint32_t s) const {
    return static_cast<uint32_t>(uint64_t{items_} * s / stripes_);
  }
  struct alignas(64) Next {
    std::atomic<uint32_t> item;
  };
  Next next_[kMaxThreads];
  uint32_t items_ = 0, stripes_ = 1;
};
