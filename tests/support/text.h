// Text helpers of the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A double to 17 significant digits and its bit pattern, for failure messages.
inline std::string Bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, 8);
  char text[64];
  std::snprintf(text, sizeof text, "%.17g (0x%016llx)", x, static_cast<unsigned long long>(u));
  return text;
}
