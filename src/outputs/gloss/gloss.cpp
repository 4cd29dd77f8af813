// zeziru_gloss: the chosen nets' tracks selected by the agent ("gloss_select",
// which also leaves out excluded and protected nets), Zeziru's "PCB:Gloss" run
// on them, an optional repour, and the board measured and checked before and
// after. A dry run, or a selection without tracks, answers the plan alone.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "outputs/gloss/gloss.hpp"
#include "base/support/support.hpp"
#include "eda_base/text.hpp"
#include "eda_base/rounding.hpp"

namespace gloss {
namespace {

using nlohmann::json;
using NameSet = std::set<std::string>;

// Serves twice in effort_preference: as the key asked for and as the member name looked up in the
// reply.
constexpr std::string_view kEffortKey = "AdvPCB/SystemOptions/EffortForGlossRetrace";
constexpr double kRadToDeg = 57.29577951308232;
// Tracks shorter than this are skipped by off_angle: with nearly coincident ends, atan2 gives a
// direction that means nothing.
constexpr double kMinAngleTrackMm = 0.01;
// Allowed distance in degrees from the nearest multiple of 45: a track at 45.4 or 44.6 still
// counts as on angle, one at 46 does not.
constexpr double kOffAngleDeg = 0.5;
// Pause before the DRC is asked a second time, when the first answer after a repour drops straight
// to zero errors.
constexpr std::chrono::seconds kDrcSettle{2};

constexpr std::string_view kNoNetsHint =
    "Gloss straightens length tuning: on a board with tuned nets, name the nets you routed rather than all:true.";
constexpr std::string_view kNothingSelectedHint =
    "No track of these nets can be glossed (all protected, excluded or not routed); nothing changed.";
constexpr std::string_view kPlanHint =
    "Nothing changed. These tracks would be glossed; offAngle lists tracks Gloss leaves alone because they are not at a "
    "multiple of 45 degrees.";
constexpr std::string_view kUndo =
    "Gloss cannot be undone from a script: the board is left unsaved, so reopen it without saving to go back "
    "(zeziru_close_document, then open it again). zeziru_save keeps the result.";
constexpr std::string_view kCleanHint =
    "Glossed: nets[] gives each changed net's length, pieces and corners before and after, and DRC found nothing new. "
    "offAngle lists tracks left alone because they are not at a multiple of 45 degrees. The board is unsaved: "
    "zeziru_save keeps it.";
constexpr std::string_view kHoleClearanceHint =
    "Glossed. DRC found new violations (drc.new): pours shorted to holes with no copper come from the repour on this "
    "board, not from the gloss (drc.holeClearance names the cause and the fix); check the rest. Reopening the board "
    "without saving undoes the gloss.";
constexpr std::string_view kDirtyHint =
    "Glossed, but DRC found new violations (drc.new) or connections were lost (unconnected): check them; reopening the "
    "board without saving undoes the gloss.";

std::string upper(std::string_view name) { return eda_checks::text::to_upper(name); }

// Returns a reference into obj, or to one shared empty array when the member is missing or not an
// array, so callers can loop without a check. The reference lives only as long as obj: pass a
// named value, not a temporary reply.
const json& list_member(const json& obj, std::string_view key) {
  static const json empty = json::array();
  const json* v = support::member(obj, key);
  return v != nullptr && v->is_array() ? *v : empty;
}

// Net names are compared in upper case throughout, so each set used for membership goes through
// upper_set first. Entries that are not strings are skipped, and spellings that differ only in
// case collapse into one.
NameSet upper_set(const json& names) {
  NameSet out;
  for (const json& n : names) {
    if (n.is_string()) out.insert(upper(n.get_ref<const std::string&>()));
  }
  return out;
}

NameSet upper_set(const std::vector<std::string>& names) {
  NameSet out;
  for (const std::string& n : names) out.insert(upper(n));
  return out;
}

// Accepts a null pointer, so the result of support::member can be passed straight in. A floating
// value such as 3.0 gives nullopt, and so does an unsigned value above INT64_MAX, which would
// otherwise turn negative in the conversion.
std::optional<std::int64_t> json_integer(const json* v) {
  if (v == nullptr || !v->is_number_integer()) return std::nullopt;
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return v->get<std::int64_t>();
}

double coordinate(const json& track, std::string_view end, std::string_view axis) {
  const json* p = support::member(track, end);
  const json* v = p != nullptr ? support::member(*p, axis) : nullptr;
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

// Counts, per net, the tracks whose direction is more than kOffAngleDeg from a multiple of 45
// degrees. Only the model's tracks are read, not its arcs. The filter compares upper-case names,
// while the result keeps the model's own spelling.
json off_angle(const json& model, const NameSet& glossed) {
  std::map<std::string, std::int64_t> counts;
  for (const json& t : list_member(model, "tracks")) {
    const json* net = support::member(t, "net");
    if (net == nullptr || !net->is_string() || !glossed.contains(upper(net->get_ref<const std::string&>()))) continue;
    const double dx = coordinate(t, "end", "x") - coordinate(t, "start", "x");
    const double dy = coordinate(t, "end", "y") - coordinate(t, "start", "y");
    if (std::sqrt(dx * dx + dy * dy) < kMinAngleTrackMm) continue;
    // fmod keeps the sign of the angle, so a negative remainder is moved up into 0 to 45. For
    // dx=-10, dy=-1 the angle is about -174.29, the remainder -39.29, and adding 45 gives 5.71,
    // the same as for the opposite direction dx=10, dy=1.
    double a = std::fmod(std::atan2(dy, dx) * kRadToDeg, 45.0);
    if (a < 0) a += 45;
    // The remainder is near a multiple at both ends of its range, so the smaller distance counts:
    // 44.8 is 0.2 away and passes, 5.71 is counted.
    if (std::min(a, 45 - a) > kOffAngleDeg) ++counts[net->get<std::string>()];
  }
  json out = json::object();
  for (const auto& [net, n] : counts) out[net] = n;
  return out;
}

bool has_line_break(const std::vector<std::string>& names) {
  return std::ranges::any_of(names, [](const std::string& n) { return n.find_first_of("\r\n") != std::string::npos; });
}

using eda_checks::round3;

std::int64_t int_or_zero(const json& obj, std::string_view key) {
  return json_integer(support::member(obj, key)).value_or(0);
}

}  // namespace

// Array items are taken whole, so a comma inside one stays part of the name; only a plain text is
// split. "GND; VCC,," gives GND and VCC. Any other type gives an empty list, the same as a missing
// argument.
std::vector<std::string> string_list_arg(const json& args, std::string_view key) {
  std::vector<std::string> out;
  const json* v = support::member(args, key);
  if (v == nullptr) return out;
  const auto add = [&out](std::string_view piece) {
    const std::string_view t = eda_checks::text::trim(piece);
    if (!t.empty()) out.emplace_back(t);
  };
  if (v->is_array()) {
    for (const json& item : *v) {
      if (item.is_string()) add(item.get_ref<const std::string&>());
    }
  } else if (v->is_string()) {
    const std::string& text = v->get_ref<const std::string&>();
    std::size_t start = 0;
    // The loop runs one step past the last character so that the final piece is added without
    // needing a separator after it.
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i == text.size() || text[i] == ',' || text[i] == ';') {
        add(std::string_view(text).substr(start, i - start));
        start = i + 1;
      }
    }
  }
  return out;
}

