// The route planner's inputs: the arguments checked in a fixed order (that
// order decides which failure a bad call reports first), then the routing
// world gathered from the board: end pads, layers, sizes, clearances, the
// outline, obstacles, keep-outs and pours.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include "eda_checks/features.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_checks/route_plan.hpp"
#include "route_arcs.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::route {
namespace {

using nlohmann::json;

// Turns a request and its board into one PlanContext, or into the finished reply that ends the
// call. read_plan_context fills the context step by step, and later steps read what earlier ones
// stored: pads, vias and keep-outs take their layers from copper_layers, the pour exemptions need
// both end pads and the avoid set, and the obstacles take in no_tracks. The helpers above it each
// read one argument or board member and put a default in place of a malformed one. The end pads
// stay pointers into the input's board, so the input has to outlive the context.
constexpr std::string_view kLayersForm = R"(layers are copper layers by name: ["F.Cu", "In1.Cu", "B.Cu"])";

// Values are used in order and copied without being scanned again, so a net name that itself holds
// "{}" comes out literally. A "{}" beyond the last value stays as text. "{} is on {}, not {}" with
// U1.3, GND and VCC gives "U1.3 is on GND, not VCC".
std::string replace_braces(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto value = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && value != values.end()) {
      out += *value++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// The width of the board's width rules, unrounded from a numeric member of
// the first "width" rule, else from the first Width descriptor rule.
std::optional<double> rule_width(std::span<const json> rules) {
  for (const json& rule : rules) {
    if (!input::rule_enabled(rule)) continue;
    const json* kind = input::member(rule, "kind");
    if (!kind || !kind->is_string() || !text::iequals_ascii(kind->get_ref<const std::string&>(), "width")) continue;
    // Key order is the preference: a rule with both preferredMm 0.3 and minMm 0.15 gives 0.3.
    for (const std::string_view key : {"preferredMm", "widthMm", "minMm"}) {
      const json* v = input::member(rule, key);
      if (v && v->is_number()) return v->get<double>();
    }
    // The first enabled "width" rule settles this form. When it has no numeric member, a second
    // one is not tried and the descriptor rules below decide.
    break;
  }
  // Pointers into the caller's rules, so the sort moves pointers and copies no JSON.
  std::vector<const json*> described;
  for (const json& rule : rules) {
    if (input::rule_enabled(rule) && input::get_str(rule, "descriptor").starts_with("Width")) described.push_back(&rule);
  }
  if (described.empty()) return std::nullopt;
  // Stable, so rules that rule_before ranks equal keep their order in the rule list and the choice
  // does not vary.
  std::ranges::stable_sort(described, [](const json* a, const json* b) { return input::rule_before(*a, *b); });
  const std::string_view descriptor = input::get_str(*described.front(), "descriptor");
  auto width = features::descriptor_value_mm(descriptor, "Preferred");
  if (!width) width = features::descriptor_value_mm(descriptor, "Min");
  if (!width) return std::nullopt;
  return round4(*width);
}

// maxNodes as written: a non-negative integer without fraction or exponent,
// else the default; then held to 1 .. 500000.
std::int64_t max_nodes_of(const json& args) {
  const json* v = input::member(args, "maxNodes");
  std::uint64_t n = 50000;
  // The parser stores a non-negative integer as unsigned, while JSON built in code may hold it as
  // signed, hence the two branches. 0 becomes 1 and 2000000 becomes 500000; -5 and 1e5 (a float to
  // the parser) both give 50000.
  if (v && v->is_number_unsigned()) {
    n = v->get<std::uint64_t>();
  } else if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(v->get<std::int64_t>());
  }
  // Clamped while still unsigned: a value above the signed range would turn negative if it were
  // cast first.
  return static_cast<std::int64_t>(std::clamp<std::uint64_t>(n, 1, 500000));
}

// A list that yields no name counts like true, so avoidPours: [] keeps out of all pours rather
// than none. False or a value of another type leaves the set as it was constructed.
AvoidSet avoid_set_of(const json& args) {
  AvoidSet set;
  const json* v = input::member(args, "avoidPours");
  if (!v) return set;
  if (v->is_boolean() && v->get<bool>()) {
    set.kind = AvoidSet::Kind::all;
  } else if (v->is_array()) {
    std::size_t pos = 0;
    while (auto net = input::next_uppercase_item(*v, pos)) set.nets.push_back(std::move(*net));
    set.kind = set.nets.empty() ? AvoidSet::Kind::all : AvoidSet::Kind::list;
  }
  return set;
}

// Gives exactly one point per array item, which lets the caller test the size of the JSON list
// before converting it.
std::vector<Point> points_of(const json& list) {
  std::vector<Point> pts;
  if (!list.is_array()) return pts;
  pts.reserve(list.size());
  for (const json& item : list) pts.push_back(input::point_from_array(item));
  return pts;
}

// Keep-out corners may be written as [x, y] or as {"x", "y"}, and one list may mix both. A missing
// coordinate counts as 0 and the corner is kept.
std::vector<Point> keepout_points(const json& keepout) {
  std::vector<Point> pts;
  for (const json& item : input::array_items(keepout, "points")) {
    if (item.is_array()) {
      pts.push_back(input::point_from_array(item));
    } else {
      pts.push_back({input::get_f64_or(item, "x", 0.0), input::get_f64_or(item, "y", 0.0)});
    }
  }
  return pts;
}

// A "layers" array takes precedence over "layer" even when it is empty, and no names at all means
// all copper layers. One name with a star widens the whole list: ["F.Cu", "*.Cu"] gives the full
// copper list, not F.Cu plus a pattern.
std::vector<std::string> keepout_layers(const json& keepout, const std::vector<std::string>& copper) {
  std::vector<std::string> layers;
  if (const json* list = input::member(keepout, "layers"); list && list->is_array()) {
    std::size_t pos = 0;
    while (auto name = input::next_string_item(*list, pos)) layers.push_back(std::move(*name));
  } else if (const json* one = input::member(keepout, "layer"); one && one->is_string()) {
    layers.push_back(one->get<std::string>());
  }
  const bool any_star = std::ranges::any_of(layers, [](const std::string& l) { return l.contains('*'); });
  if (layers.empty() || any_star) return copper;
  return layers;
}

// For the reply only; the area keeps its unrounded box for measuring.
json rounded_box(const BBox& box) {
  return json::array({round3(box.min_x), round3(box.min_y),
                      round3(box.max_x), round3(box.max_y)});
}

// Each chord becomes an obstacle with a box of its own, which fits the curve far more closely than
// one box round the whole arc would.
void add_arc_chords(const json& arc, std::vector<RouteObstacle>& out) {
  const std::vector<std::string> layer{std::string(input::get_str(arc, "layer"))};
  for (const geom::Stadium& chord : arc_chords(arc)) {
    CopperShape shape = chord;
    const BBox box = placetools::shape_bounds(shape);
    out.push_back({std::move(shape), layer, box});
  }
}

}  // namespace

