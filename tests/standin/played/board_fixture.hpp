// Small boards for the played processes' tests, built in mm.
#pragma once

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <string>

namespace played_fixture {

using nlohmann::json;

// Builds the boards the played tests share as plain JSON and measures the copper poured on them.
// board() gives the bare frame and the helpers append rows to it by position, taking millimetres
// and storing whole board units through u(), so u(0.2) is 78740. Readers index these rows by
// number, so the order of the values must not change. filled_mm2 needs a `regions` list that
// pour() does not write; the tests run fill_pours in between.
inline std::int64_t u(double mm) { return std::llround(mm * 393700.78740157484); }

// A 10 x 10 mm two-layer board with no items.
inline json board() {
  return {{"layer_stack", {{"layers", {{{"layerId", 1}, {"name", "Top Layer"}}, {{"layerId", 32}, {"name", "Bottom Layer"}}}}}},
          {"rules", json::array()},
          {"routing_state",
           {{"ok", true},
            {"file", "C:\\B.PcbDoc"},
            {"tracks", json::array()},
            {"arcs", json::array()},
            {"vias", json::array()},
            {"pads", json::array()},
            {"comps", json::array()},
            {"polys", json::array()},
            {"outline", {{0, 0, 0}, {u(10), 0, 0}, {u(10), u(10), 0}, {0, u(10), 0}}}}}};
}

inline void track(json& b, double x1, double y1, double x2, double y2, double w, const std::string& net, int layer = 1) {
  b["routing_state"]["tracks"].push_back({u(x1), u(y1), u(x2), u(y2), u(w), layer, net});
}

// A pad: rectangular (shape 2) or round (shape 1), on the top layer unless given.
inline void pad(json& b, const std::string& ref, const std::string& name, double x, double y, double sx, double sy,
                const std::string& net, int shape = 2, int layer = 1, double drill = 0) {
  // The rotation is fixed at 0, so a test that needs a turned pad pushes its own row.
  b["routing_state"]["pads"].push_back({ref, name, u(x), u(y), u(sx), u(sy), 0, layer, u(drill), net, shape});
}

inline void via(json& b, double x, double y, double size, double drill, const std::string& net) {
  b["routing_state"]["vias"].push_back({u(x), u(y), u(size), u(drill), 1, 32, net});
}

// A rectangular pour with its pour_info settings.
inline void pour(json& b, const std::string& net, double x1, double y1, double x2, double y2, json info = json::object(),
                 int layer = 1) {
  b["routing_state"]["polys"].push_back({net, layer, {{u(x1), u(y1), 0}, {u(x2), u(y1), 0}, {u(x2), u(y2), 0}, {u(x1), u(y2), 0}}});
  if (!b.contains("pour_info")) b["pour_info"] = json::array();
  // Pushed along with the outline so that entry i of pour_info belongs to entry i of polys.
  b["pour_info"].push_back(std::move(info));
}

inline void clearance_rule(json& b, double gap) {
  b["rules"].push_back({{"kind", 0}, {"name", "Clearance"}, {"enabled", true}, {"priority", 1}, {"gapMm", gap},
                        {"scope1", "All"}, {"scope2", "All"}});
}

// The filled area of pour i in mm² (regions less holes).
inline double filled_mm2(const json& b, std::size_t i) {
  // Shoelace sum: the index wraps to close the ring, and abs lets either winding count the same.
  // An empty ring gives 0.
  const auto ring = [](const json& points) {
    double twice = 0;
    for (std::size_t k = 0, n = points.size(); k < n; ++k) {
      const json& p = points[k];
      const json& q = points[(k + 1) % n];
      twice += p[0].get<double>() * q[1].get<double>() - q[0].get<double>() * p[1].get<double>();
    }
    return std::abs(twice / 2) / (393700.78740157484 * 393700.78740157484);
  };
  double sum = 0;
  for (const json& region : b["pour_info"][i]["regions"]) {
    // A region is a pair: its outer ring, then the list of its holes.
    sum += ring(region[0]);
    for (const json& hole : region[1]) sum -= ring(hole);
  }
  return sum;
}

}  // namespace played_fixture
