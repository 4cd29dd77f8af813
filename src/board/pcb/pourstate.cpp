// The pour state: every polygon pour of the board with the copper Zeziru
// really poured (its filled regions less their holes), read from the agent's
// positional "pour_state" answer, and the pour signature the repour compares.
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>
#include <string>
#include <unordered_map>

#include "zeziru/agent/commands.hpp"
#include "eda_base/jsonio.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/rounding.hpp"

namespace pcb {
namespace {

using nlohmann::json;

constexpr double kUnitsPerMm2 = 155000310000.62003;
constexpr std::string_view kPourStateHint =
    "filledMm2 is the copper Zeziru poured (regions minus holes), not the outline area. A zone with filled:false "
    "poured nothing: an island removed as dead copper, or no connection to its net.";

double number_or_zero(const json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// An agent outline as [x, y] points in mm; not an array gives an empty list.
json outline_points(const json& outline) {
  if (!outline.is_array()) return json::array();
  const auto& vertices = outline.get_ref<const json::array_t&>();
  return pour_pieces({vertices.data(), vertices.size()});
}

// [x, y] points in mm as the writer prints them, appended to `out`.
void append_mm_points(std::string& out, const json& points) {
  // The points are taken as joined by straight edges: values beyond x and y are not read. Anything
  // but an array gives "[]", which keeps the text around it valid JSON.
  out.push_back('[');
  if (points.is_array()) {
    bool first = true;
    for (const json& p : points) {
      if (!first) out.push_back(',');
      first = false;
      out.push_back('[');
      eda_checks::jsonio::append_double(out, coord_to_mm_value(item_at(p, 0)));
      out.push_back(',');
      eda_checks::jsonio::append_double(out, coord_to_mm_value(item_at(p, 1)));
      out.push_back(']');
    }
  }
  out.push_back(']');
}

// The outline's points as a raw JSON fragment, written through `out`, a
// buffer reused from pour to pour.
json outline_text(const json& outline, std::string& out) {
  out.clear();
  out.push_back('[');
  if (outline.is_array()) {
    const auto& vertices = outline.get_ref<const json::array_t&>();
    bool first = true;
    for (const geom::Point p : pour_points({vertices.data(), vertices.size()})) {
      if (!first) out.push_back(',');
      first = false;
      out.push_back('[');
      eda_checks::jsonio::append_double(out, p.x);
      out.push_back(',');
      eda_checks::jsonio::append_double(out, p.y);
      out.push_back(']');
    }
  }
  out.push_back(']');
  return eda_checks::jsonio::raw_fragment_of_text(out);
}

// Rounded to 3 decimals, halves away from zero.
using eda_checks::round3;

}  // namespace

// Gives null unless data.ok is true, so callers treat a refusal and a missing answer alike. The
// pointer leads into `reply`, which must outlive it.
const json* agent_data(const json& reply) {
  const json* data = support::member(reply, "data");
  return data != nullptr && support::true_member(*data, "ok") ? data : nullptr;
}

// The shoelace sum over the points in internal units, converted at the end. Fewer than 3 points
// enclose nothing and give 0. For the square 0,0 2,0 2,2 0,2 the terms are 0, 4, 4 and 0: half of
// 8 is 4 square units.
double polygon_area_mm2(const json& points) {
  if (!points.is_array() || points.size() < 3) return 0.0;
  const auto& list = points.get_ref<const json::array_t&>();
  const std::size_t n = list.size();
  double sum = 0.0;
  double x0 = number_or_zero(item_at(list[0], 0)), y0 = number_or_zero(item_at(list[0], 1));
  double px = x0, py = y0;
  // i runs to n, not n - 1: the last turn takes the first point again and closes the polygon.
  for (std::size_t i = 1; i <= n; ++i) {
    const double x = i < n ? number_or_zero(item_at(list[i], 0)) : x0;
    const double y = i < n ? number_or_zero(item_at(list[i], 1)) : y0;
    sum += px * y - py * x;
    px = x;
    py = y;
  }
  // The sign of the sum tells the direction of travel; dropping it lets outlines and holes run
  // either way round.
  return std::abs(sum / 2.0) / kUnitsPerMm2;
}

json points_to_mm(const json& points) {
  json out = json::array();
  if (!points.is_array()) return out;
  out.get_ref<json::array_t&>().reserve(points.size());
  for (const json& p : points) out.push_back(json::array({coord_to_mm(item_at(p, 0)), coord_to_mm(item_at(p, 1))}));
  return out;
}

// Each pour is a positional list: net, layer, pour index, outline, regions, name and, when there
// is a seventh value, the count of hatched pieces. Each region is its outline followed by its
// holes. bulk_as_text changes how the outline and the fills are held, raw JSON text in place of
// JSON arrays, not the zone's other members.
json pour_state_reply(const json& data, bool bulk_as_text) {
  json zones = json::array();
  json unfilled = json::array();
  json by_layer = json::object();
  std::unordered_map<std::string, std::int64_t> seen;
  // The bulk texts are written into buffers that keep their size from pour to
  // pour, so that only the first large pour grows them.
  std::string fills_text;
  std::string outline_buffer;
  for (const json& pour : json_array(data, "polys")) {
    const std::string layer = layer_name(json_int(item_at(pour, 1)));
    const json& regions = item_at(pour, 4);
    double raw = 0.0;
    json fills = json::array();
    // Back to a lone '[' for each pour; a size above 1 then tells that a fill is already written
    // and a comma is due.
    fills_text.assign(1, '[');
    if (regions.is_array()) {
      for (const json& region : regions) {
        const json& outline = item_at(region, 0);
        const json& holes = item_at(region, 1);
        double area = polygon_area_mm2(outline);
        if (holes.is_array()) {
          for (const json& hole : holes) {
            if (hole.is_array()) area -= polygon_area_mm2(hole);
          }
        }
        raw += area;
        if (bulk_as_text) {
          if (fills_text.size() > 1) fills_text.push_back(',');
          // nlohmann::json keeps keys sorted, so "holes" before "outline" is also the order of the
          // object built in the other branch.
          fills_text += "{\"holes\":[";
          if (holes.is_array()) {
            for (std::size_t h = 0; h < holes.size(); ++h) {
              if (h > 0) fills_text.push_back(',');
              append_mm_points(fills_text, holes[h]);
            }
          }
          fills_text += "],\"outline\":";
          append_mm_points(fills_text, outline);
          fills_text.push_back('}');
        } else {
          json hole_points = json::array();
          if (holes.is_array()) {
            for (const json& hole : holes) hole_points.push_back(points_to_mm(hole));
          }
          fills.push_back({{"outline", points_to_mm(outline)}, {"holes", std::move(hole_points)}});
        }
      }
    }
    fills_text.push_back(']');
    // Rounded once for the pour, after its regions are added up: two regions of 0.0004 give 0.001,
    // where rounding each would give 0.
    const double filled_mm2 = round3(raw);
    // A layer met for the first time gets a null entry here, which counts as 0 in the sum.
    json& total = by_layer[layer];
    total = (total.is_number() ? total.get<double>() : 0.0) + filled_mm2;

    const json& name = item_at(pour, 5);
    const std::string base = name.is_string() ? name.get<std::string>() : std::string();
    // Two pours named GND get the ids "GND" and "GND#2"; the first two without a name get "" and
    // "#2".
    const std::int64_t k = ++seen[base];
    const std::int64_t hatched = pour.is_array() && pour.size() >= 7 ? json_int(pour[6]) : 0;
    const json& outline = item_at(pour, 3);
    json zone = {{"id", k == 1 ? base : base + "#" + std::to_string(k)},
                 {"net", item_at(pour, 0)},
                 {"name", name},
                 {"layer", layer},
                 {"layerId", item_at(pour, 1)},
                 {"pourIndex", item_at(pour, 2)},
                 {"outline", bulk_as_text ? outline_text(outline, outline_buffer) : outline_points(outline)},
                 {"filledMm2", filled_mm2},
                 {"islands", regions.is_array() ? regions.size() : 0},
                 {"filled", filled_mm2 > 0.0 || hatched > 0},
                 {"hatchedPieces", hatched},
                 {"fills", bulk_as_text ? eda_checks::jsonio::raw_fragment_of_text(fills_text) : std::move(fills)}};
    // The same test as the zone's "filled". An area under 0.0005 mm2 has been rounded to 0 and
    // counts as unfilled unless there are hatched pieces. The copy is made before the zone is
    // moved from, so an unfilled pour stands in both lists.
    if (!(filled_mm2 > 0.0 || hatched > 0)) unfilled.push_back(zone);
    zones.push_back(std::move(zone));
  }
  return {{"success", true},
          {"zones", std::move(zones)},
          {"filledAreaByLayerMm2", std::move(by_layer)},
          {"unfilled", std::move(unfilled)},
          {"file", support::member_or_null(data, "file")},
          {"_hint", kPourStateHint}};
}

json pour_state(zeziru::Port& io, bool bulk_as_text) {
  json reply = pcb::call_agent(io, AgentCommand{agent::cmd::pour_state, {}, std::nullopt, agent::cmd::pour_state.timeout});
  const json* data = agent_data(reply);
  // The agent's own reply goes back unchanged, with whatever error it holds.
  if (data == nullptr) return reply;
  return pour_state_reply(*data, bulk_as_text);
}

std::vector<json> zones_of_object(const json& reply) {
  std::vector<json> out;
  for (const char* key : {"zones", "unfilled"}) {
    for (const json& zone : json_array(reply, key)) out.push_back(zone);
  }
  return out;
}

// Three members of each zone as JSON text, so that two signatures can be compared exactly. A pour
// that goes from filled to unfilled also adds an entry from the second list, so the signature
// changes in length too.
PourSignature pour_signature(const json& reply) {
  PourSignature out;
  for (const char* key : {"zones", "unfilled"}) {
    for (const json& zone : json_array(reply, key)) {
      const auto text = [&](std::string_view member) {
        return eda_checks::jsonio::dump(support::member_or_null(zone, member));
      };
      out.push_back({text("pourIndex"), text("filledMm2"), text("hatchedPieces")});
    }
  }
  return out;
}

}  // namespace pcb
