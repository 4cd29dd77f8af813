/*
 * Turns loosely shaped JSON requests into the typed values that board checks work on: layer names,
 * outlines, pads, clearances, via sizes and copper obstacles. A named input passes first through
 * companion, which unwraps a reply's `data` object; small readers then pull out members and
 * replace wrong types with defaults instead of throwing. The larger readers are built from these,
 * and several come in pairs, one for raw JSON and one for values already parsed. Many results are
 * pointers, spans or string views into the caller's JSON, so that JSON must stay alive and
 * unchanged while they are in use.
 */
#include "eda_checks/input.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>

#include "eda_checks/board.hpp"
#include "eda_checks/features.hpp"
#include "eda_base/geom/arc.hpp"
#include "eda_base/geom/arc_edge.hpp"
#include "eda_base/geom/polygon.hpp"
#include "eda_base/geom/segment.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::input {
namespace {

// Taking a pointer lets one test cover both an absent member and one of another type; either gives
// 0.0.
double number_or_zero(const nlohmann::json* value) { return value && value->is_number() ? value->get<double>() : 0.0; }

// The list member `inner` of a companion when it has one, else the companion;
// its elements when that is an array.
std::vector<nlohmann::json> companion_list(const nlohmann::json& input, std::string_view name, std::string_view inner) {
  // companion has already stepped into `data`, so {"rules": {"data": {"rules": [...]}}} and
  // {"rules": {"rules": [...]}} reach the same inner list.
  const nlohmann::json* value = companion(input, name);
  if (!value) return {};
  if (const nlohmann::json* list = member(*value, inner)) value = list;
  if (!value->is_array()) return {};
  // The elements are copied, so the returned vector does not depend on the input's lifetime.
  return value->get<std::vector<nlohmann::json>>();
}

const nlohmann::json& array_or_empty(const nlohmann::json& board, std::string_view name) {
  // The function returns a reference, so the fallback must outlive the call; a local array would
  // leave callers iterating over a destroyed object.
  static const nlohmann::json empty = nlohmann::json::array();
  const nlohmann::json* list = member(board, name);
  return list && list->is_array() ? *list : empty;
}

// The number n of a layer text "In<n>.Cu": an optional "+", then decimal digits
// (leading zeros allowed) up to 4294967295.
std::optional<std::uint32_t> inner_layer_number(std::string_view layer) {
  // "In.Cu" has 5 characters. Anything shorter would make the unsigned subtraction below wrap
  // round; "In12.Cu" has 7, which leaves the 2 digits "12".
  if (layer.size() < 5 || !layer.starts_with("In") || !layer.ends_with(".Cu")) return std::nullopt;
  std::string_view digits = layer.substr(2, layer.size() - 5);
  // from_chars does not accept a leading plus, so one is removed by hand; a second one makes the
  // parse fail.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t n = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // The pointer test rejects a text with a tail, such as "In2x.Cu", where from_chars stops early
  // and still reports success. The error test catches a number beyond 32 bits.
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return n;
}

}  // namespace

// Args of any type but object are treated like absent ones, so callers can look up members without
// checking first.
const nlohmann::json& args_of(const nlohmann::json& input) {
  static const nlohmann::json kNoArgs = nlohmann::json::object();
  const nlohmann::json* args = member(input, "args");
  return args && args->is_object() ? *args : kNoArgs;
}

// The span views the array inside value and copies nothing. An absent member and one that is not
// an array both give an empty span.
std::span<const nlohmann::json> array_items(const nlohmann::json& value, std::string_view name) {
  const nlohmann::json* list = member(value, name);
  if (!list || !list->is_array()) return {};
  return list->get_ref<const nlohmann::json::array_t&>();
}

// The `success` member set to false here is the same mark by which require_board recognises a
// failed reply.
nlohmann::json error_reply(std::string_view code, std::string_view error) {
  return {{"success", false}, {"errorCode", code}, {"error", error}};
}

// Finds a named input, with JSON null counting as absent. One wrapper level is removed, and only
// when `data` is an object: for {"data": [..]} the wrapper itself is returned. The pointer refers
// into input.
const nlohmann::json* companion(const nlohmann::json& input, std::string_view name) {
  const nlohmann::json* value = member(input, name);
  if (!value || value->is_null()) return nullptr;
  if (const nlohmann::json* data = member(*value, "data"); data && data->is_object()) return data;
  return value;
}

