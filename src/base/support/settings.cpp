/*
 * Turns one environment variable into a whole number, or gives back the caller's fallback.
 */
#include "base/support/settings.hpp"

#include <cstdlib>
#include <string_view>

namespace support {

std::uint64_t whole_number_setting(const char* name, std::uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr) return fallback;
  const std::string_view text(value);
  // Nine digits give at most 999999999, so the product below cannot overflow.
  if (text.empty() || text.size() > 9) return fallback;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return fallback;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

}  // namespace support
