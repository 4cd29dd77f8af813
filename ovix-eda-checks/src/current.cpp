/*
 * Checks whether the tracks of the caller's nets are wide enough for the amps each net is to
 * carry. current_capacity checks the arguments, then the board, then that the named nets exist,
 * and builds one row per net. In each row the narrowest track or arc of a copper layer is compared
 * with needed_width_mm, the vias are rated by via_amps on their smallest drill, and the layers
 * with pours are listed. Both functions use one relation, amps = k * rise^0.44 * area^0.725,
 * solved for the area in one and for the amps in the other.
 */
#include "eda_checks/current.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "eda_checks/input.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::current {
namespace {

using nlohmann::json;

// The IPC-2221 factors for outer and inner copper, valid only with the area in square mils and the
// rise in degrees C. Half the k means about 2.6 times the width for the same current (2^1.379).
constexpr double kOuterK = 0.048;
constexpr double kInnerK = 0.024;
constexpr double kMilMm = 0.0254;
// One square mil in mm2, 0.0254 * 0.0254, so it has to agree with kMilMm.
constexpr double kSquareMilMm2 = 0.00064516;
constexpr double kDefaultCopperUm = 35.0;

constexpr std::string_view kBadNets = R"(nets is {net: amps}, e.g. {"VIN": 3, "GND": 3})";
constexpr std::string_view kBadRise = "riseC is the allowed temperature rise in degrees C: a number above 0";
constexpr std::string_view kBadPlating = "platingUm is the via barrel plating in um: a number of 0 or more";
constexpr std::string_view kOkHint =
    "Every routed layer of these nets carries its current within the temperature rise (IPC-2221). Vias: a layer "
    "change needs neededPerLayerChange of them side by side.";
constexpr std::string_view kShortHint =
    "shortOn names the layers whose narrowest copper is under neededMm: widen it (set_track_width, or a width rule "
    "with add_rule) or pour the net (apply_pours). A pour on the same layer (poursOn) may already carry the current; "
    "the check reads tracks only.";
constexpr std::string_view kAssumed = "no stack in the input: every layer taken as 35 um (1 oz) copper";


// A numeric argument as the caller wrote it (the default when it is no number).
json number_or(const json& args, std::string_view key, json fallback) {
  // The json value is passed on rather than a double, so an integer 10 is echoed in the reply as
  // 10 and not as 10.0.
  const json* v = input::member(args, key);
  return v && v->is_number() ? *v : fallback;
}

struct Narrowest {
  double width = 0.0;
  json at;
};

// A record per layer: the first item's width and point, replaced by a later
// item only when that one is strictly narrower.
void keep_narrowest(std::map<std::string, Narrowest>& records, const std::string& layer, double width, json at) {
  const auto it = records.find(layer);
  if (it == records.end()) {
    records.emplace(layer, Narrowest{width, std::move(at)});
  } else if (width < it->second.width) {
    it->second = {width, std::move(at)};
  }
}

// The stack index of a copper layer name: F.Cu 0, B.Cu the last, In<n>.Cu n,
// 0 for anything else.
std::size_t layer_index(std::string_view name, std::size_t layer_count) {
  if (name == "F.Cu") return 0;
  if (name == "B.Cu") return layer_count - 1;
  if (name.starts_with("In") && name.ends_with(".Cu") && name.size() > 5) {
    // "In2.Cu" has six characters, so one is taken from position 2: "2". The digits must parse to
    // their end, so "In2x.Cu" falls through to 0.
    std::string_view digits = name.substr(2, name.size() - 5);
    if (digits.front() == '+') digits.remove_prefix(1);
    std::size_t n = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (!digits.empty() && ec == std::errc{} && ptr == digits.data() + digits.size()) return n;
  }
  return 0;
}

json json_point(const json& item, std::string_view object) {
  const json* o = input::member(item, object);
  // An item without the object gives [null, null], so a record always has a point to report.
  return {o ? input::member_or_null(*o, "x") : json(nullptr), o ? input::member_or_null(*o, "y") : json(nullptr)};
}

}  // namespace

bool net_matches(const json& item, std::string_view net) { return text::iequals_ascii(input::get_str(item, "net"), net); }

