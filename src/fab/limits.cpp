// The fab-limit check: the open board measured, its clearance rules, layer
// count and (when a silkscreen limit is asked) silkscreen read through the
// agent, and everything compared with JLCPCB's built-in limits merged with
// the caller's, with the features JLCPCB charges more for.
#include <nlohmann/json.hpp>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>

#include "eda_checks/fab.hpp"
#include "fab/fab.hpp"
#include "support/support.hpp"
#include "eda_base/text.hpp"

namespace fab {
namespace {

using nlohmann::json;

// Slack for floating-point noise, far below the 0.001 mm step of the rounded measurements, so a
// feature exactly at its limit passes.
constexpr double kTolerance = 1e-9;

double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

// Returns a reference into obj, or to one shared null, so look-ups can be chained through missing
// levels without a check at each. The object passed in must outlive the result.
const json& member(const json& obj, std::string_view key) {
  static const json null;
  if (!obj.is_object()) return null;
  const auto it = obj.find(key);
  return it != obj.end() ? *it : null;
}

// The gap of a clearance rule's descriptor in mm: the number after the first
// "Gap=", in mils when "mil" follows it.
std::optional<double> descriptor_gap(const json& descriptor) {
  if (!descriptor.is_string()) return std::nullopt;
  const std::string& text = descriptor.get_ref<const std::string&>();
  const std::size_t at = text.find("Gap=");
  if (at == std::string::npos) return std::nullopt;
  // Skips the four characters of "Gap=" and then runs over digits and dots. The cast to unsigned
  // char is needed because isdigit is undefined for negative char values.
  std::size_t end = at + 4;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == '.')) ++end;
  const auto value = eda_checks::text::parse_float(std::string_view(text).substr(at + 4, end - at - 4));
  if (!value) return std::nullopt;
  // The unit is looked for directly behind the digits: "Gap=10mil" gives 10 * 0.0254 = 0.254, and
  // "Gap=0.2mm" stays 0.2.
  return std::string_view(text).substr(end).starts_with("mil") ? *value * 0.0254 : *value;
}

// Any one of three signs is enough: kind 0, the exact kindName, or a name containing "clearance"
// in any letter case.
bool is_clearance_rule(const json& rule) {
  const json& kind = member(rule, "kind");
  // The integer test must come before get, which throws when kind is text.
  if (kind.is_number_integer() && kind.get<std::int64_t>() == 0) return true;
  if (member(rule, "kindName") == "Clearance") return true;
  const json& name = member(rule, "name");
  return name.is_string() && eda_checks::text::ascii_lower(name.get<std::string>()).find("clearance") != std::string::npos;
}

std::optional<double> clearance_rule_mm(const json& rules) {
  std::optional<double> best;
  if (!rules.is_array()) return best;
  for (const json& rule : rules) {
    // Only an explicit false disables a rule; one without the enabled member still counts.
    if (!is_clearance_rule(rule) || member(rule, "enabled") == false) continue;
    const auto gap = descriptor_gap(member(rule, "descriptor"));
    // The smallest gap wins whatever the order of the rules, since it is the closest spacing that
    // some rule allows. With no readable gap the result stays empty, not 0.
    if (gap && (!best || *gap < *best)) best = gap;
  }
  return best;
}

