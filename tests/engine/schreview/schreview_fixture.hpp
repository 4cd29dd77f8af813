// Small builders of sheet parts for the schematic review tests, and the
// findings of one check gathered from every list of the review's reply.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "eda_checks/schreview.hpp"

namespace schreview_test {

inline nlohmann::json pin(const std::string& number, const std::string& name, const nlohmann::json& electrical) {
  return {{"number", number}, {"name", name}, {"electrical", electrical}};
}
inline nlohmann::json part(const std::string& designator, nlohmann::json pins, const std::string& lib = "",
                           const std::string& value = "") {
  nlohmann::json p = {{"designator", designator}, {"pins", std::move(pins)}};
  if (!lib.empty()) p["libRef"] = lib;
  if (!value.empty()) p["value"] = value;
  return p;
}
// A resistor or capacitor: pins 1 and 2, both passive.
inline nlohmann::json two_pin(const std::string& designator, const std::string& value = "") {
  return part(designator, {pin("1", "1", "passive"), pin("2", "2", "passive")}, "", value);
}

// The "message" of each finding, in order.
inline std::vector<std::string> messages(const nlohmann::json& found) {
  std::vector<std::string> out;
  for (const nlohmann::json& f : found) out.push_back(f.value("message", ""));
  return out;
}

// The findings of `check` in the review of the parts and nets, each with the
// list it stood in as "severity" (error, warning, info), in reply order.
inline nlohmann::json findings(const nlohmann::json& parts, const nlohmann::json& nets, const std::string& check) {
  const nlohmann::json body = eda_checks::schreview::review_pins(parts, nets);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [list, severity] : {std::pair{"errors", "error"}, {"warnings", "warning"}, {"infos", "info"}}) {
    for (nlohmann::json f : body[list]) {
      if (f["check"] != check) continue;
      f["severity"] = severity;
      out.push_back(std::move(f));
    }
  }
  return out;
}

}  // namespace schreview_test
