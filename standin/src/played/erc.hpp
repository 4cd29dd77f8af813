// The played electrical rule check of a project's sheets.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace standin::played {

struct ErcSheet {
  std::string document;  // the sheet's file name, as messages name it
  nlohmann::json model;  // the sheet model: `items` (W wires, N labels, O power ports, P ports, X No ERC), `pins`
};

// The compiler's warnings of the sheets: each pin whose end touches nothing
// ("Unconnected Pin R1-2 at x,y"), each wire end that touches nothing
// ("Dangling Wire at x,y"), each net of `nets` (name: ["ref.pin", ...], as
// the compile joins them) with a single pin ("Net N has only one pin (Pin
// R1-2)"). A No ERC marker on the point silences the first two.
nlohmann::json electrical_rule_check(const std::vector<ErcSheet>& sheets, const nlohmann::json& nets);

}  // namespace standin::played