// From 350 to 20 degrees the sweep is 20 + 360 - 350 = 30, which gives three chords: 350 to 360,
// 360 to 370 and 370 to 380. Angles run on past 360 instead of wrapping, so they grow evenly along
// the arc.
std::vector<geom::Stadium> arc_chords(const json& arc) {
  const Point c = input::object_point(arc, "center");
  const double r = input::get_f64_or(arc, "radius", 0.0);
  const double a1 = input::get_f64_or(arc, "startAngle", 0.0);
  const double a2 = input::get_f64_or(arc, "endAngle", 0.0);
  const double sweep = a2 > a1 ? a2 - a1 : a2 + 360.0 - a1;
  // At least one chord, also when the end lies so far below the start that the sweep is negative:
  // 0 to -400 gives -40. A 10-degree chord strays from its arc by at most r * (1 - cos 5°), about
  // 0.04 mm at a radius of 10 mm.
  const double chords = std::max(std::ceil(sweep / 10.0), 1.0);
  // Tested before the cast, since converting a NaN or an oversized double to an integer is
  // undefined. NaN fails the comparison and also ends up as one chord.
  const auto n = chords < 1e6 ? static_cast<std::size_t>(chords) : std::size_t{1};
  const double half = input::get_f64_or(arc, "width", 0.0) / 2.0;
  std::vector<geom::Stadium> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Both ends are computed from the index and not by adding up steps, so one chord's end angle
    // is bit for bit the next one's start and no gap opens between them.
    const double t0 = a1 + static_cast<double>(i) * sweep / static_cast<double>(n);
    const double t1 = a1 + static_cast<double>(i + 1) * sweep / static_cast<double>(n);
    out.push_back(geom::Stadium{{arc_point(c.x, c.y, r, t0), arc_point(c.x, c.y, r, t1)}, half});
  }
  return out;
}

// Only the argument is upper-cased here, so the names in the list must already be in upper case,
// as avoid_set_of stores them.
bool AvoidSet::holds(std::string_view net) const {
  if (kind == Kind::all) return true;
  if (kind == Kind::none) return false;
  return std::ranges::find(nets, text::to_upper(net)) != nets.end();
}