// The smallest silkscreen text height and the narrowest silkscreen line.
void measure_silk(const json& silk, json& measured) {
  std::optional<double> text_best;
  json text_at;
  // The location comes as a callable, so its JSON is built only when a value becomes the new
  // smallest. The strict comparison keeps the first of equal sizes, and sizes of 0 or less are
  // ignored.
  const auto offer_text = [&](const json& value, const auto& location) {
    if (!value.is_number()) return;
    const double v = value.get<double>();
    if (v > 0 && (!text_best || v < *text_best)) {
      text_best = v;
      text_at = location();
    }
  };
  // A missing or mistyped list becomes an empty array, so the loop is skipped. The same holds for
  // the components and lines below.
  for (const json& t : member(silk, "texts").is_array() ? member(silk, "texts") : json::array()) {
    // A text without a side is still measured; only "other" rules it out.
    if (member(t, "side") == "other") continue;
    offer_text(member(t, "size"), [&] {
      return json{{"text", member(t, "text")}, {"at", json::array({member(t, "x"), member(t, "y")})}};
    });
  }
  for (const json& c : member(silk, "components").is_array() ? member(silk, "components") : json::array()) {
    for (const char* which : {"name", "comment"}) {
      const json& label = member(c, which);
      // Labels need an explicit true here, so one without the shown member is left out.
      if (member(label, "shown") != true) continue;
      offer_text(member(label, "size"), [&] {
        return json{{"ref", member(c, "ref")}, {"text", member(label, "text")},
                    {"at", json::array({member(label, "x"), member(label, "y")})}};
      });
    }
  }
  // With no usable text the key stays absent instead of reading 0, which would look like a broken
  // limit.
  if (text_best) measured["silkText"] = {{"mm", round3(*text_best)}, {"at", text_at}};

  std::optional<double> line_best;
  json line_at;
  for (const json& l : member(silk, "lines").is_array() ? member(silk, "lines") : json::array()) {
    const json& width = member(l, "width");
    // Widths are held to the same rule as text sizes: not a number, 0 or negative means not
    // measured.
    if (member(l, "side") == "other" || !width.is_number() || width.get<double>() <= 0) continue;
    if (!line_best || width.get<double>() < *line_best) {
      line_best = width.get<double>();
      line_at = json::array({member(l, "x1"), member(l, "y1")});
    }
  }
  if (line_best) measured["silkLine"] = {{"mm", round3(*line_best)}, {"at", line_at}};
}