// Same lookup as companion, but the value is copied, so the caller may keep it after the input is
// gone.
std::optional<nlohmann::json> read_companion(const nlohmann::json& input, std::string_view name) {
  if (const nlohmann::json* value = companion(input, name)) return *value;
  return std::nullopt;
}

// On success the pointer refers into input, past any `data` wrapper. On failure the unexpected
// value is a complete reply that the caller can send on as it is.
std::expected<const nlohmann::json*, nlohmann::json> require_board(const nlohmann::json& input) {
  const nlohmann::json* board = companion(input, "board");
  if (!board) {
    return std::unexpected(
        error_reply("bad_args", "the input has no board: pass the board model (routing_state) as board"));
  }
  // A failed reply passed as the board is answered back as it came: also one
  // whose `data` object (the agent's own answer) would otherwise pass for a board.
  for (const nlohmann::json* reply : {member(input, "board"), board}) {
    // Only a boolean false counts as failure; a board with no `success` member, or one of another
    // type, passes. Without a wrapper both pointers are the same object, and the second test
    // merely repeats the first.
    if (const nlohmann::json* ok = member(*reply, "success"); ok && ok->is_boolean() && !ok->get<bool>()) {
      return std::unexpected(*reply);
    }
  }
  return board;
}

std::optional<nlohmann::json> read_stack(const nlohmann::json& input) { return read_companion(input, "stack"); }

std::vector<nlohmann::json> read_rules(const nlohmann::json& input) { return companion_list(input, "rules", "rules"); }

std::vector<nlohmann::json> read_pours(const nlohmann::json& input) { return companion_list(input, "pours", "zones"); }

// A rule counts as enabled unless it says false outright: an absent member, or a text such as
// "false", leaves it on.
bool rule_enabled(const nlohmann::json& rule) {
  const nlohmann::json* enabled = member(rule, "enabled");
  return !(enabled && enabled->is_boolean() && !enabled->get<bool>());
}

// pos carries the scan position from one call to the next, so each call continues where the last
// stopped until no further rule is returned.
std::vector<ClearancePair> clearance_rule_values(std::span<const nlohmann::json> rules) {
  std::vector<ClearancePair> out;
  std::size_t pos = 0;
  while (const auto rule = fab::next_clearance_rule(rules, pos)) out.push_back(*rule);
  return out;
}

// Reduces the clearance rules to one number: the largest gap among the rules with all_scope set,
// else the smallest gap of all. All-scope gaps 0.2 and 0.3 beside a narrower rule of 0.1 give 0.3;
// narrower rules of 0.2 and 0.1 alone give 0.1. Without clearance rules there is no value, which
// differs from a clearance of 0.
std::optional<double> rules_clearance_mm(std::span<const nlohmann::json> rules) {
  const auto pairs = clearance_rule_values(rules);
  if (pairs.empty()) return std::nullopt;
  std::optional<double> all_scope_max;
  double least = pairs.front().gap_mm;
  for (const auto& pair : pairs) {
    least = std::min(least, pair.gap_mm);
    if (pair.all_scope && (!all_scope_max || pair.gap_mm > *all_scope_max)) all_scope_max = pair.gap_mm;
  }
  const double value = all_scope_max ? *all_scope_max : least;
  return round3(value);
}

// The first part is 0 for a rule whose scope1 is exactly "All" and 1 for others; the second is the
// priority. An absent, textual or fractional priority counts as 99.
RuleSortKey rule_sort_key(const nlohmann::json& rule) {
  const nlohmann::json* priority = member(rule, "priority");
  std::int64_t p = 99;
  // The unsigned case comes first because is_number_integer is true for unsigned values as well.
  // Values above the signed 64-bit maximum are clamped, since a plain cast would turn them
  // negative and sort them first.
  if (priority && priority->is_number_unsigned()) {
    const auto u = priority->get<std::uint64_t>();
    p = u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                 : static_cast<std::int64_t>(u);
  } else if (priority && priority->is_number_integer()) {
    p = priority->get<std::int64_t>();
  }
  return {get_str(rule, "scope1") == "All" ? 0 : 1, p};
}