double arg_f64_or(const json& object, std::string_view key, double fallback) {
  return input::get_f64_or(object, key, fallback);
}

// A drill above 0 puts the pad on all the given layers, whatever its own "layer" says.
std::vector<std::string> pad_layers(const json& pad, std::span<const std::string> layers) {
  if (input::get_str(pad, "layer") == "*.Cu" || input::get_f64_or(pad, "drill", 0.0) > 0.0) {
    return {layers.begin(), layers.end()};
  }
  return {std::string(input::get_str(pad, "layer"))};
}

// An empty net on an item with a start or center, as tracks and arcs have, counts as the route's
// own, so a hatched pour's net-less pieces do not block it. A missing or non-text net never
// matches, and that item becomes an obstacle.
bool is_route_copper(std::string_view net, const json& item) {
  const json* v = input::member(item, "net");
  if (!v || !v->is_string()) return false;
  const std::string& own = v->get_ref<const std::string&>();
  if (own.empty()) return item.contains("start") || item.contains("center");
  return text::iequals_ascii(own, net);
}

// Without a "rules" object the keep-out forbids everything; with one, a kind it does not mention
// is allowed. A boolean states whether the kind is allowed, so false forbids.
bool keepout_forbids(const json& keepout, std::string_view kind) {
  const json* rules = input::member(keepout, "rules");
  if (!rules || !rules->is_object()) return true;
  const json* v = input::member(*rules, kind);
  if (!v) return false;
  if (v->is_boolean()) return !v->get<bool>();
  if (!v->is_string()) return false;
  std::string word;
  // Case and separators are dropped first, so "Not_Allowed", "not-allowed" and "not allowed" all
  // become "notallowed".
  for (const char c : text::ascii_lower(v->get_ref<const std::string&>())) {
    if (c != '_' && c != '-' && c != ' ') word += c;
  }
  return word == "notallowed" || word == "forbidden" || word == "no";
}

