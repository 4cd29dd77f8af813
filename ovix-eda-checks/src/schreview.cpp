#include "schreview.hpp"

#include <array>
#include <string>

#include "text_ascii.hpp"

namespace eda_checks::schreview {

bool is_ground_name(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kExact = {"GND", "0V", "VSS", "AGND", "DGND", "PGND", "GNDA", "GNDD"};
  std::string upper(name);
  for (char& c : upper) c = text::ascii_upper(c);
  for (const std::string_view exact : kExact) {
    if (upper == exact) return true;
  }
  return upper.starts_with("GND_") || upper.ends_with("_GND");
}

}  // namespace eda_checks::schreview
