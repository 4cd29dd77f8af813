// The GenCAD 1.4 writer: the board model as one text in inches for fixture
// and assembly houses (outline, pads, padstacks, one shape per footprint
// geometry, components, devices, signals, track widths and routes).
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace eda_checks::writers::gencad {

struct GencadPad {
  std::string shape;
  double size_x = 0.0, size_y = 0.0, drill = 0.0;  // rounded to 0.001 mm
};

struct GencadText {
  std::string text;
  nlohmann::json counts;
  std::vector<std::string> warnings;  // designators that several parts share
};

// The writer on {board, args}: args.title (the drawing name) and uniquePins.
nlohmann::json export_gencad(const nlohmann::json& input);
GencadText write_gencad(const nlohmann::json& board, std::string_view title, bool unique_pins);

std::string quote_text(std::string_view text);
// Millimetres as inches with six decimals; a negative value keeps its sign.
std::string inch_text(double mm);
std::string gencad_layer_name(std::string_view layer);
int layer_order_key(std::string_view layer);

}  // namespace eda_checks::writers::gencad