// The error side is a complete reply that plan_route returns as it is, so the order of the checks
// is part of what callers see.
std::expected<PlanContext, json> read_plan_context(const json& input) {
  auto board_read = input::require_board(input);
  if (!board_read) return std::unexpected(std::move(board_read.error()));
  const json& board = **board_read;
  const json& args = input::args_of(input);

  PlanContext ctx;
  const json* net = input::member(args, "net");
  if (!net || !net->is_string()) return std::unexpected(input::error_reply("bad_args", "net is required"));
  ctx.net = net->get<std::string>();
  const json* board_net = nullptr;
  for (const json& name : input::array_items(board, "nets")) {
    if (name.is_string() && text::iequals_ascii(name.get_ref<const std::string&>(), ctx.net)) {
      board_net = &name;
      break;
    }
  }
  if (!board_net) {
    return std::unexpected(input::error_reply("no_such_net", replace_braces("{} is not a net on this board", {ctx.net})));
  }
  // ctx.net keeps the caller's spelling for comparisons and messages; this one keeps the board's
  // spelling, which goes into the routeNet arguments.
  ctx.board_net = board_net->get<std::string>();

  const auto pads = input::array_items(board, "pads");
  // "from" passes through all its checks before "to" is looked at, so with two bad pads the reply
  // names "from".
  for (const std::string_view key : {"from", "to"}) {
    const json* label = input::member(args, key);
    if (!label || !label->is_string()) {
      return std::unexpected(input::error_reply("bad_args", replace_braces("{} is a pad as Ref.Pad (U1.3)", {key})));
    }
    const std::string& wanted = label->get_ref<const std::string&>();
    const json* pad = nullptr;
    for (const json& p : pads) {
      if (text::iequals_ascii(pad_label(p), wanted)) {
        pad = &p;
        break;
      }
    }
    if (!pad) {
      return std::unexpected(input::error_reply("no_such_pad", replace_braces("{} is not a pad on this board", {wanted})));
    }
    const json* pad_net = input::member(*pad, "net");
    if (!pad_net || !pad_net->is_string() || !text::iequals_ascii(pad_net->get_ref<const std::string&>(), ctx.net)) {
      const std::string on = pad_net && pad_net->is_string() ? pad_net->get<std::string>() : "no net";
      // A pad on another net is an answer and not a malformed call: success stays true and found
      // is false.
      return std::unexpected(json{{"success", true},
                                  {"found", false},
                                  {"reason", replace_braces("{} is on {}, not {}", {wanted, on, ctx.net})}});
    }
    (key == "from" ? ctx.from : ctx.to) = pad;
  }
  if (text::iequals_ascii(pad_label(*ctx.from), pad_label(*ctx.to))) {
    return std::unexpected(input::error_reply("bad_args", "from and to are the same pad"));
  }
  ctx.from_centre = placetools::pad_centre(*ctx.from);
  ctx.to_centre = placetools::pad_centre(*ctx.to);

  if (const json* layers = input::member(args, "layers"); layers && layers->is_array()) {
    std::size_t pos = 0;
    while (auto name = input::next_string_item(*layers, pos)) ctx.layers.push_back(std::move(*name));
    if (ctx.layers.empty()) return std::unexpected(input::error_reply("bad_args", kLayersForm));
  } else {
    ctx.layers = {"F.Cu", "B.Cu"};
  }
  for (const std::string& layer : ctx.layers) {
    // "In1.Cu" passes, while "F.SilkS" and the wildcard "*.Cu" are refused, since the search needs
    // concrete layers.
    if (!layer.ends_with(".Cu") || layer == "*.Cu") return std::unexpected(input::error_reply("bad_args", kLayersForm));
  }

  const std::vector<json> rules = input::read_rules(input);
  const std::optional<double> width_rule = rule_width(rules);
  ctx.width = arg_f64_or(args, "widthMm", width_rule.value_or(0.25));
  ctx.width_from = args.contains("widthMm") ? "widthMm" : width_rule ? "the board's width rule" : "default 0.25";

  const std::optional<input::ViaSize> via_rule = input::board_via_rule(rules);
  ctx.via_size = arg_f64_or(args, "viaSizeMm", via_rule ? via_rule->size_mm : 0.6);
  ctx.via_drill = arg_f64_or(args, "viaDrillMm", via_rule ? via_rule->drill_mm : 0.3);
  ctx.via_from = args.contains("viaSizeMm") ? "viaSizeMm/viaDrillMm"
                 : via_rule                 ? "the board's via rule"
                                            : "default 0.6/0.3";
  // Negated so that a NaN is refused as well as equal sizes; the grid check below is written the
  // same way for the same reason.
  if (!(ctx.via_drill < ctx.via_size)) {
    return std::unexpected(input::error_reply("bad_args", "viaDrillMm must be smaller than viaSizeMm"));
  }

  ctx.grid = arg_f64_or(args, "gridMm", 0.5);
  if (!(ctx.grid >= 0.05 && ctx.grid <= 5.0)) return std::unexpected(input::error_reply("bad_args", "gridMm is 0.05 to 5"));

  const json* allow = input::member(args, "allowVias");
  // Only a literal false turns vias off, and a single route layer leaves nothing to change to.
  ctx.allow_vias = !(allow && allow->is_boolean() && !allow->get<bool>()) && ctx.layers.size() >= 2;
  ctx.via_cost = arg_f64_or(args, "viaCost", 5.0);
  ctx.max_nodes = max_nodes_of(args);

  const double rc = input::rules_clearance_mm(rules).value_or(0.2);
  // The argument can raise the rule's clearance but not lower it: with a rule of 0.2, asking for
  // 0.1 gives 0.2 and asking for 0.3 gives 0.3.
  ctx.clearance = std::fmax(arg_f64_or(args, "clearanceMm", 0.0), rc);
  ctx.edge_clearance = arg_f64_or(args, "edgeClearanceMm", 0.3);

  ctx.outline = input::board_outline_polygon(board);
  if (ctx.outline.size() < 3) return std::unexpected(input::error_reply("no_outline", "the board has no outline"));

  ctx.copper_layers = input::copper_layer_names(board, input);
  // Has to come before the pours, keep-outs and obstacles below, which expand drilled pads, vias
  // and wildcard keep-outs over this list. A route layer left out of it would carry none of them.
  for (const std::string& layer : ctx.layers) {
    if (std::ranges::find(ctx.copper_layers, layer) == ctx.copper_layers.end()) ctx.copper_layers.push_back(layer);
  }

  ctx.avoid = avoid_set_of(args);
  ctx.avoid_arg = input::member_or_null(args, "avoidPours");
  // Held at 0 or above, because A* relies on step costs that are not negative.
  ctx.pour_cost = std::max(arg_f64_or(args, "pourCost", 0.0), 0.0);
  const json* smooth = input::member(args, "smooth");
  ctx.smooth = !(smooth && smooth->is_boolean() && !smooth->get<bool>());
  ctx.revision = input::member_or_null(board, "revision");

  for (const json& poly : input::array_items(board, "polygons")) {
    const std::string_view pour_net = input::get_str(poly, "net");
    const json* pts = input::member(poly, "points");
    // Net-less pours, pours of the route's own net and outlines under three points are left out,
    // so indices into ctx.pours do not match the board's "polygons".
    if (pour_net.empty() || text::iequals_ascii(pour_net, ctx.net) || !pts || !pts->is_array() || pts->size() <= 2) {
      continue;
    }
    CopperShape shape = geom::Polygon{points_of(*pts)};
    // The box is taken before the shape is moved into the list; a moved-from polygon may have no
    // points left. The obstacles below keep the same order.
    const BBox box = placetools::shape_bounds(shape);
    ctx.pours.push_back({std::string(pour_net), std::string(input::get_str(poly, "layer")), std::move(shape), box});
  }
  // Finds the pours that hold an end pad's centre on one of that pad's layers. Indices go in
  // ascending and, thanks to the break, once per pour even when it holds both pads;
  // not_found_reply's binary search needs that order.
  for (std::size_t i = 0; i < ctx.pours.size(); ++i) {
    const RoutePour& pour = ctx.pours[i];
    const auto& ring = std::get<geom::Polygon>(pour.shape).points;
    for (const json* pad : {ctx.from, ctx.to}) {
      const Point c = placetools::pad_centre(*pad);
      if (!point_in_polygon(c.x, c.y, ring)) continue;
      const auto on = pad_layers(*pad, ctx.copper_layers);
      if (std::ranges::find(on, pour.layer) == on.end()) continue;
      ctx.exempt.push_back(i);
      if (ctx.avoid.holds(pour.net)) {
        ctx.avoid_exempt.push_back({{"layer", pour.layer}, {"net", pour.net}, {"why", "it holds an end pad of the route"}});
      }
      break;
    }
  }

  const auto keepouts = input::array_items(board, "keepouts");
  for (std::size_t i = 0; i < keepouts.size(); ++i) {
    const json& entry = keepouts[i];
    std::vector<Point> pts = keepout_points(entry);
    if (pts.size() <= 2) continue;
    KeepoutArea area;
    area.layers = keepout_layers(entry, ctx.copper_layers);
    area.shape = geom::Polygon{std::move(pts)};
    area.box = placetools::shape_bounds(area.shape);
    const json* name = input::member(entry, "name");
    // An unnamed keep-out is reported by its index in the board's list, which also counts entries
    // skipped for having too few points.
    area.description = {{"keepout", name ? *name : json(i)}, {"box", rounded_box(area.box)}};
    // An area goes into one list at most: one that forbids both tracks and vias is found under
    // no_tracks alone, and one that forbids neither is dropped.
    if (keepout_forbids(entry, "tracks")) {
      ctx.no_tracks.push_back(std::move(area));
    } else if (keepout_forbids(entry, "vias")) {
      ctx.no_vias.push_back(std::move(area));
    }
  }

  for (const json& pad : pads) {
    if (is_route_copper(ctx.net, pad)) continue;
    CopperShape shape = placetools::pad_shape(pad);
    const BBox box = placetools::shape_bounds(shape);
    ctx.obstacles.push_back({std::move(shape), pad_layers(pad, ctx.copper_layers), box});
  }
  for (const json& track : input::array_items(board, "tracks")) {
    if (is_route_copper(ctx.net, track)) continue;
    CopperShape shape =
        geom::Stadium{{input::object_point(track, "start"), input::object_point(track, "end")}, input::get_f64_or(track, "width", 0.0) / 2.0};
    const BBox box = placetools::shape_bounds(shape);
    ctx.obstacles.push_back({std::move(shape), {std::string(input::get_str(track, "layer"))}, box});
  }
  for (const json& arc : input::array_items(board, "arcs")) {
    if (!is_route_copper(ctx.net, arc)) add_arc_chords(arc, ctx.obstacles);
  }
  for (const json& via : input::array_items(board, "vias")) {
    if (is_route_copper(ctx.net, via)) continue;
    // A via's "size" is its diameter, hence the half; it then blocks all copper layers.
    CopperShape shape = geom::disc(input::object_point(via, "position"), input::get_f64_or(via, "size", 0.0) / 2.0);
    const BBox box = placetools::shape_bounds(shape);
    ctx.obstacles.push_back({std::move(shape), ctx.copper_layers, box});
  }
  // Copied and not moved, since the reply still counts and describes the areas in no_tracks.
  for (const KeepoutArea& area : ctx.no_tracks) ctx.obstacles.push_back({area.shape, area.layers, area.box});

  // Covers all pads, those of the route's net included, in board order, so pad_shapes[i] belongs
  // to pads[i].
  ctx.pad_shapes.reserve(pads.size());
  for (const json& pad : pads) ctx.pad_shapes.push_back(placetools::pad_shape(pad));
  return ctx;
}

}  // namespace eda_checks::route
