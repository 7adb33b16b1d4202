// The fault plan's grammar and the steps its rules name.
#include "prp/fault_injection.h"

#include <algorithm>
#include <cstring>

namespace {

struct TargetName {
  const char* name;
  FaultTarget target;
};
constexpr TargetName kTargets[] = {{"x", FaultTarget::Work},
                                   {"d", FaultTarget::Product},
                                   {"product", FaultTarget::Recomputed},
                                   {"round", FaultTarget::Rounding},
                                   {"mu", FaultTarget::Middle}};

// Digits only, 1 ... 2^32-1.
bool ReadCount(const std::string& text, uint32_t* value) {
  // Ten digits are enough for 2^32-1 and keep v below 10^10, so the accumulation cannot wrap
  // before the range test.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // Zero must be refused: HighestIn takes a zero period as the mark of a single-step rule.
  if (v == 0 || v > UINT32_MAX) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// Strips the trailing '+' first, then splits at the mark: "d%4096+" gives Product, period 4096,
// persistent. A false return can leave rule partly filled, so the caller drops it.
bool ParseRule(std::string item, FaultRule* rule) {
  if (!item.empty() && item.back() == '+') {
    rule->persistent = true;
    item.pop_back();
  }
  const size_t at = item.find_first_of("@%");
  if (at == std::string::npos) return false;
  const std::string name = item.substr(0, at);
  bool named = false;
  for (const TargetName& t : kTargets) {
    if (name == t.name) {
      rule->target = t.target;
      named = true;
    }
  }
  if (!named) return false;
  uint32_t n = 0;
  if (!ReadCount(item.substr(at + 1), &n)) return false;
  (item[at] == '@' ? rule->step : rule->period) = n;
  return true;
}

// The highest step of rule in [lo, hi), or UINT64_MAX for none.
uint64_t HighestIn(const FaultRule& rule, uint64_t lo, uint64_t hi) {
  if (hi <= lo) return UINT64_MAX;
  if (rule.period == 0) return rule.step >= lo && rule.step < hi ? rule.step : UINT64_MAX;
  // Rounds hi - 1 down to a multiple of the period: period 100 over [1, 300) gives 200. Zero is a
  // multiple too but names no step, hence the test below.
  const uint64_t top = (hi - 1) / rule.period * rule.period;
  return top >= lo && top != 0 ? top : UINT64_MAX;
}

}  // namespace

// An empty item is malformed, so empty text or a trailing comma fails the whole plan, and the
// rules already read are cleared.
FaultPlanParse ParseFaultPlan(const char* text, FaultPlan* plan, std::string* why) {
  plan->rules.clear();
  const std::string all = text;
  size_t begin = 0;
  for (;;) {
    const size_t comma = all.find(',', begin);
    const std::string item = all.substr(begin, comma == std::string::npos ? std::string::npos
                                                                          : comma - begin);
    FaultRule rule;
    if (!ParseRule(item, &rule)) {
      plan->rules.clear();
      *why = "'" + item + "' is not TARGET@STEP or TARGET%PERIOD (x, d, product or round; "
             "a trailing + for every pass)";
      return FaultPlanParse::Malformed;
    }
    plan->rules.push_back(rule);
    if (comma == std::string::npos) return FaultPlanParse::Parsed;
    begin = comma + 1;
  }
}

FaultState::FaultState(const FaultPlan& plan) {
  for (const FaultRule& r : plan.rules) rules_.push_back(Armed{r});
}

// A matching rule fires for at most one step a call, the highest left to it: a non-persistent
// x%100 asked twice over [1, 300) fires at 200, then at 100. The loop does not stop at the first
// hit, so that each matching rule records its own step.
bool FaultState::Fires(FaultTarget target, uint64_t lo, uint64_t hi) {
  bool fired = false;
  for (Armed& a : rules_) {
    if (a.rule.target != target) continue;
    // Below every step it fired at, unless it fires on every pass.
    const uint64_t limit = a.rule.persistent ? hi : std::min(hi, a.lowestFired);
    const uint64_t at = HighestIn(a.rule, lo, limit);
    if (at == UINT64_MAX) continue;
    a.lowestFired = std::min(a.lowestFired, at);
    fired = true;
  }
  return fired;
}

// Applies the same limit as Fires but records nothing, so asking does not use a fault up. The
// 64-bit from + 1 includes from itself without wrapping at 2^32-1.
uint32_t FaultState::NextWorkStep(uint32_t from) const {
  uint64_t best = 0;
  for (const Armed& a : rules_) {
    if (a.rule.target != FaultTarget::Work) continue;
    const uint64_t limit =
        a.rule.persistent ? uint64_t{from} + 1 : std::min<uint64_t>(uint64_t{from} + 1, a.lowestFired);
    const uint64_t at = HighestIn(a.rule, 1, limit);
    if (at != UINT64_MAX) best = std::max(best, at);
  }
  return static_cast<uint32_t>(best);
}