std::string violation_text(const json& violation) {
  const json* rule = support::member(violation, "rule");
  std::string out = rule != nullptr && rule->is_string() ? rule->get<std::string>() : std::string();
  std::vector<std::string> objects;
  for (const json& o : list_member(violation, "objects")) {
    if (o.is_string()) objects.push_back(o.get<std::string>());
  }
  // Sorting makes the text independent of the order in which a DRC run lists the objects: rule R
  // with objects B, A and with A, B both give "R|A|B". Without it the same violation could look
  // new after the gloss.
  std::ranges::sort(objects);
  out += '|';
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (i > 0) out += '|';
    out += objects[i];
  }
  return out;
}

json effort_preference(const Io& io) {
  const json reply = io.preferences({{"key", kEffortKey}});
  const json* current = support::member(reply, "current");
  const json* value = current != nullptr ? support::member(*current, kEffortKey) : nullptr;
  return value != nullptr ? *value : json(nullptr);
}

// The order of steps matters: bad arguments and unknown nets are refused first, then the agent
// selects, and a dry run returns before the DRC and the gloss. Both baselines, the model and the
// DRC result, must be taken before PCB:Gloss runs, because nothing here can bring the earlier
// board back.
json gloss(const json& args, const Io& io) {
  const std::vector<std::string> nets = string_list_arg(args, "nets");
  const std::vector<std::string> exclude = string_list_arg(args, "exclude");
  // Each name becomes one payload line: a line break inside one would add a
  // net that no check saw.
  if (has_line_break(nets) || has_line_break(exclude)) {
    return {{"success", false}, {"errorCode", "bad_args"}, {"error", "net names in nets and exclude are single lines"}};
  }

  // open_board yields a value only on failure, and that reply is handed back unchanged. A filePath
  // without the .pcbdoc ending opens nothing, and the work goes on with the board that
  // routing_state reads.
  if (const auto path = support::arg_text(args, "filePath");
      path && eda_checks::text::ends_with_ascii_nocase(*path, ".pcbdoc")) {
    if (auto refused = io.open_board(*path)) return std::move(*refused);
  }

  const bool all = support::flag_on(args, "all");
  if (!all && nets.empty()) {
    return {{"success", false},
            {"errorCode", "bad_args"},
            {"error", "name the nets to gloss (nets), or pass all:true for every routed net"},
            {"_hint", kNoNetsHint}};
  }
  const bool protect = support::flag_not_off(args, "protect");
  const bool dry_run = support::flag_on(args, "dryRun");
  // Taken after the board is opened, so durationMs leaves the opening time out.
  const auto started = clocks::now();

  // This one reading supplies the known net names, the track angles, the polygon count, and the
  // copper and unconnected figures that the later reading is compared with.
  json before = io.routing_state();
  if (!support::true_member(before, "success")) return before;

  const NameSet board_nets = upper_set(list_member(before, "nets"));
  // Names are matched in upper case but reported as the caller wrote them. Only nets is checked; a
  // name in exclude that is not on the board passes. With all set, the names in nets are still
  // checked.
  std::vector<std::string> unknown;
  for (const std::string& n : nets) {
    if (!board_nets.contains(upper(n))) unknown.push_back(n);
  }
  if (!unknown.empty()) {
    std::string joined;
    for (const std::string& n : unknown) joined += (joined.empty() ? "" : ", ") + n;
    return {{"success", false}, {"errorCode", "no_such_net"}, {"error", "not nets on this board: " + joined}, {"unknownNets", unknown}};
  }

  std::vector<std::pair<std::string, std::string>> params;
  if (all) params.emplace_back("all", "1");
  if (protect) params.emplace_back("protect", "1");
  if (dry_run) params.emplace_back("dry", "1");
  // One net per line, with excluded nets marked by "X|": nets GND and VCC with CLK excluded give
  // "GND\nVCC\nX|CLK". The separator is added only once something is there, so the payload never
  // starts with an empty line. With neither list filled, no payload is sent.
  std::string payload;
  for (const std::string& n : nets) payload += (payload.empty() ? "" : "\n") + n;
  for (const std::string& n : exclude) payload += (payload.empty() ? "X|" : "\nX|") + n;
  const json select = io.call_agent(agent::AgentRequest{agent::cmd::gloss_select, std::move(params),
                                                        payload.empty() ? std::nullopt : std::optional(payload),
                                                        agent::cmd::gloss_select.timeout});
  const json* data = support::member(select, "data");
  if (data == nullptr || !data->is_object() || !support::true_member(*data, "ok")) return select;

  // Rebuilds on this side which nets the gloss may touch, from the agent's lists and the caller's
  // exclusions. The set does not steer the selection, which the agent has already made; it limits
  // offAngle and the before and after rows to these nets.
  NameSet protected_nets = upper_set(list_member(*data, "lengthNets"));
  protected_nets.merge(upper_set(list_member(*data, "pairNets")));
  const NameSet excluded = upper_set(exclude);
  const NameSet chosen = all ? board_nets : upper_set(nets);
  NameSet glossed;
  for (const std::string& n : chosen) {
    if (!excluded.contains(n) && !protected_nets.contains(n)) glossed.insert(n);
  }

  const json off = off_angle(before, glossed);
  const json protection = {{"lengthRuled", support::member_or_null(*data, "lengthNets")},
                           {"differentialPairs", support::member_or_null(*data, "pairNets")},
                           {"lockedTracks", support::member_or_null(*data, "lockedTracks")},
                           {"lockedOn", support::member_or_null(*data, "lockedNets")}};
  // A missing or non-integer count reads as 0 and ends here as a plan, so PCB:Gloss is not started
  // without a reported selection. The hint for an empty selection wins over the plan hint, even in
  // a dry run.
  const std::int64_t selected = json_integer(support::member(*data, "selected")).value_or(0);
  if (dry_run || selected == 0) {
    return {{"success", true},
            {"dryRun", dry_run},
            {"glossed", false},
            {"tracksSelected", selected},
            {"protected", protection},
            {"offAngle", off},
            {"excluded", exclude},
            {"glossEffort", effort_preference(io)},
            {"_hint", selected == 0 ? kNothingSelectedHint : kPlanHint}};
  }

  // Baseline for telling new violations from those already there. It has to come before the gloss,
  // and after the plan return so that a dry run does not pay for a full DRC.
  const json drc_before = io.run_full_drc();
  const json run = io.call_agent(agent::AgentRequest{agent::cmd::run_process,
                                                     {{"process", "PCB:Gloss"}, {"params", "Track=True"}},
                                                     std::nullopt,
                                                     std::chrono::seconds(600)});
  // A failed run returns here, before any repour or second measurement; the agent's whole reply
  // goes along under run.
  const json* run_data = support::member(run, "data");
  if (run_data == nullptr || !support::true_member(*run_data, "ok")) {
    return {{"success", false}, {"errorCode", "gloss_failed"}, {"error", "Zeziru's Gloss did not run"}, {"run", run},
            {"protected", protection}};
  }

  // Stays null when no repour was tried; true or false then tells how a tried one ended. A failed
  // repour does not stop the measuring below.
  json repoured = nullptr;
  const json* counts = support::member(before, "counts");
  // The polygon count comes from the reading before the gloss. A missing count is treated like
  // zero, and the repour is skipped.
  const auto pours = counts != nullptr ? json_integer(support::member(*counts, "polygons")) : std::nullopt;
  const bool repour = pours && *pours > 0 && support::flag_not_off(args, "repour");
  if (repour) repoured = support::true_member(io.repour(), "success");

  // Read after the repour, so that the model and the DRC see the pours as they stand around the
  // moved tracks.
  const json after = io.routing_state();
  json drc_after = io.run_full_drc();
  const auto errors_of = [](const json& drc) { return json_integer(support::member(drc, "errors")); };
  // Errors that vanish completely right after a repour are not accepted at once: 12 before and 0
  // after causes a wait and a second run, whose answer replaces the first. 12 to 3, or 0 to 0, is
  // taken as it is. A missing error count is not equal to 0 and causes no second run.
  if (repour && errors_of(drc_after) == 0 && errors_of(drc_before).value_or(0) > 0) {
    clocks::sleep_for(kDrcSettle);
    drc_after = io.run_full_drc();
  }

  const auto copper_before = read_net_copper(before);
  const auto copper_after = read_net_copper(after);
  struct Row {
    std::string net;
    NetCopper before, after;
  };
  std::vector<Row> rows;
  double total_before = 0, total_after = 0;
  // Driven by the nets that had copper before. The two maps are joined by exact name, and a net
  // with no copper left compares against zeros. The totals include unchanged nets, while rows
  // holds only those whose length, pieces or corners differ.
  for (const auto& [net, b] : copper_before) {
    if (!glossed.contains(upper(net))) continue;
    const auto found = copper_after.find(net);
    const NetCopper a = found != copper_after.end() ? found->second : NetCopper{};
    total_before += b.length_mm;
    total_after += a.length_mm;
    if (std::abs(a.length_mm - b.length_mm) > 0.001 || a.segments != b.segments || a.corners != b.corners) {
      rows.push_back({net, b, a});
    }
  }
  // Largest shortening first: changes of -2.5, -0.1 and +0.3 mm come out in that order. The stable
  // sort leaves ties in the name order of the map.
  std::ranges::stable_sort(rows, [](const Row& x, const Row& y) {
    return x.after.length_mm - x.before.length_mm < y.after.length_mm - y.before.length_mm;
  });
  json net_rows = json::array();
  for (const Row& r : rows) {
    net_rows.push_back({{"net", r.net},
                        {"lengthMm", json::array({r.before.length_mm, r.after.length_mm})},
                        {"segments", json::array({r.before.segments, r.after.segments})},
                        {"corners", json::array({r.before.corners, r.after.corners})}});
  }

  // Violations are compared by their text, not by count. With A and B before and B and C after, C
  // is new and A counts as cleared. A further violation with the same text as an old one is not
  // reported as new.
  std::set<std::string> before_texts, after_texts;
  for (const json& v : list_member(drc_before, "violations")) before_texts.insert(violation_text(v));
  json fresh = json::array();
  for (const json& v : list_member(drc_after, "violations")) {
    std::string t = violation_text(v);
    if (!before_texts.contains(t)) fresh.push_back(v);
    after_texts.insert(std::move(t));
  }
  std::int64_t cleared = 0;
  for (const json& v : list_member(drc_before, "violations")) {
    if (!after_texts.contains(violation_text(v))) ++cleared;
  }
  // Both conditions are needed: a connection can be lost without a new entry in the violations
  // list. A missing unconnected count reads as 0.
  const bool clean = fresh.empty() && int_or_zero(after, "unconnected") <= int_or_zero(before, "unconnected");
  const json* hole_clearance = support::member(drc_after, "holeClearance");
  // The hole clearance hint is used only when the result is not clean and the second DRC carries a
  // holeClearance member.
  const std::string_view hint = clean ? kCleanHint : hole_clearance != nullptr ? kHoleClearanceHint : kDirtyHint;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clocks::now() - started);

  return {{"success", true},
          {"glossed", true},
          {"tracksSelected", selected},
          {"netsChanged", rows.size()},
          {"nets", std::move(net_rows)},
          {"totalLengthMm", json::array({round3(total_before), round3(total_after)})},
          {"protected", protection},
          {"offAngle", off},
          {"excluded", exclude},
          {"repoured", repoured},
          {"unconnected", json::array({support::member_or_null(before, "unconnected"), support::member_or_null(after, "unconnected")})},
          {"drc",
           {{"before", support::member_or_null(drc_before, "errors")},
            {"after", support::member_or_null(drc_after, "errors")},
            {"new", std::move(fresh)},
            {"cleared", cleared},
            {"clean", clean},
            {"holeClearance", hole_clearance != nullptr ? *hole_clearance : json(nullptr)}}},
          {"glossEffort", effort_preference(io)},
          {"revision", support::member_or_null(after, "revision")},
          {"saved", false},
          {"durationMs", elapsed.count()},
          {"undo", kUndo},
          {"_hint", hint}};
}

}  // namespace gloss
