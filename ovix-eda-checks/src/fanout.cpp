// The fan-out plan of one fine-pitch part: vias in or beside the balls of a
// BGA with its outer ring led out on the surface, stubs outward from the pads
// of a QFN or QFP, via grids in exposed pads. It answers route_net arguments
// one per net and the conflicts of the planned copper with the board; it never
// edits the board.
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <map>

#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"
#include "eda_base/text.hpp"
#include "eda_base/text_ascii.hpp"

namespace eda_checks::placetools {

using nlohmann::json;

namespace {

// Slack in mm, so that lengths equal on paper do not compare as different through rounding: it
// widens the room test for dogbones and keeps balls on the centroid's own line on one side of it.
constexpr double kEps = 0.000000001;
constexpr std::string_view kViaInPadNote = "via-in-pad needs filled and capped vias (IPC-4761 type VII) from the fab";
constexpr std::string_view kHint =
    "A plan only: send each call to route_net with expectedRevision: revision. conflicts lists vias and stubs closer "
    "than clearanceMm to another net's pad, track, arc or via (vias on every layer, stubs on the part's side): apply "
    "nothing while it is not empty. Pins already reached by their net's copper are skipped (includeRouted plans them "
    "anyway); the exposed-pad grid steps round holes already there. crossesPours names other nets' pours the plan "
    "runs into: repour BEFORE running DRC (until then the pour's pieces read as shorts), then check that none of them "
    "split (splitNets). Via-in-pad needs filled and capped vias: tell the user first.";

constexpr auto& number_arg = input::number_member;
// Only a JSON true counts: an absent member, a number or the text "true" all read as false.
bool true_arg(const json& args, std::string_view name) {
  const json* m = input::member(args, name);
  return m != nullptr && m->is_boolean() && m->get<bool>();
}
// A member that is absent or not a string gives none, so a wrongly typed argument takes the
// default of its caller instead of raising an error of its own.
std::optional<std::string> text_arg(const json& args, std::string_view name) {
  const json* m = input::member(args, name);
  return m != nullptr && m->is_string() ? std::optional<std::string>(m->get<std::string>()) : std::nullopt;
}

// Rounded for the reply's pad entries only; the shapes held against the board keep the unrounded
// coordinates.
json point_json(Point p) { return json::array({round3(p.x), round3(p.y)}); }

// `half` is half the copper's width. With a equal to b the stadium is a disc, which is how the
// planned vias are made below.
CopperShape segment(Point a, Point b, double half) { return geom::Stadium{{a, b}, half}; }

}  // namespace

// Args that are missing or not an object become an empty object, which then ends at the missing
// ref error. That object is static because it is passed on by reference.
json plan_fanout(const json& input) {
  static const json kNoArgs = json::object();
  const json* args = input::member(input, "args");
  return plan_fanout_with(input, args != nullptr && args->is_object() ? *args : kNoArgs);
}

// Settles the part, layers and sizes first, and any of these that fails returns an error reply
// before anything is planned. Then the signal pads and the exposed pads are walked, filling three
// collections side by side: `items`, the shapes tested against the board; `paths`, the routes
// gathered by net; and `pads`, what was decided for each pad. A new way of leading a pad out must
// fill all three, or the conflicts, the calls and the report no longer agree.
json plan_fanout_with(const json& input, const json& args) {
  const auto board_or = input::require_board(input);
  if (!board_or) return board_or.error();
  const json& board = **board_or;

  // An absent, non-string or blank ref ends up empty here, so one test turns them all down.
  const auto typed = text_arg(args, "ref");
  const std::string ref(typed ? text::trim(*typed) : std::string_view{});
  if (ref.empty()) return input::error_reply("bad_args", "ref is required: the BGA or QFN/QFP (\"U3\")");

  // `part` points into these records, so they must stay alive and unchanged to the end of the
  // plan.
  const PartRecords records = part_records(board, input);
  const PartRecord* part = nullptr;
  for (const auto& [key, rec] : records) {
    // ASCII case is ignored, so "u3" finds "U3"; from here on the replies use the part's own key,
    // not the text that was typed.
    if (text::iequals_ascii(key, ref)) {
      part = &rec;
      break;
    }
  }
  if (part == nullptr) return input::error_reply("no_such_part", ref + " is not a part on this board");
  const std::string& designator = part->key;

  const std::string side = part->bottom ? "B.Cu" : "F.Cu";
  const std::vector<std::string> layers = input::copper_layer_names(board, input);
  std::string escape;
  if (const auto asked = text_arg(args, "escapeLayer")) {
    if (std::ranges::find(layers, *asked) == layers.end()) {
      json reply = input::error_reply("no_such_layer", *asked + " is not a copper layer of this board");
      reply["copperLayers"] = layers;
      return reply;
    }
    escape = *asked;
  } else {
    // With no layer asked for, the first inner layer in list order is taken; a board without one
    // escapes to the outer layer opposite the part.
    const auto inner = std::ranges::find_if(layers, [](const std::string& l) { return l.starts_with("In"); });
    escape = inner != layers.end() ? *inner : (part->bottom ? "F.Cu" : "B.Cu");
  }

  std::optional<double> given_pitch = number_arg(args, "pitchMm");
  // Written as a negated comparison so that NaN is dropped along with zero and negative pitches;
  // all of them then count as not given.
  if (given_pitch && !(*given_pitch > 0.0)) given_pitch.reset();
  std::vector<const json*> part_pads;
  part_pads.reserve(part->pads.size());
  for (const input::BoardPad& pad : part->pads) part_pads.push_back(pad.item);
  const auto field_or = analyse_pad_field(part_pads, given_pitch, part->rotation);
  if (!field_or) {
    if (field_or.error().no_pitch) return input::error_reply("not_a_package", "no pad pitch");
    if (field_or.error().stacked) {
      return input::error_reply("not_a_package",
                                designator + "'s pads lie on one another (pitch 0), as a card-edge connector's two "
                                             "sides do: fanout is for a BGA or a QFN/QFP; give pitchMm to plan it anyway");
    }
    return input::error_reply("not_a_package", designator + " has " + std::to_string(field_or.error().surface_count) +
                                                   " surface pads: fanout is for a BGA or a QFN/QFP");
  }
  const PadField& field = *field_or;
  const double pitch = field.pitch;

  // The limits lie a hair under 0.8 and 1.0 mm, so that a measured pitch of 0.7999999999 still
  // counts as 0.8 and gets the 0.45 via, not the 0.4 one.
  double via = pitch < 0.799999999 ? 0.4 : pitch < 0.999999999 ? 0.45 : 0.6;
  // The mere presence of viaMm decides: if it is there but yields no number, the default stands
  // and viaSizeMm is not looked at.
  if (input::member(args, "viaMm") != nullptr) {
    via = number_arg(args, "viaMm").value_or(via);
  } else {
    via = number_arg(args, "viaSizeMm").value_or(via);
  }
  // The default vias of 0.4 and 0.45 mm get a 0.2 drill and the 0.6 one a 0.3 drill.
  const double drill = number_arg(args, "viaDrillMm").value_or(via > 0.45 ? 0.3 : 0.2);
  // This also turns down a viaMm of 0.2 or less given alone, since the default drill is then no
  // smaller than the via.
  if (drill >= via) return input::error_reply("bad_args", "viaDrillMm must be smaller than viaMm");
  const double width = number_arg(args, "widthMm").value_or(pitch < 0.799999999 ? 0.1 : 0.15);
  const std::vector<json> rules = input::read_rules(input);
  // A request can raise the clearance but not lower it below the board's rules: 0.05 asked against
  // a rule of 0.127 gives 0.127. Without a rule the floor is 0.1.
  const double clearance = std::max(number_arg(args, "clearanceMm").value_or(0.0),
                                    input::rules_clearance_mm(rules).value_or(0.1));
  std::vector<double> sizes;
  for (const json* pad : field.signal) sizes.push_back(std::max(number_of(*pad, "sizeX"), number_of(*pad, "sizeY")));
  // The median of the pads' longer sides, so that a few odd pads do not shift it; 0 when there are
  // no signal pads.
  const double pad_half = median(std::move(sizes)).value_or(0.0) / 2.0;
  // A dogbone via sits midway between four balls, pitch / sqrt(2) from the centre of each; less
  // the two radii, this is the copper gap left. At 0.8 pitch with 0.4 balls and a 0.4 via it is
  // 0.566 - 0.2 - 0.2 = 0.166 mm; at 0.5 pitch with 0.3 balls it is only 0.004.
  const double room = round3(pitch / std::sqrt(2.0) - pad_half - via / 2.0);
  const bool fits = clearance <= room + kEps;

  const std::string requested = text_arg(args, "style").value_or("auto");
  if (requested != "auto" && requested != "dogbone" && requested != "via-in-pad") {
    return input::error_reply("bad_args", "style is auto, dogbone or via-in-pad, not " + requested);
  }
  // Auto takes the dogbone whenever its gap meets the clearance. The result steers BGAs only;
  // other packages get stubs whatever was asked.
  const std::string effective = requested != "auto" ? requested : room + kEps < clearance ? "via-in-pad" : "dogbone";
  const bool bga = field.package == "bga";
  json warnings = json::array();
  // Reached only when dogbone was asked for by name, since auto would have chosen via-in-pad. The
  // plan is still made as asked, with this warning.
  if (bga && effective == "dogbone" && room + kEps < clearance) {
    warnings.push_back("a " + text::plain_number(via) + " mm dogbone via leaves " + text::plain_number(room) +
                       " mm to the balls at " + text::plain_number(pitch) + " mm pitch, under the " +
                       text::plain_number(clearance) + " mm clearance: use via-in-pad or a smaller via");
  }

  const bool via_perimeter = true_arg(args, "viaPerimeter");
  const double stub = number_arg(args, "stubMm").value_or(0.4);
  const bool include_routed = true_arg(args, "includeRouted");
  const json* outer = input::member(args, "surfaceOuterRing");
  // On unless the argument is an explicit false; a value of another type leaves it on.
  const bool surface_outer = !(outer != nullptr && outer->is_boolean() && !outer->get<bool>());

  const FanoutCopper copper(board);
  std::vector<FanoutItem> items;
  std::map<std::string, json> paths;  // by net, in byte order
  json pads = json::array();
  // The first path of a net creates its array and later ones join it, so a net on many pads still
  // ends in a single call.
  const auto add_path = [&](const std::string& net, json path) {
    auto [it, fresh] = paths.try_emplace(net, json::array());
    it->second.push_back(std::move(path));
  };

  // Each signal pad leaves exactly one entry in `pads`, the skipped ones with their reason, so the
  // reply accounts for all of them.
  for (const json* pad : field.signal) {
    const std::string label = pad_label(designator, *pad);
    const Point c = pad_centre(*pad);
    const std::string net = net_of(*pad);
    if (net.empty()) {
      pads.push_back({{"pad", label}, {"net", ""}, {"action", "skip"}, {"why", "no net"}});
      continue;
    }
    if (input::is_no_connect_net(net)) {
      pads.push_back({{"pad", label}, {"net", net}, {"action", "skip"}, {"why", "not to be connected"}});
      continue;
    }
    if (!include_routed && copper.reached(*pad, net, side)) {
      pads.push_back({{"pad", label}, {"net", net}, {"action", "skip"}, {"why", "already routed"}});
      continue;
    }
    const json pad_point = {{"pad", label}};
    if (!bga) {
      const Edge edge = nearest_edge(field.box, c.x, c.y);
      const double theta = number_of(*pad, "rotation") * geom::kDegToRad;
      const double cs = std::abs(std::cos(theta)), sn = std::abs(std::sin(theta));
      const double sx = number_of(*pad, "sizeX"), sy = number_of(*pad, "sizeY");
      // Half the pad's extent along the way out, whatever its rotation: the absolute cosine and
      // sine project both sides onto that axis. A 0.8 x 0.25 pad turned by 90 degrees and leaving
      // in y gives 0.4.
      const double h = edge.dx != 0.0 ? (cs * sx + sn * sy) / 2.0 : (sn * sx + cs * sy) / 2.0;
      // Ground nets get a via even when viaPerimeter is off.
      const bool with_via = via_perimeter || is_ground_net(net);
      // Measured from the pad's centre. The via's radius is added so that the stub length lies
      // clear between pad and via: with h 0.4, stub 0.4 and a 0.4 via, the centre is 1.0 out and
      // the via's near edge 0.8.
      const double length = h + stub + (with_via ? via / 2.0 : 0.0);
      const Point e{c.x + edge.dx * length, c.y + edge.dy * length};
      items.push_back({label, net, "stub", segment(c, e, width / 2.0)});
      if (with_via) {
        // The same point on two layers in a row is where the path changes layer, matching the via
        // shape added next.
        add_path(net, json::array({pad_point, layer_point(e.x, e.y, side), layer_point(e.x, e.y, escape)}));
        items.push_back({label, net, "via", segment(e, e, via / 2.0)});
        pads.push_back({{"pad", label}, {"net", net}, {"action", "stub+via"}, {"edge", edge.name}, {"layer", escape},
                        {"via", point_json(e)}});
      } else {
        add_path(net, json::array({pad_point, layer_point(e.x, e.y, side)}));
        pads.push_back({{"pad", label}, {"net", net}, {"action", "surface"}, {"edge", edge.name}, {"layer", side},
                        {"stubEnd", point_json(e)}});
      }
      continue;
    }
    const std::int64_t ring = ring_number(c, field.box, pitch);
    // With surfaceOuterRing off, ring 0 is planned like the inner rings, by dogbone or via-in-pad.
    if (ring == 0 && surface_outer) {
      const Edge edge = nearest_edge(field.box, c.x, c.y);
      const Point e{c.x + edge.dx * pitch, c.y + edge.dy * pitch};
      items.push_back({label, net, "stub", segment(c, e, width / 2.0)});
      add_path(net, json::array({pad_point, layer_point(e.x, e.y, side)}));
      pads.push_back({{"pad", label}, {"net", net}, {"action", "surface"}, {"ring", 0}, {"layer", side},
                      {"stubEnd", point_json(e)}});
    } else if (effective == "dogbone") {
      // The via moves diagonally away from the centroid, half a pitch in x and in y. A ball level
      // with the centroid counts as on the positive side: with the centroid at (10, 10) and 0.8
      // pitch, the ball at (9.6, 10) gets its via at (9.2, 10.4).
      const double sx = c.x - field.centroid.x < -kEps ? -1.0 : 1.0;
      const double sy = c.y - field.centroid.y < -kEps ? -1.0 : 1.0;
      const Point v{c.x + sx * pitch / 2.0, c.y + sy * pitch / 2.0};
      items.push_back({label, net, "stub", segment(c, v, width / 2.0)});
      add_path(net, json::array({pad_point, layer_point(v.x, v.y, side), layer_point(v.x, v.y, escape)}));
      items.push_back({label, net, "via", segment(v, v, via / 2.0)});
      pads.push_back({{"pad", label}, {"net", net}, {"action", "dogbone"}, {"ring", ring}, {"layer", escape},
                      {"via", point_json(v)}});
    } else {
      // No stub is needed, so the path begins at the ball's centre on the part's side and changes
      // layer there.
      add_path(net, json::array({layer_point(c.x, c.y, side), layer_point(c.x, c.y, escape)}));
      items.push_back({label, net, "via", segment(c, c, via / 2.0)});
      pads.push_back({{"pad", label}, {"net", net}, {"action", "via-in-pad"}, {"ring", ring}, {"layer", escape},
                      {"via", point_json(c)}, {"note", kViaInPadNote}});
    }
  }

  for (const json* pad : field.exposed) {
    const std::string net = net_of(*pad);
    // Unlike a signal pad, an exposed pad without a net is passed over with no entry in the reply.
    if (net.empty()) continue;
    const std::string label = pad_label(designator, *pad);
    const Point c = pad_centre(*pad);
    // A rectangle looks the same after half a turn, so the angle is folded into 0 to 180. fmod
    // keeps the sign, hence the correction: both -90 and 270 come out as 90 and swap the sides.
    double r = std::fmod(number_of(*pad, "rotation"), 180.0);
    if (r < 0.0) r += 180.0;
    const bool quarter = std::abs(r - 90.0) < 1.0;
    const double wide = quarter ? number_of(*pad, "sizeY") : number_of(*pad, "sizeX");
    const double high = quarter ? number_of(*pad, "sizeX") : number_of(*pad, "sizeY");
    // At least 0.5 mm of gap between neighbouring vias and never less than 1 mm between centres: a
    // 0.6 via gives 1.1, a 0.4 via 1.0.
    const double step = std::max(via + 0.5, 1.0);
    const auto count = [&](double extent) {
      // The most vias whose copper still fits in the extent: 3.2 mm with a 0.4 via and a step of
      // 1.0 gives floor(2.8) + 1 = 3. A pad too small for one still gets one.
      const double n = std::floor((extent - via) / step) + 1.0;
      return n >= 1.0 ? static_cast<std::int64_t>(n) : std::int64_t{1};
    };
    const std::int64_t nx = count(wide), ny = count(high);
    json vias = json::array();
    std::int64_t dropped = 0;
    for (std::int64_t i = 0; i < nx; ++i) {
      for (std::int64_t j = 0; j < ny; ++j) {
        // Centres the grid on the pad: three columns lie at -1, 0 and 1 steps, two at -0.5 and
        // 0.5.
        const Point g{(static_cast<double>(i) - static_cast<double>(nx - 1) / 2.0) * step + c.x,
                      (static_cast<double>(j) - static_cast<double>(ny - 1) / 2.0) * step + c.y};
        // A place too near an existing hole is left out, not moved, and counted for
        // keptClearOfHoles. If every place is dropped, the pad adds no path.
        if (copper.near_hole(g, via / 2.0, clearance)) {
          ++dropped;
          continue;
        }
        items.push_back({label, net, "via", segment(g, g, via / 2.0)});
        add_path(net, json::array({layer_point(g.x, g.y, side), layer_point(g.x, g.y, escape)}));
        vias.push_back(point_json(g));
      }
    }
    pads.push_back({{"pad", label}, {"net", net}, {"action", "thermal-via-grid"}, {"layer", escape},
                    {"vias", std::move(vias)}, {"viaPitchMm", step}, {"keptClearOfHoles", dropped}});
  }

  // Asked only once both loops are done, as it needs the shapes of the whole plan.
  FanoutCopper::Conflicts conflicts = copper.conflicts(items, side, clearance);
  json pours = copper.crossed_pours(items, side);
  std::size_t via_count = 0;
  for (const FanoutItem& item : items) via_count += item.kind == "via" ? 1 : 0;
  json calls = json::array();
  // The paths are moved out of the map, which must not be read for them afterwards.
  for (auto& [net, net_paths] : paths) {
    calls.push_back({{"net", net}, {"layer", side}, {"width", width}, {"viaSize", via}, {"viaDrill", drill},
                     {"paths", std::move(net_paths)}});
  }
  // Taken now because `calls` is moved into the reply ahead of callCount, and would count as empty
  // by then.
  const std::size_t call_count = calls.size();
  const json* revision = input::member(board, "revision");
  return {{"success", true},
          {"ref", designator},
          {"package", field.package},
          {"padCount", field.surface.size()},
          {"pitchMm", pitch},
          {"side", side},
          {"escapeLayer", escape},
          {"copperLayers", layers},
          {"style", bga ? effective : std::string("stubs")},
          {"requestedStyle", requested},
          {"dogboneRoomMm", room},
          {"dogboneFits", fits},
          {"via", {{"size", via}, {"drill", drill}}},
          {"widthMm", width},
          {"clearanceMm", clearance},
          {"pads", std::move(pads)},
          {"calls", std::move(calls)},
          {"callCount", call_count},
          {"viaCount", via_count},
          {"minViaToPadMm", conflicts.min_via_to_pad ? json(*conflicts.min_via_to_pad) : json(nullptr)},
          {"conflicts", std::move(conflicts.entries)},
          {"crossesPours", std::move(pours)},
          {"warnings", std::move(warnings)},
          {"revision", revision != nullptr ? *revision : json(nullptr)},
          {"_hint", kHint}};
}

}  // namespace eda_checks::placetools
