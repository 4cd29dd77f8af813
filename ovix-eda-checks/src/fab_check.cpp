// The fab check: the board measured, its clearance rule, copper layer count
// and silkscreen added, then compared with the limits of a fab capability
// record and of the caller. Every feature outside a limit is answered with
// where it is and, with a record, the page the limit came from.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "eda_checks/board.hpp"
#include "eda_checks/fab.hpp"
#include "fab_items.hpp"
#include "eda_checks/input.hpp"
#include "eda_checks/placetools.hpp"

namespace eda_checks::fab {
namespace {

using nlohmann::json;
using placetools::number_of;
using placetools::round3;

// Slack in millimetres for rounding in floating-point values, so a feature exactly at its limit
// passes.
constexpr double kTolerance = 1e-9;

// Sent with every successful reply as measuredHow.edgeClearance, so it must be kept in step with
// how the edge distance is measured.
constexpr std::string_view kEdgeHow =
    "the shortest distance from any copper's edge to the board outline: each pad by its real outline turned with it "
    "(copperPoints, else a rectangle's corners or a stadium's long axis; a roundrect counts as its rectangle, which errs "
    "on the safe side), each track along its length less half its width, each via less half its size. 0 when copper "
    "touches or crosses the outline; copper wholly outside it (a part parked beside the board) is left out and listed "
    "in measured.outsideOutline. Pours are left out.";
// The hint when there was no limit to compare with. It is also where a caller learns the names
// accepted in limits, so a new limit belongs in this list too.
constexpr std::string_view kMeasuredOnlyHint =
    "Measured only. Pass a fab's record from ovix/fabvault as fab, or limits:{minTrack, minClearance, minViaDrill, "
    "minViaDiameter, minViaAnnularRing, minPadHole, minPadAnnularRing, minSmdPad, minEdgeClearance, minHoleToHoleVia, "
    "minHoleToHolePad, maxDrill, minSilkLine, minSilkText, maxLayers, minBoardMm:[w,h], maxBoardMm:[w,h]} in mm, to "
    "check them.";
constexpr std::string_view kCheckedHint =
    "outsideLimits names each feature below the fab's limit, where it is, and the page the limit came from. notChecked "
    "lists limits the input gave nothing to measure against (pass rules, stack or silk). Read fab.notes: costlier "
    "options and recommended sizes are there. Fix the board (set_track_width, add_rule, a footprint change) or choose "
    "the fab's advanced service; then run run_drc.";
constexpr std::string_view kCopperNote =
    "the board's outer copper is heavier than the record's 1 oz condition: its notes give the wider track and gap "
    "limits for heavier copper; pass them as limits";
constexpr std::string_view kMilledNote = "larger holes are milled (routed) instead";

// The twelve minimum limits compared with a measurement of the same kind.
constexpr std::pair<std::string_view, std::string_view> kMinimumPairs[] = {
    {"minTrack", "track"},
    {"minViaDrill", "viaDrill"},
    {"minViaDiameter", "viaDiameter"},
    {"minViaAnnularRing", "viaAnnularRing"},
    {"minPadHole", "padHole"},
    {"minPadAnnularRing", "padAnnularRing"},
    {"minSmdPad", "smdPad"},
    {"minEdgeClearance", "edgeClearance"},
    {"minHoleToHoleVia", "holeToHoleVia"},
    {"minHoleToHolePad", "holeToHolePad"},
    {"minSilkLine", "silkLine"},
    {"minSilkText", "silkText"},
};

using input::number_member;

// None for a missing value, a text or any float, even 4.0. An unsigned value above the int64
// maximum is refused because the conversion would make it negative.
std::optional<std::int64_t> integer_of(const json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return value->get<std::int64_t>();
}

// A missing value leaves the key out instead of storing null. The check relies on this: an empty
// limits object means measured only, and its keys become limitsChecked.
void put_limit(json& limits, std::string_view name, std::optional<double> value) {
  if (value) limits[std::string(name)] = *value;
}

// The limits a capability record gives, each only when it is a number.
json record_limits(const json& record) {
  json limits = json::object();
  put_limit(limits, "minTrack", record_mm(record, "minTraceWidth"));
  auto clearance = record_mm(record, "minCopperClearance");
  // minSpacing is used only when the record has no readable minCopperClearance.
  put_limit(limits, "minClearance", clearance ? clearance : record_mm(record, "minSpacing"));
  // Stands in for a nested object the record lacks, so the lookup finds nothing and the limit is
  // left out.
  static const json kNone = json::object();
  const json* via = input::member(record, "minVia");
  put_limit(limits, "minViaDrill", number_member(via ? *via : kNone, "drillMm"));
  put_limit(limits, "minViaDiameter", number_member(via ? *via : kNone, "padMm"));
  put_limit(limits, "minPadHole", record_mm(record, "minDrill"));
  const json* ring = input::member(record, "annularRing");
  put_limit(limits, "minPadAnnularRing", number_member(ring ? *ring : kNone, "viaMm"));
  put_limit(limits, "minEdgeClearance", record_mm(record, "copperToBoardEdge"));
  put_limit(limits, "minHoleToHoleVia", record_mm(record, "holeToHole"));
  put_limit(limits, "minSilkLine", record_mm(record, "silkLineWidth"));
  // The size limit is set only when both sides are numbers; a record with one side gives no size
  // limit at all.
  if (const json* size = input::member(record, "maxBoardSize")) {
    const auto x = number_member(*size, "xMm");
    const auto y = number_member(*size, "yMm");
    if (x && y) limits["maxBoardMm"] = json::array({*x, *y});
  }
  if (const auto layers = integer_of(input::member(record, "layerCount"))) limits["maxLayers"] = *layers;
  return limits;
}

std::string texts_number(std::int64_t n) { return std::to_string(n); }

// Describes the record for the reply: who the fab is, which process and page the limits come from,
// and under what conditions they hold. The mismatch and copper notes are advice only; neither adds
// an entry to outsideLimits.
json fab_summary(const json& record, const json& args, const json& input, std::optional<std::int64_t> board_layers) {
  json summary = json::object();
  const json* vendor = input::member(record, "vendor");
  const json* args_vendor = input::member(args, "vendor");
  // The record's own vendor wins over the one in the arguments, and a fixed text is used when
  // neither is a string.
  summary["name"] = vendor && vendor->is_string()             ? *vendor
                    : args_vendor && args_vendor->is_string() ? *args_vendor
                                                              : json("the fab");
  summary["process"] = input::member_or_null(record, "process");
  summary["layers"] = input::member_or_null(record, "layerCount");
  const json* sources = input::member(record, "sources");
  // Only the first source is quoted. With no sources, url and date are both null.
  const json* first = sources && sources->is_array() && !sources->empty() ? &sources->front() : nullptr;
  summary["source"] = first ? input::member_or_null(*first, "url") : json(nullptr);
  summary["read"] = first ? input::member_or_null(*first, "dateRead") : json(nullptr);
  // Gathers the condition attached to each of the record's entries under that entry's name, so a
  // reader can see when a limit applies.
  json conditions = json::object();
  if (record.is_object()) {
    for (const auto& [name, value] : record.items()) {
      if (const json* condition = input::member(value, "condition")) conditions[name] = *condition;
    }
  }
  summary["conditions"] = std::move(conditions);
  summary["notes"] = input::member_or_null(record, "notes");

  const auto record_layers = integer_of(input::member(record, "layerCount"));
  // Compared only when both counts are known. A 2-layer record with a 4-layer board gives the
  // mismatch text, which asks for the 4-layer record.
  if (board_layers && record_layers && *board_layers != *record_layers) {
    summary["mismatch"] = "the record is for " + texts_number(*record_layers) + " layers; the board has " +
                          texts_number(*board_layers) + ": pass the " + texts_number(*board_layers) + "-layer record";
  }
  // 35 um is the usual thickness of 1 oz copper, so a board without stack data counts as 1 oz.
  double copper_um = 35.0;
  if (const auto stack = input::read_stack(input)) {
    const json* layers = input::member(*stack, "layers");
    if (layers && layers->is_array() && !layers->empty()) {
      // Only the first entry of the layer list is read, and its thickness stands for the outer
      // copper.
      if (const auto um = number_member(layers->front(), "copperUm")) copper_um = *um;
    }
  }
  // A copperOz from the caller overrides the stack-up. Otherwise 70 um gives 70 / 35 = 2 oz, which
  // is over the 1.75 threshold and adds the note.
  const double copper_oz = number_member(args, "copperOz").value_or(copper_um / 35.0);
  summary["copperOz"] = round3(copper_oz);
  if (copper_oz >= 1.75) summary["copperNote"] = kCopperNote;
  return summary;
}

// Keeps the smallest positive value offered so far together with where it was seen. Value and
// place are set together, so they always belong to the same feature; read them only when found is
// true.
struct Smallest {
  double value = 0.0;
  json at;
  bool found = false;
  void take(double v, json&& where) {
    // Written as negated comparisons so that NaN is refused along with zero and negative sizes. On
    // a tie the first feature stays.
    if (!(v > 0.0) || (found && !(v < value))) return;
    value = v;
    at = std::move(where);
    found = true;
  }
};

bool other_side(const json& item) { return input::get_str(item, "side") == "other"; }

// The smallest silkscreen text height and line width of the silk state.
void measure_silk(json& measured, const json& silk) {
  Smallest text;
  for (const json& t : placetools::array_of(silk, "texts")) {
    // Only items whose side is exactly "other" are left out.
    if (other_side(t)) continue;
    text.take(number_of(t, "size"), {{"text", input::member_or_null(t, "text")}, {"at", {input::member_or_null(t, "x"), input::member_or_null(t, "y")}}});
  }
  // A component has up to two texts, its name and its comment. One counts only when its "shown" is
  // the boolean true, so hidden texts cannot set the minimum.
  for (const json& c : placetools::array_of(silk, "components")) {
    for (const char* which : {"name", "comment"}) {
      const json* m = input::member(c, which);
      const json* shown = m ? input::member(*m, "shown") : nullptr;
      if (!shown || !shown->is_boolean() || !shown->get<bool>()) continue;
      text.take(number_of(*m, "size"), {{"ref", input::member_or_null(c, "ref")},
                                        {"text", input::member_or_null(*m, "text")},
                                        {"at", {input::member_or_null(*m, "x"), input::member_or_null(*m, "y")}}});
    }
  }
  // The key is written only when something was measured. Its absence is what later puts the silk
  // limit into notChecked.
  if (text.found) measured["silkText"] = {{"mm", round3(text.value)}, {"at", std::move(text.at)}};
  Smallest line;
  for (const json& l : placetools::array_of(silk, "lines")) {
    if (other_side(l)) continue;
    // The place reported is the line's first end point, not its middle.
    line.take(number_of(l, "width"), {input::member_or_null(l, "x1"), input::member_or_null(l, "y1")});
  }
  if (line.found) measured["silkLine"] = {{"mm", round3(line.value)}, {"at", std::move(line.at)}};
}

// Members 0 and 1 of an array as numbers, `missing` for one that is absent or
// not a number.
std::pair<double, double> pair_of(const json& value, double missing) {
  // Short arrays are allowed: an index past the end gives the same default as a value that is not
  // a number.
  const auto at = [&](std::size_t i) {
    return i < value.size() && value[i].is_number() ? value[i].get<double>() : missing;
  };
  return {at(0), at(1)};
}

}  // namespace

// Reads the typed board from the input and hands over to the overload below, which does the whole
// check. A missing board ends here with the error reply.
json fab_check(const json& input) {
  const auto board = input::require_board(input);
  if (!board) return board.error();
  return fab_check(input, input::read_board(**board));
}

// The board must come from the same input, since rules, pours, stack, silk and the fab record are
// still read from there. The steps build on each other: measure first, then collect the limits,
// compare, and list what could not be compared.
json fab_check(const json& input, const input::Board& board) {
  const json& args = input::args_of(input);

  // An output of measure_board, set when there is copper outside the outline; the edge comparison
  // below uses it.
  std::optional<OutsideCopper> off_board;
  json measured = measure_board(board, off_board);
  // Two separate facts about clearance are kept: the smallest gap the rules allow, and below it
  // the smallest gap actually found between copper. Either can be missing.
  const auto clearance = rules_min_clearance(input::read_rules(input));
  if (clearance) measured["clearanceRule"] = {{"mm", *clearance}};
  // The copper as laid, whatever the rule allows.
  const std::vector<json> pours = input::read_pours(input);
  json copper_gap = measure_copper_clearance(board, pours, input);
  // A null result leaves the key out, so later lookups see the gap as not measured.
  if (!copper_gap.is_null()) measured["copperClearance"] = std::move(copper_gap);
  std::optional<std::int64_t> board_layers;
  if (const auto stack = input::read_stack(input)) board_layers = integer_of(input::member(*stack, "copperLayers"));
  if (board_layers) measured["copperLayers"] = *board_layers;

  json limits = json::object();
  json summary = nullptr;
  const json* record = input::member(input, "fab");
  // A null fab is treated like an absent one: no limits come from it and summary stays null, which
  // later means no source on the findings.
  if (record && !record->is_null()) {
    limits = record_limits(*record);
    summary = fab_summary(*record, args, input, board_layers);
  }
  if (const json* given = input::member(args, "limits"); given && given->is_object()) {
    // Applied after the record, so the caller's value replaces the record's limit of the same
    // name. With minTrack 0.127 in the record and 0.15 from the caller, 0.15 is checked.
    for (const auto& [name, value] : given->items()) limits[name] = value;
  }
  // Silk is measured only when a silk limit is present, so this must come after both sets of
  // limits are merged.
  if (limits.contains("minSilkText") || limits.contains("minSilkLine")) {
    if (const json* silk = input::companion(input, "silk")) measure_silk(measured, *silk);
  }

  json outside = json::array();
  const auto limit_number = [&](std::string_view name) -> std::optional<double> {
    return number_member(limits, name);
  };
  for (const auto& [limit, measure] : kMinimumPairs) {
    const auto l = limit_number(limit);
    // Copper beyond the outline is nearer the edge than any on the board: the
    // edge clearance limit is held against the copper farthest outside.
    const bool beyond = off_board && measure == "edgeClearance";
    const auto b = beyond ? std::optional<double>(off_board->mm) : record_mm(measured, measure);
    // A pair is skipped when the limit or the measurement is missing. With a limit of 0.15, a
    // 0.127 track is reported and a 0.15 track is not.
    if (!l || !b || !(*l > *b + kTolerance)) continue;
    outside.push_back({{"limit", limit},
                       {"limitMm", limits[std::string(limit)]},
                       {"boardMm", *b},
                       {"at", beyond ? json::array({off_board->x, off_board->y})
                                     : input::member_or_null(measured[std::string(measure)], "at")}});
  }
  // The rule and the laid copper are tested separately against the same limit, so one board can
  // get two minClearance entries. This one points to the rule because no single place on the board
  // is at fault.
  if (const auto l = limit_number("minClearance"); l && clearance && *l > *clearance + kTolerance) {
    outside.push_back(
        {{"limit", "minClearance"}, {"limitMm", limits["minClearance"]}, {"boardMm", *clearance}, {"at", "the board's clearance rule"}});
  }
  const auto copper_clearance = record_mm(measured, "copperClearance");
  if (const auto l = limit_number("minClearance"); l && copper_clearance && *l > *copper_clearance + kTolerance) {
    // The measurement exists here, since its value was just read from it. The place is given as
    // the layer and the two items the gap lies between.
    const json& gap = measured["copperClearance"];
    outside.push_back({{"limit", "minClearance"},
                       {"limitMm", limits["minClearance"]},
                       {"boardMm", *copper_clearance},
                       {"at", {{"layer", gap["layer"]}, {"between", gap["between"]}}}});
  }
  if (const auto l = integer_of(input::member(limits, "maxLayers")); l && board_layers && *board_layers > *l) {
    outside.push_back({{"limit", "maxLayers"}, {"limit_", *l}, {"board", *board_layers}});
  }
  // An upper limit, so the comparison runs the other way from the minimum pairs: the largest drill
  // is reported when it exceeds the limit.
  if (const auto l = limit_number("maxDrill")) {
    if (const auto b = record_mm(measured, "largestDrill"); b && *b > *l + kTolerance) {
      outside.push_back({{"limit", "maxDrill"},
                         {"limitMm", limits["maxDrill"]},
                         {"boardMm", *b},
                         {"at", input::member_or_null(measured["largestDrill"], "at")},
                         {"note", kMilledNote}});
    }
  }
  const json* size = input::member(measured, "boardSize");
  const json* size_mm = size ? input::member(*size, "mm") : nullptr;
  if (size_mm && size_mm->is_array()) {
    const auto [w, h] = pair_of(*size_mm, 0.0);
    if (const json* least = input::member(limits, "minBoardMm"); least && least->is_array()) {
      // A side the limit does not give counts as 0, which no board can fall below.
      const auto [a0, a1] = pair_of(*least, 0.0);
      // Shorter side is compared with shorter and longer with longer, so rotation does not matter.
      // For a 10 x 20 minimum, a 25 x 12 board passes (12 and 25), while 15 x 15 is reported
      // because its longer side is under 20.
      if (std::min(a0, a1) > std::min(w, h) + kTolerance || std::max(a0, a1) > std::max(w, h) + kTolerance) {
        outside.push_back({{"limit", "minBoardMm"}, {"limitMm", {a0, a1}}, {"boardMm", {w, h}}});
      }
    }
    if (const json* most = input::member(limits, "maxBoardMm"); most && most->is_array()) {
      // A side the limit does not give counts as the largest double, so it does not restrict the
      // board.
      const auto [b0, b1] = pair_of(*most, std::numeric_limits<double>::max());
      // The board may lie either way round. With a maximum of 100 x 50, a 40 x 90 board fails the
      // first test (50 < 90) but fits turned, as 50 >= 40 and 100 >= 90.
      if (!((b0 >= w && b1 >= h) || (b1 >= w && b0 >= h))) {
        outside.push_back({{"limit", "maxBoardMm"}, {"limitMm", {b0, b1}}, {"boardMm", {w, h}}});
      }
    }
  }

  json not_checked = json::array();
  // Pairs a limit with whether its measurement is absent. minClearance counts as unmeasured only
  // when both the rule and the copper gap are missing, since either one is enough to compare.
  const std::pair<std::string_view, bool> unmeasured[] = {
      {"minClearance", !clearance && !copper_clearance},
      {"minSilkText", !measured.contains("silkText")},
      {"minSilkLine", !measured.contains("silkLine")},
      {"maxLayers", !board_layers},
  };
  for (const auto& [name, missing] : unmeasured) {
    // A limit nobody asked for is not listed, even when its measurement is missing.
    if (missing && limits.contains(name)) not_checked.push_back(name);
  }

  if (!summary.is_null()) {
    // Copied out of summary before the return moves summary into the reply; afterwards these
    // fields would be gone.
    const json source = {{"name", summary["name"]}, {"url", summary["source"]}, {"read", summary["read"]}};
    for (json& o : outside) o["source"] = source;
  }
  json checked = json::array();
  for (const auto& [name, value] : limits.items()) checked.push_back(name);
  const bool empty = limits.empty();
  // Taken before outside is moved into the reply. Limits in notChecked do not affect it, so a
  // board can fit while some limits remain unchecked.
  const bool fits = outside.empty();
  // With no limits at all, fits is null rather than true, because nothing was compared; the hint
  // changes in the same case.
  return {{"success", true},
          {"fab", std::move(summary)},
          {"measured", std::move(measured)},
          {"limitsChecked", std::move(checked)},
          {"fits", empty ? json(nullptr) : json(fits)},
          {"outsideLimits", std::move(outside)},
          {"notChecked", std::move(not_checked)},
          {"costlierOrBelowRecommended", json::array()},
          {"measuredHow", {{"edgeClearance", kEdgeHow}}},
          {"_hint", empty ? kMeasuredOnlyHint : kCheckedHint}};
}

}  // namespace eda_checks::fab