bool rule_before(const nlohmann::json& a, const nlohmann::json& b) { return rule_sort_key(a) < rule_sort_key(b); }

// Looks first for a rule that states its size and drill as numbers, where list order decides and
// the first complete one wins. Only when there is none does it turn to rules that carry the
// numbers in a descriptor text, and there the sort key decides.
std::optional<ViaSize> board_via_rule(std::span<const nlohmann::json> rules) {
  for (const nlohmann::json& rule : rules) {
    if (!rule_enabled(rule) || !text::iequals_ascii(get_str(rule, "kind"), "via")) continue;
    const nlohmann::json* size = member(rule, "sizeMm");
    const nlohmann::json* drill = member(rule, "drillMm");
    if (size && size->is_number() && drill && drill->is_number())
      return ViaSize{size->get<double>(), drill->get<double>()};
  }
  std::vector<const nlohmann::json*> found;
  std::size_t pos = 0;
  while (const nlohmann::json* rule = features::find_via_rule(rules, pos)) found.push_back(rule);
  if (found.empty()) return std::nullopt;
  // The stable sort keeps list order between rules of equal key, so the choice does not vary from
  // run to run.
  std::ranges::stable_sort(found, [](const nlohmann::json* a, const nlohmann::json* b) { return rule_before(*a, *b); });
  const std::string_view descriptor = get_str(*found.front(), "descriptor");
  // The descriptor key is looked up in both spellings, with the single-r one winning when both are
  // there. Only the front rule is read: if it lacks a width or a hole width the result is empty,
  // and later rules are not tried.
  auto size = features::descriptor_number_mm(descriptor, "PreferedWidth");
  if (!size) size = features::descriptor_number_mm(descriptor, "PreferredWidth");
  if (!size) return std::nullopt;
  const auto drill = features::descriptor_number_mm(descriptor, "PreferredHoleWidth");
  if (!drill) return std::nullopt;
  return ViaSize{*size, *drill};
}

namespace {

// The copper layer names the stack counts: F.Cu, the inner layers, B.Cu, when
// its copperLayers is an integer above 1.
std::optional<std::vector<std::string>> stack_copper_layer_names(const nlohmann::json& input) {
  // An empty result means the stack gives no usable count, and copper_layer_names then gathers the
  // layers from the board's own items.
  const nlohmann::json* stack = companion(input, "stack");
  if (!stack) return std::nullopt;
  const nlohmann::json* count = member(*stack, "copperLayers");
  // A signed value is accepted only from 0 up, because the count is read as unsigned below and a
  // negative one would become huge.
  if (!count || !(count->is_number_unsigned() || (count->is_number_integer() && count->get<std::int64_t>() >= 0))) {
    return std::nullopt;
  }
  const std::uint64_t n = count->get<std::uint64_t>();
  if (n <= 1 || n > 4096) return std::nullopt;  // more copper layers than any board has would only exhaust memory
  std::vector<std::string> names;
  names.push_back("F.Cu");
  // For n = 4 this gives In1.Cu and In2.Cu between the outer layers; for n = 2 the loop does not
  // run.
  for (std::uint64_t k = 1; k + 1 < n; ++k) names.push_back("In" + std::to_string(k) + ".Cu");
  names.push_back("B.Cu");
  return names;
}

// F.Cu, the inner layers of these numbers, B.Cu.
std::vector<std::string> named_copper_layers(const std::set<std::uint32_t>& inner) {
  // The set holds numbers, so the layers come out once each and in numeric order, In2.Cu before
  // In10.Cu, where text order would swap them. A layer written "In02.Cu" comes out as "In2.Cu".
  std::vector<std::string> names;
  names.push_back("F.Cu");
  for (const std::uint32_t n : inner) names.push_back("In" + std::to_string(n) + ".Cu");
  names.push_back("B.Cu");
  return names;
}

}  // namespace

