// The net_lengths verb: the table of the board model, the nets asked for, the
// pairs' skew and the groups' spread against their tolerance.
#include "board/tuning/lengths.hpp"

#include "eda_checks/input.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "board/design/design.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/rounding.hpp"

namespace tuning {
namespace {

using nlohmann::json;

// Measures the board once and answers every question from that one table. net_lengths reads the
// routing state, hands it to the engine's measurement, and the net, pair and group reports look
// their nets up by exact name. A net the table lacks counts as length 0 instead of stopping the
// call, so pairs and groups naming unrouted nets still get their rows. Skew and spread are
// computed before rounding, which is applied to the figures in the reply.
constexpr double kDefaultToleranceMm = 0.5;
constexpr std::string_view kHint =
    "Lengths are the routed copper of each net (tracks and arcs; vias counted, not added). A net with branches sums "
    "all of them, so read a multi-pin net as total copper, not pin to pin. Lengthen the short nets of a group "
    "(zeziru_route_net with a detour) until spreadMm is within toleranceMm; add a Matched Lengths rule with "
    "zeziru_add_rule.";

constexpr auto& r3 = eda_checks::round3;

// Entries that are not strings are skipped, and a null pointer or a value that is not an array
// gives an empty list.
std::vector<std::string> texts_of(const json* list) {
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const json& v : *list) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

json nets_report(const NetLengthTable& table, const json& args) {
  const std::vector<std::string> wanted = texts_of(support::member(args, "nets"));
  json nets = json::array();
  // An absent or empty `nets` list asks for every record in the table.
  if (wanted.empty()) {
    for (const json& record : table) nets.push_back(record);
    return nets;
  }
  for (const std::string& name : wanted) {
    const auto it = table.find(name);
    // A requested net without a record keeps its place in the answer, marked as unrouted, so the
    // rows follow the request one for one.
    nets.push_back(it != table.end() ? *it : json{{"net", name}, {"lengthMm", 0.0}, {"unrouted", true}});
  }
  return nets;
}

json pairs_report(const NetLengthTable& table, const json& args, zeziru::Port& io) {
  json listed;
  // A `pairs` array in the arguments wins even when empty; the design's own pairs are read only
  // without one.
  if (const json* given = support::member(args, "pairs"); given != nullptr && given->is_array()) {
    listed = *given;
  } else {
    listed = support::member_or_null(design::diff_pairs(json::object(), io), "pairs");
  }
  json pairs = json::array();
  if (!listed.is_array()) return pairs;
  for (const json& pair : listed) {
    const std::string pos = support::text_member(pair, "pos"), neg = support::text_member(pair, "neg");
    const double p = net_length_mm(table, pos), n = net_length_mm(table, neg);
    const json* name = support::member(pair, "name");
    // The skew is signed, positive when the `pos` net is longer: 12.5 against 12.1 gives 0.4. A
    // pair without a name is labelled by its two nets, as in "A/B".
    pairs.push_back({{"name", name != nullptr ? *name : json(pos + "/" + neg)},
                     {"pos", pos},
                     {"neg", neg},
                     {"posMm", r3(p)},
                     {"negMm", r3(n)},
                     {"skewMm", r3(p - n)}});
  }
  return pairs;
}

json group_report(const NetLengthTable& table, const json& group) {
  const std::vector<std::string> names = texts_of(support::member(group, "nets"));
  const json* tol_arg = support::member(group, "toleranceMm");
  const json tol = tol_arg != nullptr && tol_arg->is_number() ? *tol_arg : json(kDefaultToleranceMm);
  std::vector<double> lengths;
  // An unrouted net enters as 0, which pulls the minimum to 0 and makes the spread equal to the
  // longest length.
  for (const std::string& n : names) lengths.push_back(net_length_mm(table, n));
  // These values stand for a group without nets: zero lengths, zero spread and a null `longest`.
  double max = 0.0, min = 0.0;
  json longest = nullptr;
  if (!lengths.empty()) {
    max = *std::ranges::max_element(lengths);
    min = *std::ranges::min_element(lengths);
    for (std::size_t i = 0; i < names.size(); ++i) {
      // The exact comparison is sound because `max` is a copy of one of these values. On a tie the
      // last net listed is named.
      if (lengths[i] == max) longest = names[i];
    }
  }
  // Lengths of 10.0, 9.7 and 9.2 give a spread of 0.8, outside the default tolerance of 0.5, with
  // shortByMm 0, 0.3 and 0.8. The tiny amount added to the tolerance below keeps a spread equal to
  // the limit from failing on floating-point error.
  const double spread = max - min;
  json nets = json::array();
  for (std::size_t i = 0; i < names.size(); ++i) {
    nets.push_back({{"net", names[i]}, {"lengthMm", r3(lengths[i])}, {"shortByMm", r3(max - lengths[i])}});
  }
  return {{"nets", std::move(nets)},
          {"minMm", r3(min)},
          {"maxMm", r3(max)},
          {"spreadMm", r3(spread)},
          {"toleranceMm", tol},
          {"withinTolerance", tol.get<double>() + 0.000000001 >= spread},
          {"longest", std::move(longest)}};
}

}  // namespace

NetLengthTable net_segments_by_layer(const json& board) {
  json table = json::object();
  for (auto& [name, record] : eda_checks::lengths::measure_net_lengths(board)) table[name] = std::move(record);
  return table;
}

double net_length_mm(const NetLengthTable& table, std::string_view net) {
  const auto it = table.find(std::string(net));
  if (it == table.end()) return 0.0;
  const json* length = support::member(*it, "lengthMm");
  // A record whose length is missing or not a number reads as 0, just like a net without a record.
  return length != nullptr && length->is_number() ? length->get<double>() : 0.0;
}

json net_lengths(const json& args, zeziru::Port& io) {
  const json board = pcb::routing_state(json::object(), io);
  if (!support::true_member(board, "success")) return board;
  const NetLengthTable table = net_segments_by_layer(board);
  json groups = json::array();
  std::int64_t out_of_tolerance = 0;
  if (const json* given = support::member(args, "groups"); given != nullptr && given->is_array()) {
    for (const json& group : *given) {
      json report = group_report(table, group);
      // Groups out of tolerance are only counted; `success` stays true for them.
      if (!report["withinTolerance"].get<bool>()) ++out_of_tolerance;
      groups.push_back(std::move(report));
    }
  }
  return {{"success", true},
          {"units", "mm"},
          {"nets", nets_report(table, args)},
          {"pairs", pairs_report(table, args, io)},
          {"groups", std::move(groups)},
          {"groupsOutOfTolerance", out_of_tolerance},
          {"_hint", kHint}};
}

}  // namespace tuning
