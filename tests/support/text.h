// Text helpers of the tests.
#pragma once

#include <string>

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}