// A usable stack count wins over what the board holds. Otherwise the inner layers are those that
// items name, gaps included: a board with items on In3.Cu alone gives F.Cu, In3.Cu, B.Cu. The
// outer two are listed even when empty.
std::vector<std::string> copper_layer_names(const nlohmann::json& board, const nlohmann::json& input) {
  if (auto names = stack_copper_layer_names(input)) return std::move(*names);
  std::set<std::uint32_t> inner;
  for (const char* list : {"tracks", "arcs", "pads", "polygons"}) {
    for (const nlohmann::json& item : array_or_empty(board, list)) {
      if (const auto n = inner_layer_number(get_str(item, "layer"))) inner.insert(*n);
    }
  }
  return named_copper_layers(inner);
}

// The same rule for a parsed board. Both versions must look at the same kinds of item, or the two
// would list different layers for one board.
std::vector<std::string> copper_layer_names(const Board& board, const nlohmann::json& input) {
  if (auto names = stack_copper_layer_names(input)) return std::move(*names);
  std::set<std::uint32_t> inner;
  const auto take = [&](std::string_view layer) {
    if (const auto n = inner_layer_number(layer)) inner.insert(*n);
  };
  for (const fab::TrackItem& t : board.items.tracks) take(t.layer);
  for (const fab::ArcItem& a : board.arcs) take(a.layer);
  for (const BoardPad& p : board.items.pads) take(p.layer);
  for (const std::string_view layer : board.pour_layers) take(layer);
  return named_copper_layers(inner);
}

std::optional<geom::BBox> board_bounds(const nlohmann::json& board) {
  std::vector<Point> outline;
  for (const nlohmann::json& p : array_or_empty(board, "outline")) outline.push_back(point_from_array(p));
  return board_bounds(outline, read_outline_edges(board));
}

// Covers the outline points and samples along the arc edges. Straight edges are skipped, so their
// ends count only through the outline points.
std::optional<geom::BBox> board_bounds(std::span<const Point> outline, std::span<const BoardOutlineEdge> edges) {
  geom::BBox box;
  bool any = false;
  for (const Point p : outline) {
    box.expand(p);
    any = true;
  }
  for (const BoardOutlineEdge& edge : edges) {
    if (!edge.arc) continue;
    const CirclePoint at = {edge.centre, edge.radius};
    const double a1 = edge.angle1;
    const double a2 = edge.angle2;
    // Arcs run toward increasing angle, so an end at or below the start lies one turn further on:
    // 270 to 0 becomes 270 to 360, and equal angles make a full circle.
    const double end = a1 >= a2 ? a2 + 360.0 : a2;
    for (std::size_t k = 0; k <= geom::kMaxArcSteps; ++k) {
      const double angle = a1 + 2.0 * static_cast<double>(k);
      // The small tolerance keeps the last sample when rounding puts it just above the end.
      // Written as a negation, the test also stops the loop when an angle is NaN, and kMaxArcSteps
      // bounds it for very large sweeps.
      if (!(angle <= end + 1e-9)) break;
      box.expand(at(angle));
      any = true;
    }
  }
  // With nothing added the box has no meaningful corners, so the caller gets no value.
  if (!any) return std::nullopt;
  return box;
}

// Gives one entry per item of outlineEdges, in order. An absent start or end stays empty, while
// one that is there but malformed is read as zeros by point_from_array.
std::vector<BoardOutlineEdge> read_outline_edges(const nlohmann::json& board) {
  std::vector<BoardOutlineEdge> edges;
  const auto end_point = [](const nlohmann::json& edge, const char* name) -> std::optional<Point> {
    const nlohmann::json* at = member(edge, name);
    return at ? std::optional<Point>(point_from_array(*at)) : std::nullopt;
  };
  for (const nlohmann::json& edge : array_or_empty(board, "outlineEdges")) {
    BoardOutlineEdge& e = edges.emplace_back();
    e.arc = get_str(edge, "kind") == "arc";
    e.start = end_point(edge, "start");
    // For a straight edge only the start is kept, because board_outline_polygon takes the next
    // edge's start as its end.
    if (!e.arc) continue;
    e.end = end_point(edge, "end");
    const nlohmann::json* centre = member(edge, "center");
    e.centre = centre ? point_from_array(*centre) : Point{};
    e.radius = get_f64_or(edge, "radius", 0.0);
    e.angle1 = get_f64_or(edge, "angle1", 0.0);
    e.angle2 = get_f64_or(edge, "angle2", 0.0);
  }
  return edges;
}

