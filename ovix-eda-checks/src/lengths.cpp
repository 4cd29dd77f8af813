/*
 * Adds up the routed copper of each named net on a board and reports it per net, per differential
 * pair and per group of nets to be matched. Tracks and arcs pass through one accumulating step,
 * while vias only raise a count. The sums are then turned into a Measurement, the one table that
 * net rows, pair skews and group spreads are read from, so it is built first. Lookups by requested
 * name ignore ASCII case, and in pairs and groups a net without a record counts as 0 mm.
 */
#include "eda_checks/lengths.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "eda_checks/input.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace eda_checks::lengths {

using nlohmann::json;

namespace {

constexpr auto& r3 = eda_checks::round3;

double xy(const json& item, std::string_view point, std::string_view axis) {
  const json* p = input::member(item, point);
  return p ? input::get_f64_or(*p, axis, 0.0) : 0.0;
}

// The "?" bucket keeps copper without a string layer in the per-layer sums, so they still add up
// to the net's total.
std::string layer_of(const json& item) {
  const json* layer = input::member(item, "layer");
  return layer && layer->is_string() ? layer->get<std::string>() : std::string("?");
}

}  // namespace

// Adds the same length to the total and to one layer, so the two agree before rounding. Lookups
// use the string_view, and a std::string is built only when a net or layer is first seen. Items
// without a net name are dropped here, so callers need not test for them.
void add_segment_length(Accumulators& nets, std::string_view net, std::string_view layer, double length) {
  if (net.empty()) return;
  auto it = nets.find(net);
  if (it == nets.end()) it = nets.emplace(std::string(net), NetAccumulator{}).first;
  NetAccumulator& acc = it->second;
  acc.total += length;
  auto layer_it = acc.by_layer.find(layer);
  if (layer_it == acc.by_layer.end()) layer_it = acc.by_layer.emplace(std::string(layer), 0.0).first;
  layer_it->second += length;
  ++acc.segments;
}

Measurement measure_net_lengths(const json& board) {
  Accumulators nets;
  for (const json& track : input::array_items(board, "tracks")) {
    const double dx = xy(track, "end", "x") - xy(track, "start", "x");
    const double dy = xy(track, "end", "y") - xy(track, "start", "y");
    add_segment_length(nets, input::get_str(track, "net"), layer_of(track), std::sqrt(dx * dx + dy * dy));
  }
  for (const json& arc : input::array_items(board, "arcs")) {
    double sweep = input::get_f64_or(arc, "endAngle", 0.0) - input::get_f64_or(arc, "startAngle", 0.0);
    // Angles may wrap past zero: start 270 and end 0 give -270, which becomes a 90 degree sweep.
    // Equal angles give 0 and so count as a full circle of 360.
    if (!(sweep > 0.0)) sweep += 360.0;
    // Arc length is the sweep in radians times the radius: 90 degrees at radius 2 adds about
    // 3.142.
    add_segment_length(nets, input::get_str(arc, "net"), layer_of(arc),
                       sweep * 0.017453292519943295 * input::get_f64_or(arc, "radius", 0.0));
  }
  for (const json& via : input::array_items(board, "vias")) {
    const std::string_view net = input::get_str(via, "net");
    // Creates the entry if needed, so a net that has only vias still gets a record, with length 0
    // and no segments.
    if (!net.empty()) ++nets[std::string(net)].vias;
  }
  Measurement out;
  for (const auto& [name, acc] : nets) {
    json by_layer = json::object();
    // Rounding waits until the sums are complete, so errors from many short segments don't pile
    // up. Layers and total are rounded separately and may differ in the last digit.
    for (const auto& [layer, sum] : acc.by_layer) by_layer[layer] = r3(sum);
    out.emplace(name, json{{"net", name},
                           {"lengthMm", r3(acc.total)},
                           {"byLayer", std::move(by_layer)},
                           {"segments", acc.segments},
                           {"vias", acc.vias}});
  }
  return out;
}

// Scans the whole table because the match ignores case, which a keyed lookup would not do. The
// value returned is the already rounded lengthMm, and 0 can mean either an absent net or one
// without track length.
double measured_length_or_zero(const Measurement& measurement, std::string_view name) {
  for (const auto& [net, record] : measurement) {
    if (text::iequals_ascii(net, name)) return record["lengthMm"].get<double>();
  }
  return 0.0;
}

namespace {

struct SuffixPair {
  std::string_view pos, neg;
};
// Entries must be upper case, since they are compared with an upper-cased net name.
constexpr SuffixPair kSuffixes[] = {{"_P", "_N"}, {"+", "-"}, {"_DP", "_DM"}, {"_D+", "_D-"}};

// Starts only from names with a positive suffix, so a pair isn't listed again from its negative
// side. A positive net without a partner on the board is left out.
json found_pairs(const Measurement& measurement) {
  json pairs = json::array();
  for (const auto& [net, record] : measurement) {
    const std::string upper = text::ascii_upper(net);
    for (const SuffixPair& s : kSuffixes) {
      if (!upper.ends_with(s.pos)) continue;
      // For "clk_p" the upper-case form is "CLK_P", so the partner wanted is "CLK_N". The reported
      // name is cut from the original spelling and stays "clk".
      const std::string want = upper.substr(0, upper.size() - s.pos.size()) + std::string(s.neg);
      for (const auto& [other, other_record] : measurement) {
        if (text::ascii_upper(other) != want) continue;
        pairs.push_back({{"name", net.substr(0, net.size() - s.pos.size())}, {"pos", net}, {"neg", other}});
        break;
      }
    }
  }
  return pairs;
}

std::string string_or_empty(const json& item, std::string_view name) { return std::string(input::get_str(item, name)); }

}  // namespace

