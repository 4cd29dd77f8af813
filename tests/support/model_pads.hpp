// Board-model pads in millimetres for the engine's placement tests.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace model_pads {

// A surface pad on F.Cu; no `net` member when the net is empty; `extra`
// members added or replaced.
inline nlohmann::json pad(std::string_view ref, std::string_view name, double x, double y, double sx, double sy,
                          std::string_view net, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json p = {{"ref", ref}, {"name", name}, {"x", x}, {"y", y}, {"sizeX", sx}, {"sizeY", sy}, {"layer", "F.Cu"}};
  if (!net.empty()) p["net"] = net;
  p.update(extra);
  return p;
}

}  // namespace model_pads