std::vector<Point> board_outline_polygon(const nlohmann::json& board) {
  std::vector<BoardOutlineEdge> edges = read_outline_edges(board);
  std::vector<Point> outline;
  for (const nlohmann::json& p : array_or_empty(board, "outline")) outline.push_back(point_from_array(p));
  return board_outline_polygon(outline, edges);
}

// Builds one closed point list from the edges, in their order around the board. The plain outline
// is used only when the edges yield no points, so the two sources are never mixed.
std::vector<Point> board_outline_polygon(std::span<const Point> outline, std::span<const BoardOutlineEdge> edges) {
  std::vector<Point> points;
  for (const BoardOutlineEdge& edge : edges) {
    if (edge.arc) {
      // The edge runs from its start along the arc, clockwise on a concave corner.
      const geom::Arc arc = geom::edge_arc(edge.centre, edge.radius, edge.angle1, edge.angle2, edge.start, edge.end);
      geom::flatten_into(arc, geom::steps_for_max_angle(arc.sweep_deg, 2.0, 4), points);
    } else {
      points.push_back(edge.start.value_or(Point{}));
    }
  }
  if (points.empty()) points.assign(outline.begin(), outline.end());
  return points;
}

// Matches names such as "unconnected-(U1-Pad3)", also with slashes in front. The comparison is
// case-sensitive.
bool is_no_connect_net(std::string_view net) {
  while (!net.empty() && net.front() == '/') net.remove_prefix(1);  // a sheet path before the name
  return net.starts_with("unconnected-(") && net.ends_with(")");
}

// Tells whether an item blocks copper of the given net. An item without a layer counts as copper,
// whereas a layer that is not text does not. Net names compare without regard to ASCII case, and a
// netless item that is neither track nor arc blocks whenever a net was asked for.
bool is_other_net_copper(std::string_view net, const nlohmann::json& item) {
  const std::string_view item_net = get_str(item, "net");
  const nlohmann::json* layer = member(item, "layer");
  const bool on_copper = !layer || (layer->is_string() && layer->get_ref<const std::string&>().ends_with(".Cu"));
  if (!on_copper) return false;
  if (!item_net.empty()) return !text::iequals_ascii(item_net, net);
  if (member(item, "start") || member(item, "center")) return false;  // a netless track or arc
  return !net.empty();
}

// Reduces the board's copper to thick segments and discs. Tracks, arcs and vias are filtered by
// net; pads are not, so a pad on the asked net becomes an obstacle too.
CopperObstacles read_copper_obstacles(const nlohmann::json& board, std::string_view net) {
  using Kind = CopperObstacle::Kind;
  CopperObstacles out;
  for (const nlohmann::json& track : array_or_empty(board, "tracks")) {
    if (!is_other_net_copper(net, track)) continue;
    out.obstacles.push_back(
        {Kind::segment, {{object_point(track, "start"), object_point(track, "end")}, get_f64_or(track, "width", 0.0) / 2.0}});
  }
  std::vector<Point> points;
  for (const nlohmann::json& arc : array_or_empty(board, "arcs")) {
    if (!is_other_net_copper(net, arc)) continue;
    const double start = get_f64_or(arc, "startAngle", 0.0);
    double sweep = get_f64_or(arc, "endAngle", 0.0) - start;
    // An arc from 350 to 10 degrees gives -340, and adding a turn gives the real sweep of 20.
    // Equal angles give a full circle.
    if (!(sweep > 0.0)) sweep += 360.0;
    const geom::Arc shape{object_point(arc, "center"), get_f64_or(arc, "radius", 0.0), start, sweep};
    // The buffer is reused from arc to arc, and flatten_into may append, so it is emptied first;
    // leftover points would join two arcs with a false chord.
    points.clear();
    // One added turn can still leave the sweep negative, as with 800 to 0 degrees, so the step
    // count is computed from 0 in that case.
    geom::flatten_into(shape, geom::steps_for_max_angle(sweep > 0.0 ? sweep : 0.0, 10.0, 1), points);
    const double half_width = get_f64_or(arc, "width", 0.0) / 2.0;
    for (std::size_t i = 1; i < points.size(); ++i)
      out.obstacles.push_back({Kind::segment, {{points[i - 1], points[i]}, half_width}});
  }
  for (const nlohmann::json& via : array_or_empty(board, "vias")) {
    const Point at = object_point(via, "position");
    if (is_other_net_copper(net, via)) {
      out.obstacles.push_back({Kind::disc, geom::disc(at, get_f64_or(via, "size", 0.0) / 2.0)});
    } else {
      // Vias that do not block are kept as centres, apart from the obstacles.
      out.via_centres.push_back(at);
    }
  }
  for (const nlohmann::json& pad : array_or_empty(board, "pads")) {
    const double sx = get_f64_or(pad, "sizeX", 0.0), sy = get_f64_or(pad, "sizeY", 0.0);
    // The disc encloses the pad rectangle at any rotation: a 3 by 4 mm pad gets half its diagonal,
    // 2.5 mm. A drill wider than that sets the radius instead.
    const double radius = std::max(0.5 * std::sqrt(sx * sx + sy * sy), get_f64_or(pad, "drill", 0.0) / 2.0);
    out.obstacles.push_back({Kind::disc, geom::disc({get_f64_or(pad, "x", 0.0), get_f64_or(pad, "y", 0.0)}, radius)});
  }
  return out;
}

