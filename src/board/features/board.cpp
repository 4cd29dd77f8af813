// Mounting holes, fiducials, keepouts and stitching vias: every argument and
// net is checked and every feature planned before one line goes to Zeziru,
// so a failure leaves the board unchanged and a success is one undo step.
#include "board/features/features.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "eda_base/geom/stadium.hpp"
#include "eda_checks/input.hpp"
#include "base/support/support.hpp"
#include "eda_base/rounding.hpp"
#include "board/pcb/pcb.hpp"
#include "zeziru/zeziru/port.hpp"

namespace features {
namespace {

using nlohmann::json;
using eda_checks::geom::Point;
namespace input = eda_checks::input;
namespace geom = eda_checks::geom;

// Turns a feature request into text edit lines and a matching JSON account of them. The entry
// point reads one board model and passes a single Plan through the planners for holes, fiducials,
// keepouts and stitching, in that order. The order matters: stitching comes last because it must
// avoid what the others have just planned, which the board model does not hold yet. A planner that
// can fail returns its failure reply, and an empty result means carry on. Geometry stays in
// millimetres until a line is written.
constexpr std::int64_t kTopLayer = 1;
constexpr std::int64_t kBottomLayer = 32;
constexpr std::int64_t kMultiLayer = 74;

constexpr std::string_view kDryRunHint = "Nothing placed. Call again without dryRun to place exactly this.";
constexpr std::string_view kPlacedHint =
    "Placed as one undo step. Pours on the stitched net connect through the vias after zeziru_repour; run "
    "zeziru_run_drc to confirm clearances.";
constexpr std::string_view kStitchNetHint =
    "Stitching ties copper of a net that already has pads on the board (its pours connect through the vias).";
constexpr std::string_view kNothingHint =
    "mountingHoles: [{x,y,drill?,plated?,pad?,net?}] or {corners:{inset:4}, drill:3.2}; fiducials: "
    "[{x,y,size?:1,opening?:2,side?}]; stitching: {net, pitch?:5, size?:0.6, drill?:0.3, clearance?:0.3, edge?:1, "
    "region?:[[x,y]..], max?:400}";

json failure(std::string_view code, std::string error) {
  return {{"success", false}, {"errorCode", code}, {"error", std::move(error)}};
}

std::int64_t units(double mm) { return pcb::mm_to_units(mm); }

bool board_has_net(const json& board, const std::string& net) {
  // The name must match exactly, case included, and a board without a net list has no nets.
  const json* nets = support::member(board, "nets");
  if (nets == nullptr || !nets->is_array()) return false;
  return std::ranges::any_of(*nets, [&](const json& n) { return n.is_string() && n.get_ref<const std::string&>() == net; });
}

json no_such_net(const json& board, const std::string& net) {
  json reply = failure("no_such_net", net + " is not a net on this board");
  // The reply carries the board's own net list so that the caller can pick a valid name.
  reply["nets"] = support::member_or_null(board, "nets");
  return reply;
}

// Every element of an array as a point, missing coordinates 0.
std::vector<Point> read_points(const json* value) {
  std::vector<Point> points;
  if (value == nullptr || !value->is_array()) return points;
  for (const json& item : *value) points.push_back(input::point_from_array(item));
  return points;
}

// Starts inside out, with the minimum at the largest double and the maximum at the lowest, so the
// first widen sets all four sides.
struct Box {
  double x1 = std::numeric_limits<double>::max(), y1 = std::numeric_limits<double>::max();
  double x2 = -std::numeric_limits<double>::max(), y2 = -std::numeric_limits<double>::max();
  void widen(double x1v, double y1v, double x2v, double y2v) {
    x1 = std::fmin(x1, x1v);
    y1 = std::fmin(y1, y1v);
    x2 = std::fmax(x2, x2v);
    y2 = std::fmax(y2, y2v);
  }
};

std::optional<Box> bounds_of(std::span<const Point> points) {
  // Returning none here keeps the inside-out starting box from reaching a caller.
  if (points.empty()) return std::nullopt;
  Box box;
  for (const Point p : points) box.widen(p.x, p.y, p.x, p.y);
  return box;
}

// Strictly inside the box grown by the margin: touching is not overlapping.
bool inside_grown(const Box& b, double m, Point p) {
  // With a box from 0 to 10 and a margin of 0.5, x = 10.4 is inside and x = 10.5 is not.
  return p.x > b.x1 - m && p.x < b.x2 + m && p.y > b.y1 - m && p.y < b.y2 + m;
}

std::string shortest_text(double v) {
  // Fixed notation writes the largest double with 309 digits, which is why the buffer is this
  // long; 3.2 comes out as "3.2" without padding zeros.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}

std::uint64_t unsigned_of(double v) {
  // Written as a negation so that NaN gives 0 too. Together with the upper bound below it keeps
  // the cast in range, since casting a double that does not fit is undefined; 400.9 becomes 400.
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Each feature is recorded twice, as an edit line for the board and as JSON for the reply. The
// JSON is also read back later: stitching uses the positions and sizes, and the hole rule uses the
// drills.
struct Plan {
  std::vector<std::string> lines;
  json holes = json::array(), fiducials = json::array(), keepouts = json::array();
  json stitching;  // null until asked for
  std::vector<Box> keepout_rects;

  json planned() const {
    json plan = json::object();
    if (!holes.empty()) plan["mountingHoles"] = holes;
    if (!fiducials.empty()) plan["fiducials"] = fiducials;
    if (!keepouts.empty()) plan["keepouts"] = keepouts;
    // Unlike the lists, stitching is shown even when it found no site, because it is null only
    // when it was not asked for.
    if (!stitching.is_null()) plan["stitching"] = stitching;
    return plan;
  }
};

std::optional<json> plan_holes(const json& args, const json& board, Plan& plan) {
  const json* holes = support::member(args, "mountingHoles");
  if (holes == nullptr) return std::nullopt;
  std::vector<std::pair<Point, const json*>> sites;
  if (holes->is_array()) {
    // Sites keep pointers into `args`, which outlives the plan.
    for (const json& entry : *holes) sites.push_back({{number_arg(entry, "x", 0), number_arg(entry, "y", 0)}, &entry});
  } else if (holes->is_object()) {
    const json* corners = support::member(*holes, "corners");
    // The inset may sit in the `corners` object or, when `corners` is not an object such as true,
    // beside it; both {corners:{inset:5}} and {corners:true, inset:5} give 5.
    const double inset = corners == nullptr ? 4.0 : number_arg(corners->is_object() ? *corners : *holes, "inset", 4.0);
    // The corners are those of the outline's bounding box: 100 x 80 at the origin with inset 4
    // gives (4,4), (96,4), (96,76) and (4,76). Without an outline no hole is planned.
    if (const auto box = bounds_of(read_points(support::member(board, "outline")))) {
      for (const Point p : {Point{box->x1 + inset, box->y1 + inset}, Point{box->x2 - inset, box->y1 + inset},
                            Point{box->x2 - inset, box->y2 - inset}, Point{box->x1 + inset, box->y2 - inset}}) {
        sites.push_back({p, holes});
      }
    }
  }
  std::size_t n = 0;
  for (const auto& [at, spec] : sites) {
    const double drill = number_arg(*spec, "drill", 3.2);
    const bool plated = support::true_member(*spec, "plated");
    // A plated hole defaults to a 1.4 mm ring, so a 3.2 drill gets a 6 mm pad. An unplated one has
    // a pad equal to its drill, whatever `pad` says.
    const double pad = plated ? number_arg(*spec, "pad", drill + 2.8) : drill;
    const json* net_value = support::member(*spec, "net");
    const std::string net = net_value != nullptr && net_value->is_string() ? net_value->get<std::string>() : std::string();
    if (plated && !net.empty() && !board_has_net(board, net)) return no_such_net(board, net);
    // Numbering starts at MH1 on each call, whatever names the board already uses.
    const std::string name = "MH" + std::to_string(++n);
    // The fields are positional and shared with the fiducial's P line: x, y, pad size, drill,
    // plated flag, layer, net, name and a last field that a hole leaves empty.
    plan.lines.push_back(pcb::EditLine("P")
                             .num(units(at.x))
                             .num(units(at.y))
                             .num(units(pad))
                             .num(units(drill))
                             .num(plated ? 1 : 0)
                             .num(kMultiLayer)
                             .text(edit_net_field(net))
                             .text(name)
                             .text("")
                             .take());
    plan.holes.push_back({{"x", at.x}, {"y", at.y}, {"drill", drill}, {"pad", pad}, {"plated", plated}, {"net", net}});
  }
  return std::nullopt;
}

void plan_fiducials(const json& args, Plan& plan) {
  const json* fids = support::member(args, "fiducials");
  if (fids == nullptr || !fids->is_array()) return;
  std::size_t n = 0;
  for (const json& entry : *fids) {
    const double x = number_arg(entry, "x", 0), y = number_arg(entry, "y", 0);
    const double size = number_arg(entry, "size", 1);
    // The default follows the given size, so a 1.5 mm fiducial gets a 3 mm opening.
    const double opening = number_arg(entry, "opening", 2 * size);
    // Only the exact text "bottom" selects the bottom side; anything else, or no side, means top.
    const bool bottom = support::member(entry, "side") != nullptr && *support::member(entry, "side") == "bottom";
    // Drill 0 makes it a pad without a hole, and the empty net leaves it unconnected. The last
    // field is the margin on each side: size 1 with opening 2 gives 0.5 mm.
    plan.lines.push_back(pcb::EditLine("P")
                             .num(units(x))
                             .num(units(y))
                             .num(units(size))
                             .num(0)
                             .num(0)
                             .num(bottom ? kBottomLayer : kTopLayer)
                             .text("")
                             .text("FID" + std::to_string(++n))
                             .num(units((opening - size) * 0.5))
                             .take());
    plan.fiducials.push_back(
        {{"x", x}, {"y", y}, {"size", size}, {"opening", opening}, {"side", bottom ? "bottom" : "top"}});
  }
}

std::optional<json> plan_keepouts(const json& args, Plan& plan) {
  const json* keepouts = support::member(args, "keepouts");
  if (keepouts == nullptr || !keepouts->is_array()) return std::nullopt;
  for (const json& entry : *keepouts) {
    const json* rect = support::member(entry, "rect");
    // A malformed rectangle refuses the whole request, while a single coordinate that is not a
    // number is read as 0.
    if (rect == nullptr || !rect->is_array() || rect->size() != 4) {
      return failure("bad_args", "each keepout needs rect: [x1, y1, x2, y2] (mm)");
    }
    double r[4];
    for (std::size_t i = 0; i < 4; ++i) r[i] = (*rect)[i].is_number() ? (*rect)[i].get<double>() : 0.0;
    // Any two opposite corners will do: [10, 8, 2, 3] becomes 2, 3, 10, 8.
    const double x1 = std::min(r[0], r[2]), y1 = std::min(r[1], r[3]), x2 = std::max(r[0], r[2]), y2 = std::max(r[1], r[3]);
    const json* layer_value = support::member(entry, "layer");
    const std::string layer = layer_value != nullptr && layer_value->is_string() ? layer_value->get<std::string>() : "all";
    // Zero is written for "all", which is also the result when `layer` is absent or not text.
    std::int64_t number = 0;
    if (layer != "all") {
      const auto resolved = pcb::layer_number_from_arg(json(layer));
      if (!resolved) return failure("bad_args", "keepout layer " + layer + " is not all, F.Cu, B.Cu or In<n>.Cu");
      number = *resolved;
    }
    plan.lines.push_back(
        pcb::EditLine("K").num(units(x1)).num(units(y1)).num(units(x2)).num(units(y2)).num(number).take());
    Box box;
    box.widen(x1, y1, x2, y2);
    // Kept without its layer, because a stitching via runs from top to bottom and so has to avoid
    // a keepout on any one of them.
    plan.keepout_rects.push_back(box);
    plan.keepouts.push_back({{"rect", {x1, y1, x2, y2}}, {"layer", layer}});
  }
  return std::nullopt;
}

// Per designator, the box of its pads' discs (half the pad's diagonal).
std::map<std::string, Box> part_boxes(const json& board) {
  std::map<std::string, Box> boxes;
  for (const json& pad : input::array_items(board, "pads")) {
    const std::string ref = std::string(input::get_str(pad, "ref"));
    if (ref.empty()) continue;
    const double sx = input::get_f64_or(pad, "sizeX", 0), sy = input::get_f64_or(pad, "sizeY", 0);
    // Half the diagonal covers the pad at any rotation, so none needs to be read: a 3 x 4 mm pad
    // gives a radius of 2.5.
    const double r = 0.5 * std::sqrt(sx * sx + sy * sy);
    const double x = input::get_f64_or(pad, "x", 0), y = input::get_f64_or(pad, "y", 0);
    boxes[ref].widen(x - r, y - r, x + r, y + r);
  }
  return boxes;
}

struct StitchSpec {
  double pitch, size, drill, clearance, edge;
  std::uint64_t max;
};

// Lays a square grid over the region or the whole board and keeps each site that passes every
// distance test. An unknown net fails the request, but a grid where no site passes is a valid
// result with count 0.
std::optional<json> plan_stitching(const json& args, const json& board, Plan& plan) {
  const json* stitching = support::member(args, "stitching");
  if (stitching == nullptr) return std::nullopt;
  const json* net_value = support::member(*stitching, "net");
  if (net_value == nullptr || !net_value->is_string()) return failure("bad_args", "stitching needs net (e.g. GND)");
  const std::string net = net_value->get<std::string>();
  if (!board_has_net(board, net)) {
    json reply = no_such_net(board, net);
    reply["_hint"] = kStitchNetHint;
    return reply;
  }
  const StitchSpec s{number_arg(*stitching, "pitch", 5),     number_arg(*stitching, "size", 0.6),
                     number_arg(*stitching, "drill", 0.3),   number_arg(*stitching, "clearance", 0.3),
                     number_arg(*stitching, "edge", 1),      unsigned_of(number_arg(*stitching, "max", 400))};
  std::vector<Point> region = read_points(support::member(*stitching, "region"));
  // Fewer than three points enclose no area, so the region is dropped and the board outline takes
  // its place.
  if (region.size() < 3) region.clear();

  input::CopperObstacles copper = input::read_copper_obstacles(board, net);
  // Planned holes block by pad radius whatever their net, so even a hole on the stitched net is
  // kept clear.
  for (const json& hole : plan.holes) {
    copper.obstacles.push_back({input::CopperObstacle::Kind::disc,
                                geom::disc({hole["x"].get<double>(), hole["y"].get<double>()},
                                           (hole["pad"].is_number() ? hole["pad"].get<double>() : 3.2) / 2)});
  }
  // The mask opening is used rather than the copper size, so vias stay out of the bare area around
  // the fiducial as well.
  for (const json& fid : plan.fiducials) {
    copper.obstacles.push_back({input::CopperObstacle::Kind::disc,
                                geom::disc({fid["x"].get<double>(), fid["y"].get<double>()},
                                           (fid["opening"].is_number() ? fid["opening"].get<double>() : 2.0) / 2)});
  }
  std::map<std::string, Box> boxes;
  // With underParts set the map stays empty and the part test below has nothing to reject.
  if (!support::true_member(*stitching, "underParts")) boxes = part_boxes(board);

  const std::vector<Point> outline = read_points(support::member(board, "outline"));
  json points = json::array();
  // A board without a real outline, or a pitch of zero or less, yields no sites instead of an
  // error.
  if (outline.size() >= 3 && s.pitch > 0) {
    const std::vector<Point>& area = region.empty() ? outline : region;
    // The area has at least three points on both branches, so the bounds exist.
    const Box b = *bounds_of(area);
    const double cols = std::ceil((b.x2 - b.x1) / s.pitch), rows = std::ceil((b.y2 - b.y1) / s.pitch);
    // The negated comparison also refuses a NaN count. A 100 x 80 board at pitch 5 has 20 x 16 =
    // 320 candidates.
    if (!(cols * rows <= kMaxStitchCandidates)) {
      return failure("bad_args", "stitching grid has more than 1000000 candidate sites: raise pitch or give a region");
    }
    std::vector<Point> kept;
    const double half_pitch = s.pitch / 2, half_size = s.size / 2;
    // Rows and columns by index: a pitch too small to move a large
    // coordinate cannot keep the loops going.
    for (double row = 0; row <= rows && kept.size() < s.max; ++row) {
      // The first row sits half a pitch in from the box: from 0 at pitch 5 the rows are 2.5, 7.5,
      // 12.5 and so on.
      const double y = b.y1 + half_pitch + row * s.pitch;
      if (!(y < b.y2)) break;
      for (double col = 0; col <= cols; ++col) {
        const double x = b.x1 + half_pitch + col * s.pitch;
        // On a box 100 wide, column 19 lands at 97.5 and column 20 at 102.5, which ends the row.
        // Reaching `max` ends it too, and the outer condition then stops the grid; rows fill from
        // the smallest y, so the remaining area gets no vias.
        if (!(x < b.x2) || kept.size() >= s.max) break;
        const Point p{x, y};
        // Both tests are needed because a caller's region may extend beyond the board.
        if (!input::polygon_contains(area, x, y) || !input::polygon_contains(outline, x, y)) continue;
        bool ok = true;
        // The modulo adds the closing edge from the last vertex to the first. With edge 1 and size
        // 0.6 the via centre must be at least 1.3 mm from the outline; a region's own border has
        // no such margin.
        for (std::size_t k = 0; k < outline.size() && ok; ++k) {
          const Point a = outline[k], c = outline[(k + 1) % outline.size()];
          ok = eda_checks::geom::distance(eda_checks::geom::Segment{a, c}, Point{x, y}) >= s.edge + half_size;
        }
        for (std::size_t k = 0; k < copper.obstacles.size() && ok; ++k) {
          // Measured from the via's rim: at the defaults the centre has to be 0.6 mm or more from
          // foreign shapes.
          ok = geom::distance(copper.obstacles[k].shape, p) - half_size >= s.clearance;
        }
        // Existing vias need only half a pitch between centres, 2.5 mm at pitch 5, so stitching
        // does not crowd them.
        for (std::size_t k = 0; k < copper.via_centres.size() && ok; ++k) {
          ok = geom::distance(copper.via_centres[k], p) >= half_pitch;
        }
        for (std::size_t k = 0; k < kept.size() && ok; ++k) ok = geom::distance(kept[k], p) >= half_pitch;
        for (auto it = boxes.begin(); it != boxes.end() && ok; ++it) {
          // Parts are kept away by via radius plus clearance, while a keepout below needs only the
          // radius.
          ok = !inside_grown(it->second, half_size + s.clearance, p);
        }
        for (std::size_t k = 0; k < plan.keepout_rects.size() && ok; ++k) {
          ok = !inside_grown(plan.keepout_rects[k], half_size, p);
        }
        if (!ok) continue;
        kept.push_back(p);
      }
    }
    for (const Point p : kept) {
      // Rounded once here, so the edit line and the reported point hold the same position.
      const double x = eda_checks::round3(p.x), y = eda_checks::round3(p.y);
      plan.lines.push_back(pcb::EditLine("V")
                               .num(units(x))
                               .num(units(y))
                               .num(units(s.size))
                               .num(units(s.drill))
                               .num(kTopLayer)
                               .num(kBottomLayer)
                               .text(edit_net_field(net))
                               .take());
      points.push_back({x, y});
    }
  }
  // Counted before `points` is moved into the result.
  const std::size_t count = points.size();
  plan.stitching = {{"net", net},     {"pitch", s.pitch}, {"size", s.size}, {"drill", s.drill},
                    {"clearance", s.clearance}, {"edge", s.edge}, {"count", count}, {"points", std::move(points)}};
  return std::nullopt;
}

}  // namespace

double number_arg(const json& obj, std::string_view key, double fallback) {
  const json* v = support::member(obj, key);
  if (v == nullptr) return fallback;
  if (v->is_number()) return v->get<double>();
  // Numbers sent as text are accepted, so "3.2" reads as 3.2; text that does not parse gives the
  // fallback instead of an error.
  if (v->is_string()) return support::parse_float_text(v->get_ref<const std::string&>()).value_or(fallback);
  return fallback;
}

double drill_arg(const json& entry) { return number_arg(entry, "drill", 0); }

std::string edit_net_field(std::string_view net) {
  std::string out;
  out.reserve(net.size());
  for (const char c : net) {
    // Dropping these characters keeps the name on one line and free of '|': A|B is written as AB.
    if (c != '|' && c != '\r' && c != '\n') out += c;
  }
  return out;
}

json board_features(const json& args, zeziru::Port& io) {
  std::optional<std::string> path = support::arg_text(args, "filePath");
  // filePath takes precedence, and expectPath is opened only in its absence.
  if (!path) path = support::arg_text(args, "expectPath");
  if (path) {
    if (auto failed = io.open_document(*path, pcb::kOpenBoardTimeout)) return std::move(*failed);
  }
  // The model read here is used for planning and again for the edit, so both refer to the same
  // board state.
  auto model = pcb::check_board_revision(args, io);
  if (!model) return std::move(model.error());
  const json board = pcb::board_model_json(*model);

  Plan plan;
  if (auto failed = plan_holes(args, board, plan)) return std::move(*failed);
  plan_fiducials(args, plan);
  if (auto failed = plan_keepouts(args, plan)) return std::move(*failed);
  if (auto failed = plan_stitching(args, board, plan)) return std::move(*failed);
  // Stitching that found no site, with nothing else planned, also ends here, even on a dry run.
  if (plan.lines.empty()) {
    json reply = failure("nothing_to_do", "pass mountingHoles, fiducials, keepouts and/or stitching");
    reply["_hint"] = kNothingHint;
    return reply;
  }
  if (support::true_member(args, "dryRun")) {
    return {{"success", true}, {"dryRun", true}, {"planned", plan.planned()}, {"_hint", kDryRunHint}};
  }
  json reply = pcb::edit_board(plan.lines, *model, "board_features", io);
  // Members can be added only to an object, so any other reply goes back as it came.
  if (!reply.is_object()) return reply;
  if (!plan.holes.empty()) {
    // Starting from NaN lets the first drill in, since comparing with NaN is false; a NaN drill
    // itself is skipped.
    double largest = std::numeric_limits<double>::quiet_NaN();
    for (const json& hole : plan.holes) {
      // Read from the plan rather than the arguments, so default drills count as well.
      const double drill = drill_arg(hole);
      if (!std::isnan(drill) && !(drill <= largest)) largest = drill;
    }
    const std::string d = shortest_text(std::isnan(largest) ? 0.0 : largest);
    reply["holeRule"] = "Mounting holes are " + d + " mm. If zeziru_run_drc reports HoleSize on them, widen the rule: "
                        "zeziru_set_design_rules {hole: {min: <your fab's min>, max: " + d + "}}.";
  }
  // Attached to a failed edit's reply too, which shows what was attempted; only success gets the
  // placed hint.
  reply["planned"] = plan.planned();
  if (support::true_member(reply, "success")) reply["_hint"] = kPlacedHint;
  return reply;
}

// The verb's handler, after its row's readiness guard.
json board_features(const zeziru::Call& call, zeziru::Port& port) {
  return board_features(call.args, port);
}

}  // namespace features
