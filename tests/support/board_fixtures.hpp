// Board fixtures in the agent's wire format, and small builders of agent items
// in millimetres for the board model tests.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "support/paths.hpp"

namespace board_fixtures {

// A fixture file: {"routing_state": data, "layer_stack": data}.
inline nlohmann::json load(const std::string& name) {
  std::ifstream in(std::string(FERROLINK_FIXTURES) + "/boards/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// The stand-in's demo board file, {"routing_state", "layer_stack", "rules"}:
// the board the demo machine's Demo.PcbDoc carries.
inline nlohmann::json standin_demo_board() {
  std::ifstream in(std::string(FERROLINK_FIXTURES) + "/../../standin/fixtures/demo/demo-board.json");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str());
}

// Millimetres and degrees in the agent's units.
inline std::int64_t U(double mm) { return std::llround(mm * pcb::kUnitsPerMm); }
inline std::int64_t D(double degrees) { return std::llround(degrees * 1000.0); }

inline nlohmann::json track(double x1, double y1, double x2, double y2, double w, int layer, const char* net) {
  return {U(x1), U(y1), U(x2), U(y2), U(w), layer, net};
}
inline nlohmann::json arc(double cx, double cy, double r, double a1, double a2, double w, int layer, const char* net) {
  return {U(cx), U(cy), U(r), D(a1), D(a2), U(w), layer, net};
}
inline nlohmann::json via(double x, double y, double size, const char* net) {
  return {U(x), U(y), U(size), U(size / 2), 1, 32, net};
}
inline nlohmann::json pad(double x, double y, double sx, double sy, int layer, const char* net, int shape = 1,
                          double rotation = 0) {
  return {"U1", "1", U(x), U(y), U(sx), U(sy), D(rotation), layer, 0, net, shape};
}
inline nlohmann::json vertex(double x, double y) { return {U(x), U(y), 0}; }
inline nlohmann::json poly(const char* net, int layer, nlohmann::json vertices) {
  return {net, layer, std::move(vertices)};
}
inline nlohmann::json square(double x0, double y0, double x1, double y1) {
  return {vertex(x0, y0), vertex(x1, y0), vertex(x1, y1), vertex(x0, y1)};
}

// Layer-stack answers.
inline nlohmann::json stack_of(std::initializer_list<nlohmann::json> layers) {
  return {{"ok", true}, {"layers", nlohmann::json(layers)}};
}

// Clears the calling thread's layer table for the duration of a test.
struct ScopedLayerTable {
  ScopedLayerTable() { pcb::clear_layer_names(); }
  explicit ScopedLayerTable(const nlohmann::json& stack) { pcb::install_layer_names(stack); }
  ~ScopedLayerTable() { pcb::clear_layer_names(); }
};

}  // namespace board_fixtures