// Stores one member of a pad and ignores keys it does not know, so a field keeps its default when
// the pad lacks the key. The texts are views into value.
void read_pad_member(BoardPad& out, std::string_view k, const nlohmann::json& value) {
  const auto text = [](const nlohmann::json& v) {
    return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
  };
  // Each key is told apart by its length and one letter, then compared once.
  switch (k.size()) {
    case 1:
      if (k == "x") out.x = number_or_zero(&value);
      else if (k == "y") out.y = number_or_zero(&value);
      break;
    case 3:
      if (k == "ref") {
        out.ref = text(value);
        // Kept apart from ref, because an empty ref text and a ref of another type would otherwise
        // look the same.
        out.ref_is_text = value.is_string();
      } else if (k == "net") {
        out.net = text(value);
      }
      break;
    case 4:
      if (k == "name") out.name = text(value);
      break;
    case 5:
      // The fifth letter differs between sizeX, sizeY, drill, shape and layer, so at most one full
      // comparison follows. A new five-letter key ending in one of these letters needs a second
      // comparison in its case.
      switch (k[4]) {
        case 'X':
          if (k == "sizeX") out.size_x = number_or_zero(&value);
          break;
        case 'Y':
          if (k == "sizeY") out.size_y = number_or_zero(&value);
          break;
        case 'l':
          if (k == "drill") out.drill = number_or_zero(&value);
          break;
        case 'e':
          if (k == "shape") out.shape = text(value);
          break;
        case 'r':
          if (k == "layer") {
            out.layer = text(value);
            // The raw value is kept as well, because the text view is empty when the layer is not
            // a string.
            out.layer_value = &value;
          }
          break;
        default:
          break;
      }
      break;
    case 8:
      if (k == "rotation") out.rotation = number_or_zero(&value);
      break;
    case 12:
      if (k == "copperPoints" && value.is_array()) out.copper_points = &value;
      break;
    default:
      break;
  }
}

// The result points into pad through item, its texts and its value pointers, so pad must neither
// move nor change while the BoardPad is in use.
BoardPad read_pad(const nlohmann::json& pad) {
  BoardPad out;
  out.item = &pad;
  if (!pad.is_object()) return out;
  const auto take = [&](const std::string& key, const nlohmann::json& value) { read_pad_member(out, key, value); };
  // The members are visited in the order their nodes lie in memory, which a
  // walk over thousands of pads feels several times over: a parsed object's
  // nodes ascend with its keys, a copied one's (std::map copies from the root
  // and the right side first) mostly descend.
  const auto& members = pad.get_ref<const nlohmann::json::object_t&>();
  if (members.empty()) return out;
  // std::less orders any two pointers, whereas a plain < between unrelated objects has no
  // specified result. Keys are unique, so either direction fills the same fields.
  if (std::less<const void*>{}(&*std::prev(members.end()), &*members.begin())) {
    for (auto it = members.end(); it != members.begin();) {
      --it;
      take(it->first, it->second);
    }
  } else {
    for (const auto& [key, value] : members) take(key, value);
  }
  return out;
}