// The exponent is 1 / 0.725, the relation solved for the area. For 3 A, a rise of 10 and 35 um
// outer copper: 3 / (0.048 * 2.754) = 22.7, to the power 1.379 about 74 square mils, divided by a
// thickness of 1.378 mil about 53.8 mil, or 1.37 mm.
double needed_width_mm(double amps, double rise_c, double copper_um, double k) {
  const double area_sq_mil = std::pow(amps / (k * std::pow(rise_c, 0.44)), 1.3793103448275863);
  const double thickness_mil = copper_um / 1000.0 / kMilMm;
  return area_sq_mil / thickness_mil * kMilMm;
}

// The barrel's copper is a ring with the drill as inner diameter and the plating as wall: pi *
// (drill + t) * t. A 0.3 mm drill with 25 um plating has 0.0255 mm2, about 39.6 square mils, and
// at a rise of 10 carries about 0.95 A.
double via_amps(double drill_mm, double plating_um, double rise_c) {
  const double t = plating_um / 1000.0;
  // A negative drill (a malformed via) counts as a barrel of no area.
  const double area_sq_mil = std::max(0.0, (drill_mm + t) * std::numbers::pi * t / kSquareMilMm2);
  return kInnerK * std::pow(rise_c, 0.44) * std::pow(area_sq_mil, 0.725);
}

