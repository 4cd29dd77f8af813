// The IPC-2581 revision C writer: one assembly document of the board model in
// millimetres (content dictionary, header, history, BOM, layers and stack-up,
// via padstacks, profile, packages, components, nets, the copper features of
// every copper layer and the drill holes).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eda_base/geom/point.hpp"

namespace eda_checks::writers::ipc2581 {

// The engine writer "export_ipc2581" on {board, stack, pours, args}: args.title
// names the design, args.date stamps its history (now when absent).
nlohmann::json export_ipc2581(const nlohmann::json& input);

std::string number_text(double value);
// One code point folded to ASCII; control characters other than tab, line
// feed and carriage return become "?", as XML 1.0 does not allow them.
std::string ascii_fold(char32_t c);
std::string xml_escape(std::string_view text);
std::string design_name(std::string_view title);
std::string layer_name(std::size_t layers, std::size_t position);
std::string part_name(std::string_view pattern, std::string_view value);

}  // namespace eda_checks::writers::ipc2581
