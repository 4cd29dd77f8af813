// Panels: "panelize" plays Zeziru's embedded board array. The panel is a new
// board document, dirty and not yet on disk, whose board holds rows x cols
// copies of the source board's items shifted into place, each copy's outline
// kept in the board's `embedded` list (outline_tracks draws them). The first
// copy's outline corner (bx0, by0) lies `rail` from the panel's lower-left
// corner, which Zeziru puts at a point of its own (not the origin).
#include <algorithm>
#include <fstream>
#include <limits>

#include "commands/panels.hpp"

#include "commands/board.hpp"
#include "fields.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;

// Where the played Zeziru puts a new panel's lower-left corner: 1000 mil
// from the origin each way.
constexpr std::int64_t kPanelOrigin = 10'000'000;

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

struct Request {
  std::string source, panel;
  std::int64_t rows, cols, col_step, row_step, bx0, by0, rail;
};

std::optional<Request> read_request(const AgentCall& call) {
  Request r{text_of(call.params, "path"), text_of(call.params, "panel"), 0, 0, 0, 0, 0, 0, 0};
  const std::pair<const char*, std::int64_t*> numbers[] = {{"rows", &r.rows},         {"cols", &r.cols},
                                                           {"colStep", &r.col_step}, {"rowStep", &r.row_step},
                                                           {"bx0", &r.bx0},          {"by0", &r.by0},
                                                           {"rail", &r.rail}};
  for (const auto& [key, out] : numbers) {
    const auto v = param_int(call.params, key);
    if (!v) return std::nullopt;
    *out = *v;
  }
  if (r.source.empty() || r.panel.empty() || r.rows < 1 || r.cols < 1 || r.rows * r.cols > 10'000) return std::nullopt;
  return r;
}

// The panel's board from the source board's.
json panel_board(const json& source, const Request& r) {
  const json& state = source["routing_state"];
  json board = {{"layer_stack", source.contains("layer_stack") ? source["layer_stack"] : json()},
                {"rules", source.contains("rules") ? source["rules"] : json::array()},
                {"embedded", json::array()}};
  json panel = {{"ok", true}, {"file", r.panel}, {"unrouted", 0}};
  const json& outline = state.contains("outline") ? state["outline"] : json::array();
  std::int64_t width = 0, height = 0;
  if (outline.is_array() && !outline.empty()) {
    std::int64_t x0 = std::numeric_limits<std::int64_t>::max(), x1 = std::numeric_limits<std::int64_t>::min();
    std::int64_t y0 = x0, y1 = x1;
    for (const json& v : outline) {
      x0 = std::min(x0, int_at(v, 0)), x1 = std::max(x1, int_at(v, 0));
      y0 = std::min(y0, int_at(v, 1)), y1 = std::max(y1, int_at(v, 1));
    }
    width = x1 - x0, height = y1 - y0;
  }
  for (std::int64_t i = 0; i < r.rows; ++i) {
    for (std::int64_t j = 0; j < r.cols; ++j) {
      const std::int64_t dx = kPanelOrigin + r.rail + j * r.col_step - r.bx0;
      const std::int64_t dy = kPanelOrigin + r.rail + i * r.row_step - r.by0;
      copy_items(state, panel, dx, dy);
      board["embedded"].push_back(shifted_vertices(outline, dx, dy));
    }
  }
  // Each copy repeats the board's unrouted connections.
  const json& unrouted = state.contains("unrouted") ? state["unrouted"] : json();
  panel["unrouted"] = (unrouted.is_number_integer() ? unrouted.get<std::int64_t>() : 0) * r.rows * r.cols;
  // The frame round the copies until the panel's own outline is set.
  const std::int64_t x0 = kPanelOrigin, y0 = kPanelOrigin;
  const std::int64_t x1 = x0 + 2 * r.rail + (r.cols - 1) * r.col_step + width;
  const std::int64_t y1 = y0 + 2 * r.rail + (r.rows - 1) * r.row_step + height;
  panel["outline"] = json::array({{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}});
  board["routing_state"] = std::move(panel);
  return board;
}

json panelize(Machine& m, const AgentCall& call) {
  const auto request = read_request(call);
  if (!request) return {{"ok", false}, {"error", "panelize: path, panel, rows, cols, colStep, rowStep, bx0, by0 and rail are needed"}};
  // The source board's file is read when no board command has read it yet.
  const auto board_file = in_instance(m, [&](State&, Instance& inst, std::size_t) -> std::optional<std::string> {
    const auto doc = find_document(m.setup(), inst, request->source);
    if (doc == inst.documents.end() || doc->board.empty()) return std::nullopt;
    return doc->board_data.is_null() ? doc->board : std::string();
  });
  if (!board_file) return no_instance();
  if (!*board_file) return {{"ok", false}, {"error", "panelize: board not open: " + request->source}};
  json read;
  if (!(*board_file)->empty()) {
    std::ifstream in(**board_file, std::ios::binary);
    read = json::parse(in, nullptr, false);
  }

  return on_instance(m, [&](State& s, Instance& inst, std::size_t index) -> json {
    const auto source = find_document(m.setup(), inst, request->source);
    if (source == inst.documents.end()) return {{"ok", false}, {"error", "panelize: board not open: " + request->source}};
    if (source->board_data.is_null()) source->board_data = read;
    if (!source->board_data.is_object() || !source->board_data["routing_state"].is_object()) return cannot_read(source->name);
    json board = panel_board(source->board_data, *request);
    auto doc = find_document(m.setup(), inst, request->panel);
    if (doc == inst.documents.end()) {
      inst.documents.push_back(Document{file_name(request->panel), request->panel, true});
      doc = inst.documents.end() - 1;
    }
    doc->board = m.setup().local_path(request->panel).string();
    doc->board_data = std::move(board);
    doc->dirty = true;
    inst.focused = static_cast<std::size_t>(doc - inst.documents.begin());
    desktop::refresh_main(s, index);
    return {{"ok", true}, {"originX", kPanelOrigin}, {"originY", kPanelOrigin}};
  });
}

constexpr Row<Handler> kRows[] = {
    {"panelize", panelize},
};

}  // namespace

Rows panel_commands() { return kRows; }

}  // namespace standin::commands