// An element that is not an object still gives an entry, so positions here match those in the JSON
// array.
std::vector<BoardPad> read_pads(const nlohmann::json& pads) {
  std::vector<BoardPad> out;
  if (!pads.is_array()) return out;
  out.reserve(pads.size());
  for (const nlohmann::json& pad : pads) out.push_back(read_pad(pad));
  return out;
}

// Accepts JSON numbers only: the text "0.2" gives the fallback, unlike in read_length_value.
double get_f64_or(const nlohmann::json& value, std::string_view name, double fallback) {
  const nlohmann::json* v = member(value, name);
  return v && v->is_number() ? v->get<double>() : fallback;
}

double read_length_value(const nlohmann::json& object, std::string_view name, double fallback) {
  const nlohmann::json* v = member(object, name);
  if (!v) return fallback;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return text::parse_float(v->get_ref<const std::string&>()).value_or(fallback);
  return fallback;
}

// The view lasts as long as object. An absent member, one of another type and an empty text all
// look alike here.
std::string_view get_str(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* v = member(object, name);
  return v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
}

// Start with pos at 0 and pass it back unchanged. It moves past the item before returning, so the
// next call continues behind it, and items of other types are skipped.
std::optional<std::string> next_string_item(const nlohmann::json& array, std::size_t& pos) {
  if (!array.is_array()) return std::nullopt;
  while (pos < array.size()) {
    const nlohmann::json& item = array[pos++];
    if (item.is_string()) return item.get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> next_lowercase_item(const nlohmann::json& array, std::size_t& pos) {
  if (auto item = next_string_item(array, pos)) return text::to_lower(*item);
  return std::nullopt;
}

std::optional<std::string> next_uppercase_item(const nlohmann::json& array, std::size_t& pos) {
  if (auto item = next_string_item(array, pos)) return text::to_upper(*item);
  return std::nullopt;
}

std::optional<double> next_number_item(const nlohmann::json& array, std::size_t& pos) {
  if (!array.is_array()) return std::nullopt;
  while (pos < array.size()) {
    const nlohmann::json& item = array[pos++];
    if (item.is_number()) return item.get<double>();
  }
  return std::nullopt;
}

// The strict reader: both coordinates must be numbers, or there is no point. Elements after the
// second are ignored.
std::optional<Point> parse_point(const nlohmann::json& value) {
  if (!value.is_array() || value.size() < 2 || !value[0].is_number() || !value[1].is_number()) return std::nullopt;
  return Point{value[0].get<double>(), value[1].get<double>()};
}

// The lenient counterpart of parse_point: whatever cannot be read becomes 0, so [1.5] gives (1.5,
// 0).
Point point_from_array(const nlohmann::json& value) {
  if (!value.is_array()) return {};
  return {value.size() > 0 ? number_or_zero(&value[0]) : 0.0, value.size() > 1 ? number_or_zero(&value[1]) : 0.0};
}

// Reads a point written as an object with x and y, the form used by tracks, arcs and vias, where
// outlines use arrays.
Point object_point(const nlohmann::json& item, std::string_view name) {
  const nlohmann::json* p = member(item, name);
  return p ? Point{get_f64_or(*p, "x", 0.0), get_f64_or(*p, "y", 0.0)} : Point{};
}

// Set elements are const, so moving through an iterator would copy. Extracting the node lets each
// string be moved out; the order stays sorted and the set ends up empty.
std::vector<std::string> sorted_set_to_vec(std::set<std::string>&& texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  while (!texts.empty()) out.push_back(std::move(texts.extract(texts.begin()).value()));
  return out;
}

bool polygon_contains(std::span<const Point> polygon, double x, double y) {
  return geom::contains(polygon, Point{x, y});
}

Point CirclePoint::operator()(double angle_deg) const { return geom::circle_point(centre, radius, angle_deg); }

}  // namespace eda_checks::input