// Pairs each limit's name with the measurement that must not be smaller. A new lower limit needs a
// row here and a measurement stored under the second name. Clearance, layer count, largest drill
// and board size have their own steps in compare.
constexpr std::pair<std::string_view, std::string_view> kLowerLimits[] = {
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

// A value that is not a number counts as no limit, so a caller's null for minTrack switches off
// the built-in one.
std::optional<double> number(const json& limits, std::string_view name) {
  const json& v = member(limits, name);
  return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt;
}

// The array must already be known to be one; compare tests that before each call. The fallback
// covers short arrays and elements that are not numbers.
double element_or(const json& array, std::size_t i, double fallback) {
  return i < array.size() && array[i].is_number() ? array[i].get<double>() : fallback;
}

// A limit is skipped when either it or the board's value is missing, so an empty result means
// nothing was found broken, not that everything was compared.
json compare(const json& limits, const json& measured, std::optional<std::int64_t> copper_layers) {
  json outside = json::array();
  for (const auto& [limit, name] : kLowerLimits) {
    const auto lim = number(limits, limit);
    const auto board = eda_checks::fab::record_mm(measured, name);
    // With a limit of 0.127 and a track of 0.1 the difference is 0.027, so it is reported; with a
    // limit of 0.09 it is negative and passes.
    if (lim && board && *lim - *board > kTolerance) {
      outside.push_back({{"limit", limit}, {"limitMm", *lim}, {"boardMm", *board}, {"at", member(member(measured, name), "at")}});
    }
  }
  // What is compared is the gap the board's rule permits, not a distance measured between copper,
  // so there is no coordinate to report.
  if (const auto lim = number(limits, "minClearance")) {
    const auto rule = eda_checks::fab::record_mm(measured, "clearanceRule");
    if (rule && *lim - *rule > kTolerance) {
      outside.push_back({{"limit", "minClearance"}, {"limitMm", *lim}, {"boardMm", *rule}, {"at", "the board's clearance rule"}});
    }
  }
  // Needs a known layer count; the default of 2 used elsewhere never reaches this test. The values
  // are counts, hence keys without the Mm ending.
  if (const auto max_layers = support::int_value(member(limits, "maxLayers"));
      max_layers && member(limits, "maxLayers").is_number_integer() && copper_layers && *copper_layers > *max_layers) {
    outside.push_back({{"limit", "maxLayers"}, {"limit_", *max_layers}, {"board", *copper_layers}});
  }
  if (const auto lim = number(limits, "maxDrill")) {
    const auto drill = eda_checks::fab::record_mm(measured, "largestDrill");
    // An upper limit, so the subtraction is the other way round from the table's.
    if (drill && *drill - *lim > kTolerance) {
      outside.push_back({{"limit", "maxDrill"}, {"limitMm", *lim}, {"boardMm", *drill},
                         {"at", member(member(measured, "largestDrill"), "at")},
                         {"note", "larger holes are milled (routed) instead"}});
    }
  }
  // Without a board size the chained look-up ends in null, and both size limits are skipped.
  const json& size = member(member(measured, "boardSize"), "mm");
  if (size.is_array() && size.size() == 2) {
    const double w = element_or(size, 0, 0), h = element_or(size, 1, 0);
    if (const json& min_board = member(limits, "minBoardMm"); min_board.is_array()) {
      const double a = element_or(min_board, 0, 0), b = element_or(min_board, 1, 0);
      // Short side is compared with short side and long with long, so rotation does not matter.
      // For a minimum of 20 x 50, a 45 x 25 board passes on 20 but fails on 50.
      if (std::min(a, b) - std::min(w, h) > kTolerance || std::max(a, b) - std::max(w, h) > kTolerance) {
        outside.push_back({{"limit", "minBoardMm"}, {"limitMm", {a, b}}, {"boardMm", {w, h}}});
      }
    }
    if (const json& max_board = member(limits, "maxBoardMm"); max_board.is_array()) {
      // A missing side of the maximum becomes the largest double and so sets no bound, just as 0
      // does for the minimum.
      constexpr double kNoBound = std::numeric_limits<double>::max();
      const double x = element_or(max_board, 0, kNoBound), y = element_or(max_board, 1, kNoBound);
      // The board may fit either way round: 600 x 670 fits in 670 x 600 when turned, while 650 x
      // 650 fits neither way.
      if (!((x >= w && y >= h) || (y >= w && x >= h))) {
        outside.push_back({{"limit", "maxBoardMm"}, {"limitMm", {x, y}}, {"boardMm", {w, h}}});
      }
    }
  }
  return outside;
}

json cost_notes(const json& measured, std::int64_t layers) {
  json notes = json::array();
  // The comparison is strict, so a drill of exactly 0.3 gets no note.
  if (const auto drill = eda_checks::fab::record_mm(measured, "viaDrill"); drill && *drill < 0.3) {
    notes.push_back({{"feature", "viaDrill"}, {"boardMm", *drill},
                     {"note", "via holes under 0.3 mm are JLCPCB's costlier via options: choose the via size when ordering"}});
  }
  const double recommended = layers < 4 ? 0.25 : 0.2;
  // A 0.19 ring on 4 layers is noted here because it is under 0.2, though it meets the 0.15
  // minimum for normal copper and so is absent from outsideLimits.
  if (const auto ring = eda_checks::fab::record_mm(measured, "padAnnularRing"); ring && *ring < recommended) {
    notes.push_back({{"feature", "padAnnularRing"}, {"boardMm", *ring},
                     {"note", "under JLCPCB's recommended " + eda_checks::text::plain_number(recommended) +
                                  " mm ring (within its absolute minimum when outsideLimits is silent)"}});
  }
  return notes;
}

}  // namespace

