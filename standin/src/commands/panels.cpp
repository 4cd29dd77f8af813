// Zeziru's embedded board array, played: placing an array on a panel board
// puts rows x cols copies of the child board's items on the panel, each
// shifted to where its copy lies, and keeps each copy's outline in the
// panel's `embedded` list (outline_tracks draws them); the panel's
// unrouted connections are those of every copy.
#include <algorithm>

#include "commands/panels.hpp"

#include "commands/board.hpp"
#include "fields.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;

// An outline vertex or pour point [x, y, 0] or [x, y, 1, cx, cy, r, a1, a2]
// moved by (dx, dy).
json shifted_vertex(const json& v, std::int64_t dx, std::int64_t dy) {
  json out = v;
  if (!out.is_array()) return out;
  for (const std::size_t i : {std::size_t{0}, std::size_t{3}}) {
    if (out.size() > i + 1 && (i == 0 || int_at(v, 2) == 1)) {
      out[i] = int_at(v, i) + dx;
      out[i + 1] = int_at(v, i + 1) + dy;
    }
  }
  return out;
}

json shifted_vertices(const json& list, std::int64_t dx, std::int64_t dy) {
  json out = json::array();
  for (const json& v : list.is_array() ? list : json::array()) out.push_back(shifted_vertex(v, dx, dy));
  return out;
}

// The positional items of a routing state moved by (dx, dy): which places of
// each kind hold an x (the y follows it).
void copy_items(const json& from, json& to, std::int64_t dx, std::int64_t dy) {
  const std::pair<const char*, std::vector<std::size_t>> kinds[] = {
      {"tracks", {0, 2}}, {"arcs", {0}}, {"vias", {0}}, {"pads", {2}}, {"comps", {1}}};
  for (const auto& [key, places] : kinds) {
    json& list = array_member(to, key);
    for (const json& item : from.contains(key) && from[key].is_array() ? from[key] : json::array()) {
      json moved = item;
      for (const std::size_t i : places) {
        if (!moved.is_array() || moved.size() <= i + 1) continue;
        moved[i] = int_at(item, i) + dx;
        moved[i + 1] = int_at(item, i + 1) + dy;
      }
      list.push_back(std::move(moved));
    }
  }
  // Pours [net, layer, points] and keep-outs [kind, layer, points].
  for (const char* key : {"polys", "keepouts"}) {
    json& list = array_member(to, key);
    for (const json& item : from.contains(key) && from[key].is_array() ? from[key] : json::array()) {
      json moved = item;
      if (moved.is_array() && moved.size() > 2) moved[2] = shifted_vertices(item[2], dx, dy);
      list.push_back(std::move(moved));
    }
  }
}

}  // namespace

void embed_board_array(json& panel, const json& child, const BoardArray& a) {
  const json& state = json_member(child, "routing_state");
  json& to = panel["routing_state"];
  if (!to.is_object()) to = json::object();
  const json& outline = json_list(state, "outline");
  json& embedded = array_member(panel, "embedded");
  // The child's origin lands on the array's location.
  const json origin = json_member(child, "origin");
  const std::int64_t ox = int_at(origin, 0), oy = int_at(origin, 1);
  for (std::int64_t i = 0; i < a.rows; ++i) {
    for (std::int64_t j = 0; j < a.cols; ++j) {
      const std::int64_t dx = a.x + j * a.col_spacing - ox, dy = a.y + i * a.row_spacing - oy;
      copy_items(state, to, dx, dy);
      embedded.push_back(shifted_vertices(outline, dx, dy));
    }
  }
  // Each copy repeats the board's unrouted connections.
  const json& unrouted = json_member(state, "unrouted");
  const json& held = json_member(to, "unrouted");
  to["unrouted"] = (held.is_number_integer() ? held.get<std::int64_t>() : 0) +
                   (unrouted.is_number_integer() ? unrouted.get<std::int64_t>() : 0) * a.rows * a.cols;
}

}  // namespace standin::commands