json current_capacity(const json& input) {
  const json& args = input::args_of(input);
  const json* nets = input::member(args, "nets");
  // A single net with zero, negative or non-numeric amps refuses the whole request, so the rows
  // below can rely on amps above 0.
  const bool nets_ok = nets && nets->is_object() && !nets->empty() &&
                       std::all_of(nets->begin(), nets->end(), [](const json& v) { return v.is_number() && v.get<double>() > 0.0; });
  if (!nets_ok) return input::error_reply("bad_args", kBadNets);
  const double rise = input::get_f64_or(args, "riseC", 10.0);
  const double plating = input::get_f64_or(args, "platingUm", 25.0);
  // Without a positive rise or with negative plating the relation has no
  // finite answer: refused rather than answered with numbers that are not.
  if (!(rise > 0.0) || !std::isfinite(rise)) return input::error_reply("bad_args", kBadRise);
  // Zero plating is let through: the barrel then has no area and carries 0 A, which the via count
  // below has to cope with.
  if (!(plating >= 0.0) || !std::isfinite(plating)) return input::error_reply("bad_args", kBadPlating);

  const auto board_read = input::require_board(input);
  if (!board_read) return board_read.error();
  const json& board = **board_read;

  const json* board_nets = input::member(board, "nets");
  std::vector<std::string> missing;
  for (const auto& [name, amps] : nets->items()) {
    // A board without a nets array matches nothing, so every requested net is then reported as
    // missing.
    const bool found = board_nets && board_nets->is_array() &&
                       std::any_of(board_nets->begin(), board_nets->end(), [&](const json& n) {
                         return n.is_string() && text::iequals_ascii(n.get_ref<const std::string&>(), name);
                       });
    if (!found) missing.push_back(name);
  }
  if (!missing.empty()) {
    std::string list = "[";
    for (std::size_t i = 0; i < missing.size(); ++i) list += (i ? ", " : "") + json(missing[i]).dump();
    list += "]";
    json reply = input::error_reply("no_such_net", "not nets on this board: " + list);
    reply["nets"] = board_nets ? *board_nets : json(nullptr);
    return reply;
  }

  // Copper thickness by stack position, the same index that layer_index returns. An entry without
  // copperUm keeps its place as 0, since dropping it would shift the layers after it.
  std::vector<double> copper;
  if (const auto stack = input::read_stack(input)) {
    for (const json& entry : input::array_items(*stack, "layers")) copper.push_back(input::get_f64_or(entry, "copperUm", 0.0));
  }
  // At least two layers, so that without a stack B.Cu still has an index of its own, 1, and counts
  // as an outer layer.
  const std::size_t layer_count = std::max<std::size_t>(2, copper.size());

  json rows = json::array();
  bool all_ok = true;
  for (const auto& [name, amps_value] : nets->items()) {
    const double amps = amps_value.get<double>();
    std::map<std::string, Narrowest> records;
    for (const json& t : input::array_items(board, "tracks")) {
      if (!net_matches(t, name)) continue;
      const json* l = input::member(t, "layer");
      // A track without a width reads as 0 mm and becomes the layer's narrowest. One without a
      // layer name is filed under "?", which the .Cu test below drops.
      keep_narrowest(records, l && l->is_string() ? l->get<std::string>() : "?", input::get_f64_or(t, "width", 0.0),
                     json_point(t, "start"));
    }
    for (const json& a : input::array_items(board, "arcs")) {
      if (!net_matches(a, name)) continue;
      const json* l = input::member(a, "layer");
      keep_narrowest(records, l && l->is_string() ? l->get<std::string>() : "?", input::get_f64_or(a, "width", 0.0),
                     json_point(a, "center"));
    }
    json layers = json::array(), short_on = json::array();
    for (auto& [layer, record] : records) {
      if (!layer.ends_with(".Cu")) continue;
      const std::size_t index = layer_index(layer, layer_count);
      const double k = index == 0 || index + 1 == layer_count ? kOuterK : kInnerK;
      // A layer beyond the stack, or one whose thickness is 0 or less, is taken as 35 um.
      const double copper_um = index < copper.size() && copper[index] > 0.0 ? copper[index] : kDefaultCopperUm;
      const double needed = needed_width_mm(amps, rise, copper_um, k);
      // The unrounded values are compared, with a tiny allowance for floating-point error; the
      // rounding is for the reply only.
      const bool ok = needed <= record.width + 1e-9;
      if (!ok) short_on.push_back(layer);
      layers.push_back({{"at", std::move(record.at)},
                        {"copperUm", copper_um},
                        {"layer", layer},
                        {"narrowestMm", round3(record.width)},
                        {"neededMm", round3(needed)},
                        {"ok", ok}});
    }
    json vias = nullptr;
    std::size_t via_count = 0;
    double smallest = std::numeric_limits<double>::infinity();
    for (const json& v : input::array_items(board, "vias")) {
      if (!net_matches(v, name)) continue;
      ++via_count;
      smallest = std::min(smallest, input::get_f64_or(v, "drill", 0.0));
    }
    if (via_count > 0) {
      const double each = via_amps(smallest, plating, rise);
      // With 3 A and 0.95 A per via this is ceil(3.15) = 4. Vias that carry 0 A give infinity
      // here.
      const double need = std::ceil(amps / each);
      // Casting a double outside the int64 range is undefined, so infinity, NaN and huge counts
      // are replaced by the largest int64 before the cast.
      const std::int64_t needed =
          need >= 9223372036854775807.0 || std::isnan(need) ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(need);
      vias = {{"ampsEach", round2(each)},
              {"count", via_count},
              {"neededPerLayerChange", needed},
              {"smallestDrillMm", round3(smallest)}};
    }
    json pours_on = json::array();
    for (const json& p : input::array_items(board, "polygons")) {
      if (!net_matches(p, name)) continue;
      const json layer = input::member_or_null(p, "layer");
      if (std::find(pours_on.begin(), pours_on.end(), layer) == pours_on.end()) pours_on.push_back(layer);
    }
    // The verdict rests on track and arc widths alone: vias and pours are reported, but they do
    // not change ok.
    const bool ok = short_on.empty();
    all_ok = all_ok && ok;
    rows.push_back({{"amps", amps_value},
                    {"layers", std::move(layers)},
                    {"net", name},
                    {"ok", ok},
                    {"poursOn", std::move(pours_on)},
                    {"shortOn", std::move(short_on)},
                    {"vias", std::move(vias)}});
  }

  return {{"_hint", all_ok ? kOkHint : kShortHint},
          {"assumed", copper.empty() ? json(kAssumed) : json(nullptr)},
          {"nets", std::move(rows)},
          {"ok", all_ok},
          {"platingUm", number_or(args, "platingUm", 25)},
          {"riseC", number_or(args, "riseC", 10)},
          {"success", true}};
}

}  // namespace eda_checks::current