json net_lengths(const json& input) {
  const auto board = input::require_board(input);
  if (!board) return board.error();
  const json& args = input::args_of(input);
  const Measurement measurement = measure_net_lengths(**board);

  std::vector<std::string> wanted;
  // The cursor pos is carried between calls, and the loop ends when no further string comes back.
  // An empty list behaves like a missing one: all nets are reported.
  if (const json* list = input::member(args, "nets")) {
    std::size_t pos = 0;
    while (auto name = input::next_string_item(*list, pos)) wanted.push_back(std::move(*name));
  }
  json nets = json::array();
  if (wanted.empty()) {
    for (const auto& [name, record] : measurement) nets.push_back(record);
  } else {
    for (const std::string& name : wanted) {
      const json* found = nullptr;
      for (const auto& [net, record] : measurement) {
        if (text::iequals_ascii(net, name)) {
          found = &record;
          break;
        }
      }
      // An unmatched name still gets a row, so the reply keeps the order and number of the names
      // asked for.
      nets.push_back(found ? *found : json{{"net", name}, {"lengthMm", 0}, {"unrouted", true}});
    }
  }

  const json* pairs_arg = input::member(args, "pairs");
  // Any array counts as given, even an empty one, which turns off the search by net name.
  const bool pairs_given = pairs_arg && pairs_arg->is_array();
  const json pair_list = pairs_given ? *pairs_arg : found_pairs(measurement);
  json pairs = json::array();
  for (const json& pair : pair_list) {
    const std::string pos = string_or_empty(pair, "pos"), neg = string_or_empty(pair, "neg");
    const double pos_len = measured_length_or_zero(measurement, pos);
    const double neg_len = measured_length_or_zero(measurement, neg);
    const json* name = input::member(pair, "name");
    // The skew keeps its sign: 10.2 against 10.0 gives 0.2, and a negative value means the neg net
    // is the longer one.
    pairs.push_back({{"name", name ? *name : json(pos + "/" + neg)},
                     {"pos", pos},
                     {"neg", neg},
                     {"posMm", r3(pos_len)},
                     {"negMm", r3(neg_len)},
                     {"skewMm", r3(pos_len - neg_len)}});
  }

  json groups = json::array();
  std::size_t out_of_tolerance = 0;
  for (const json& group : input::array_items(args, "groups")) {
    std::vector<std::string> names;
    if (const json* list = input::member(group, "nets")) {
      std::size_t pos = 0;
      while (auto name = input::next_string_item(*list, pos)) names.push_back(std::move(*name));
    }
    const double tolerance = input::get_f64_or(group, "toleranceMm", 0.5);
    // Opposite extremes as seeds let the first length replace both.
    double max = std::numeric_limits<double>::lowest(), min = std::numeric_limits<double>::max();
    std::vector<double> lens;
    const std::string* longest = nullptr;
    for (const std::string& name : names) {
      const double len = measured_length_or_zero(measurement, name);
      lens.push_back(len);
      // With >= a tie goes to the later name: for 10, 12, 12 the third is reported. The pointer
      // refers into names, which must not change until the group is written out.
      if (len >= max) longest = &name;
      max = std::max(max, len);
      min = std::min(min, len);
    }
    // Without this case an empty group would subtract the two seeds and overflow.
    const double spread = names.empty() ? 0.0 : max - min;
    json members = json::array();
    for (std::size_t i = 0; i < names.size(); ++i) {
      members.push_back({{"net", names[i]}, {"lengthMm", r3(lens[i])}, {"shortByMm", r3(max - lens[i])}});
    }
    // The small allowance absorbs floating-point error: 1.1 - 1.0 comes out slightly above 0.1 and
    // would otherwise miss a tolerance of 0.1.
    const bool within = spread <= tolerance + 1e-9;
    if (!within) ++out_of_tolerance;
    groups.push_back({{"nets", std::move(members)},
                      {"minMm", names.empty() ? 0.0 : r3(min)},
                      {"maxMm", names.empty() ? 0.0 : r3(max)},
                      {"spreadMm", r3(spread)},
                      {"toleranceMm", tolerance},
                      {"withinTolerance", within},
                      {"longest", longest ? json(*longest) : json(nullptr)}});
  }

  return {{"success", true},
          {"units", "mm"},
          {"nets", std::move(nets)},
          {"pairs", std::move(pairs)},
          {"pairsFrom", pairs_given ? "args" : "net names (_P/_N, +/-): pass pairs for the board's own differential pairs"},
          {"groups", std::move(groups)},
          {"groupsOutOfTolerance", out_of_tolerance},
          {"_hint",
           "Lengths are the routed copper of each net (tracks and arcs; vias counted, not added). A net with branches sums "
           "all of them, so read a multi-pin net as total copper, not pin to pin. Lengthen the short nets of a group "
           "(length_tune, or route_net with a detour) until spreadMm is within toleranceMm; add a matched-length rule "
           "with add_rule."}};
}

}  // namespace eda_checks::lengths
