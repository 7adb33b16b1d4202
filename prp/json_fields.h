// Reading the fields of a JSON object (nlohmann's) as the program's files hold them: a
// missing field, one of another type or a number out of range is refused.
#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace json_fields {

using Json = nlohmann::ordered_json;

inline bool Text(const Json& j, const char* key, std::string* out) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return false;
  *out = it->get<std::string>();
  return true;
}

// A whole number that T holds.
template <typename T>
bool Whole(const Json& j, const char* key, T* out) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return false;
  const int64_t v = it->get<int64_t>();
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
    return false;
  }
  *out = static_cast<T>(v);
  return true;
}

}  // namespace json_fields