// A refusal from ready or open, or a failed board read, is returned as it stands, before anything
// is measured. After that, failed reads of rules, stack or silkscreen only weaken the verdict.
json check_fab_limits(const json& args, const FabCheckIo& io) {
  if (auto refused = io.ready()) return std::move(*refused);
  if (const auto path = support::arg_text(args, "filePath")) {
    if (auto refused = io.open(*path, 60)) return std::move(*refused);
  }
  json board = io.routing_state();
  if (!support::true_member(board, "success")) return board;
  json measured = measure_board(board, io.outline_polygon(board));

  const json rules = io.call_agent("read_rules", 60);
  const json stack = io.call_agent("layer_stack", 60);
  const bool inputs_read = support::true_member(rules, "success") && support::true_member(stack, "success");
  // These are references into rules and stack, which must therefore stay alive and unchanged until
  // the end.
  const json& rules_data = member(rules, "data");
  const json& stack_data = member(stack, "data");
  if (const auto gap = clearance_rule_mm(member(rules_data, "rules"))) measured["clearanceRule"] = {{"mm", round3(*gap)}};
  std::optional<std::int64_t> copper_layers;
  if (const json& n = member(stack_data, "copperLayers"); n.is_number_integer()) {
    copper_layers = support::int_value(n);
    if (copper_layers) measured["copperLayers"] = *copper_layers;
  }
  // An unknown count is taken as 2 for choosing built-in limits and cost notes, while compare gets
  // the optional itself.
  const std::int64_t layers = copper_layers.value_or(2);

  json limits = json::object();
  json fab = nullptr;
  const std::optional<std::string> fab_arg = support::arg_text(args, "fab");
  if (fab_arg) {
    if (*fab_arg != "jlcpcb" && *fab_arg != "jlc") {
      return {{"success", false}, {"errorCode", "unknown_fab"},
              {"error", "no built-in limits for " + *fab_arg + ": jlcpcb is built in; pass any other fab's numbers as limits"}};
    }
    double oz = 1;
    const json& layers_list = member(stack_data, "layers");
    const json first_um = layers_list.is_array() && !layers_list.empty() ? member(layers_list[0], "copperUm") : json();
    // The caller's weight comes first, then the first stack layer's thickness, then 1 oz. At 35 um
    // to the ounce, 70 um gives 2 oz, which is heavy copper.
    if (const json& given = member(args, "copperOz"); given.is_number()) {
      oz = given.get<double>();
    } else if (first_um.is_number()) {
      oz = first_um.get<double>() / 35.0;
    }
    auto [base, notes] = jlcpcb_limits(layers, oz);
    limits = std::move(base);
    fab = {{"name", "JLCPCB"}, {"service", "standard rigid PCB"}, {"copperOz", round3(oz)},
           {"source", kJlcpcbSource}, {"read", kJlcpcbRead}, {"notes", notes}};
  }
  // Merged after the built-in limits so that the caller's value wins name by name: a minTrack of
  // 0.127 replaces 0.09 and leaves minClearance alone.
  if (const json& given = member(args, "limits"); given.is_object()) {
    for (const auto& [name, value] : given.items()) limits[name] = value;
  }
  // Starts true so that a check without silkscreen limits is not held back by a read that was not
  // needed.
  bool silk_read = true;
  // Must follow the merge, since the caller's limits alone can ask for silkscreen. The
  // measurements must be in place before compare runs.
  if (limits.contains("minSilkText") || limits.contains("minSilkLine")) {
    const json silk = io.silk_state();
    silk_read = support::true_member(silk, "success");
    measure_silk(silk, measured);
  }

  json checked = json::array();
  // Lists every merged name, including ones that compare does not know and passes over.
  for (const auto& [name, value] : limits.items()) checked.push_back(name);
  json outside = limits.empty() ? json::array() : compare(limits, measured, copper_layers);
  // A board whose rules, stack or silkscreen could not be read is not judged
  // as fitting: only a broken limit is a verdict then.
  json costs = fab_arg ? cost_notes(measured, layers) : json::array();
  json fits = nullptr;
  // Null with no limits at all, false as soon as one is broken, true only when none is broken and
  // every needed read succeeded.
  if (!limits.empty()) fits = !outside.empty() ? json(false) : (inputs_read && silk_read ? json(true) : json(nullptr));
  // measured and outside are moved from here, so the comparison, cost notes and verdict must be
  // finished first. limits is not moved, because the hint still asks whether it is empty.
  return {{"success", true},
          {"fab", std::move(fab)},
          {"measured", std::move(measured)},
          {"limitsChecked", std::move(checked)},
          {"outsideLimits", std::move(outside)},
          {"fits", std::move(fits)},
          {"costlierOrBelowRecommended", std::move(costs)},
          {"_hint", limits.empty()
                        ? "Measured only. Pass fab:\"jlcpcb\" for JLCPCB's published limits, or any fab's limits (from "
                          "its capability page) as limits:{minTrack, minClearance, minViaDrill, minViaDiameter, "
                          "minViaAnnularRing, minPadHole, minPadAnnularRing, minSmdPad, minEdgeClearance, "
                          "minHoleToHoleVia, minHoleToHolePad, maxDrill, minSilkLine, minSilkText, maxLayers, "
                          "minBoardMm:[w,h], maxBoardMm:[w,h]} in mm to check them."
                        : "outsideLimits names each feature below the fab's limit and where it is. Fix them "
                          "(zeziru_set_track_width, zeziru_add_rule, a footprint change) or choose the fab's advanced "
                          "service; then run zeziru_run_drc."}};
}

}  // namespace fab
