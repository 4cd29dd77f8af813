// Lengths, angles and the small JSON readers of the board code, and the FNV-1a
// hash that names tracks and board revisions.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"

namespace pcb {

// Anything but a number, null included, reads as 0.0, so callers cannot tell it from a true zero.
double coord_to_mm_value(const nlohmann::json& v) {
  if (!v.is_number()) return 0.0;
  return round4(v.get<double>() / kUnitsPerMm);
}

nlohmann::json coord_to_mm(const nlohmann::json& v) { return coord_to_mm_value(v); }

// Thousandths of a degree: 90000 gives 90.0. Unlike lengths, the quotient is not rounded.
double angle_to_degrees_value(const nlohmann::json& v) {
  if (!v.is_number()) return 0.0;
  return v.get<double>() / 1000.0;
}

nlohmann::json angle_to_degrees(const nlohmann::json& v) { return angle_to_degrees_value(v); }

// The span views the array inside `v`, so `v` must outlive it unchanged.
std::span<const nlohmann::json> json_array(const nlohmann::json& v, std::string_view key) {
  if (!v.is_object()) return {};
  const auto it = v.find(key);
  if (it == v.end() || !it->is_array()) return {};
  const auto& arr = it->get_ref<const nlohmann::json::array_t&>();
  return {arr.data(), arr.size()};
}

std::int64_t json_int(const nlohmann::json& v) {
  // Tested first because is_number_integer also holds for unsigned values; one above the int64
  // maximum gives 0 instead of wrapping negative.
  if (v.is_number_unsigned()) {
    const auto u = v.get_ref<const std::uint64_t&>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
  }
  if (v.is_number_integer()) return v.get_ref<const std::int64_t&>();
  // Floating-point numbers end here too: 3.0 gives 0.
  return 0;
}


const nlohmann::json& item_at(const nlohmann::json& item, std::size_t i) {
  // Static, so the reference returned for a missing item stays valid after the call.
  static const nlohmann::json null_value;
  if (!item.is_array() || i >= item.size()) return null_value;
  return item[i];
}

}  // namespace pcb
