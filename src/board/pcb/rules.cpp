// Design rules: one scoped rule added or removed (add_rule), and a fab's
// values written into every rule of each kind (set_design_rules), with the
// JLCPCB preset built from the fab limits. Lengths travel to the agent as
// internal units in decimal text.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>

#include "zeziru/agent/commands.hpp"
#include "board/fab/fab.hpp"
#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "eda_base/rounding.hpp"

namespace pcb {
namespace {

using nlohmann::json;
using support::member;
using Params = std::vector<std::pair<std::string, std::string>>;

// Consulted for removals only; an added rule has its kind checked by the branches of rule_values.
// A new kind therefore needs an entry here, a branch there and a place in the closing message.
constexpr std::array<std::string_view, 7> kRuleKinds = {"clearance", "width",   "length",     "matched",
                                                        "diffpair",  "via",     "polyconnect"};

constexpr std::string_view kAddedHint =
    "The rule is first among its kind. Check its query in Zeziru's rules editor (Test Queries) when unsure: a bad "
    "scope matches nothing and DRC passes silently.";

json bad_args(std::string_view error, std::string_view hint = "") { return support::error_reply("bad_args", error, hint); }

// A value that is not a string counts as absent, so callers need only test for the empty text.
std::string text_or_empty(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

constexpr auto& number = support::number_member;

std::string units(double mm) { return std::to_string(mm_to_units(mm)); }

// A JSON integer as its decimal text; "0" for anything else (4.0 and "4" too).
std::string integer_text(const json& obj, std::string_view key) {
  const json* v = member(obj, key);
  if (v == nullptr) return "0";
  // Tested first because is_number_integer is also true for unsigned values, and one above the
  // signed range would come out wrong through std::int64_t.
  if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
  if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
  return "0";
}

// Sends "0" when the key is absent, where the other lengths are either required or given a default
// in mm.
std::string units_or_zero(const json& obj, std::string_view key) {
  const auto v = number(obj, key);
  return v ? units(*v) : "0";
}

// The value parameters of an added rule, or the refusal.
std::expected<Params, json> rule_values(const std::string& kind, const json& args) {
  const auto n = [&](std::string_view key) { return number(args, key); };
  // The letters are parameter slots whose meaning depends on the kind: "a" is the gap here, the
  // minimum for width and the tolerance for matched.
  if (kind == "clearance") {
    const auto gap = n("gap");
    if (!gap) return std::unexpected(bad_args("clearance needs gap (mm)"));
    return Params{{"a", units(*gap)}};
  }
  if (kind == "width") {
    const auto min = n("min");
    if (!min) return std::unexpected(bad_args("width needs min (mm)"));
    // Without preferred the minimum is used. The default maximum is the larger of the minimum and
    // 5.0, so min 0.3 gives 5.0 and min 6 gives 6, never a maximum below the minimum.
    return Params{{"a", units(*min)},
                  {"b", units(n("preferred").value_or(*min))},
                  {"c", units(n("max").value_or(std::max(*min, 5.0)))}};
  }
  if (kind == "length") {
    const auto max = n("max");
    if (!max) return std::unexpected(bad_args("length needs max (and min) in mm"));
    const auto min = n("min");
    // Only max is required; a missing min goes out as "0". Slot "b" is not sent for this kind.
    return Params{{"a", min ? units(*min) : "0"}, {"c", units(*max)}};
  }
  if (kind == "matched") {
    const auto tolerance = n("tolerance");
    if (!tolerance) {
      return std::unexpected(bad_args("matched needs tolerance (mm)", "scope1 names the group, e.g. InNetClass('DDR_D0')"));
    }
    return Params{{"a", units(*tolerance)}};
  }
  if (kind == "diffpair") {
    const auto width = n("width"), gap = n("gap");
    if (!width || !gap) {
      return std::unexpected(bad_args("diffpair needs width and gap (mm); minWidth/maxWidth/minGap/maxGap/maxUncoupled optional",
                                      "scope1: InDifferentialPair('USB') or All"));
    }
    // Each absent bound falls back to the nominal value, so width 0.2 alone sends 0.2 as minimum,
    // preferred and maximum. The gap works the same way, and maxUncoupled falls back to 0.
    return Params{{"a", units(n("minWidth").value_or(*width))}, {"b", units(*width)},
                  {"c", units(n("maxWidth").value_or(*width))}, {"d", units(n("minGap").value_or(*gap))},
                  {"e", units(*gap)},                           {"g", units(n("maxGap").value_or(*gap))},
                  {"u", units(n("maxUncoupled").value_or(0.0))}};
  }
  if (kind == "via") {
    const auto size = n("size"), drill = n("drill");
    if (!size || !drill) {
      return std::unexpected(bad_args("via needs size and drill (mm); minSize/maxSize/minDrill/maxDrill optional"));
    }
    // As with diffpair, a bound left out equals its nominal value: size 0.6 without minSize and
    // maxSize allows 0.6 only.
    return Params{{"a", units(n("minSize").value_or(*size))},   {"b", units(*size)},
                  {"c", units(n("maxSize").value_or(*size))},   {"d", units(n("minDrill").value_or(*drill))},
                  {"e", units(*drill)},                          {"g", units(n("maxDrill").value_or(*drill))}};
  }
  if (kind == "polyconnect") {
    const std::string style = eda_checks::text::ascii_lower(text_or_empty(args, "style"));
    std::string code;
    // No style at all means relief. The comparison is on lower case, so "Direct" is accepted too.
    if (style.empty() || style == "relief") code = "0";
    else if (style == "direct") code = "1";
    else if (style == "none") code = "2";
    else return std::unexpected(bad_args("polyconnect style is direct, relief or none"));
    // reliefWidth is a length and is converted to units, while reliefEntries is a count and must
    // not be. An entry count written as 4.0 goes out as "0".
    return Params{{"a", code}, {"b", units_or_zero(args, "reliefWidth")}, {"c", integer_text(args, "reliefEntries")}};
  }
  // Reached by an empty kind as well, since add_rule does not test the kind itself when adding.
  return std::unexpected(
      bad_args("kind \"" + kind + "\" is not clearance, width, length, matched, diffpair, via or polyconnect"));
}

// The timeout is passed apart from the command because manual_rules gives its commands a longer
// wait of their own choosing.
json send(zeziru::Port& io, const agent::Command& command, Params params, std::chrono::seconds timeout) {
  return pcb::call_agent(io, AgentCommand{command, std::move(params), std::nullopt, timeout});
}

}  // namespace

// Removal is settled first and needs only kind and name. Adding goes on to check the scopes and
// then the values, and nothing reaches the agent until both have passed.
json add_rule(const json& args, zeziru::Port& io) {
  const std::string kind = text_or_empty(args, "kind");
  // Cleaned before the tests for emptiness, so a name left with nothing after cleaning is refused.
  const std::string name = clean_edit_field(text_or_empty(args, "name"));
  const std::string scope1 = text_or_empty(args, "scope1");
  // Stands before the scope checks because a removal carries no scope.
  if (support::true_member(args, "remove")) {
    if (name.empty() || std::ranges::find(kRuleKinds, kind) == kRuleKinds.end()) {
      return bad_args("remove needs kind and name");
    }
    json reply = send(io, agent::cmd::add_rule, {{"kind", kind}, {"name", name}, {"remove", "1"}}, agent::cmd::add_rule.timeout);
    const json* data = agent_data(reply);
    // Without agent data the command did not succeed, and the agent's reply goes to the caller
    // unchanged.
    if (data == nullptr) return reply;
    return {{"success", true}, {"name", support::member_or_null(*data, "name")},
            {"removed", support::member_or_null(*data, "removed")}};
  }
  if (name.empty() || scope1.empty()) {
    return bad_args("name and scope1 are required",
                    "e.g. {kind:\"clearance\", name:\"SW 0.3\", scope1:\"InNet('SW')\", scope2:\"All\", gap:0.3}");
  }
  if (scope1.find('\n') != std::string::npos) return bad_args("a scope is one line");
  std::string scope2 = text_or_empty(args, "scope2");
  if (scope2.find('\n') != std::string::npos) return bad_args("a scope is one line");
  // Filled in only after the line check; an absent scope2 makes the rule apply between scope1 and
  // everything.
  if (scope2.empty()) scope2 = "All";
  Params params = {{"kind", kind}, {"name", name}, {"scope1", scope1}, {"scope2", scope2},
                   {"comment", text_or_empty(args, "comment")}};
  auto values = rule_values(kind, args);
  if (!values) return std::move(values.error());
  // The value slots follow the common fields in one flat list, so a slot letter must not equal one
  // of the names above.
  params.insert(params.end(), values->begin(), values->end());
  json reply = send(io, agent::cmd::add_rule, std::move(params), agent::cmd::add_rule.timeout);
  const json* data = agent_data(reply);
  if (data == nullptr) return reply;
  return {{"success", true},
          {"name", support::member_or_null(*data, "name")},
          {"priority", support::member_or_null(*data, "priority")},
          {"descriptor", support::member_or_null(*data, "descriptor")},
          {"_hint", kAddedHint}};
}

namespace {

// Applies to each command by itself. manual_rules sends one per kind and then a read, so the waits
// of one call can add up to several times this.
constexpr std::chrono::seconds kRuleTimeout{60};

constexpr std::string_view kNoValuesHint =
    "Pass any of clearance, trackWidth{min,preferred,max}, via{diameter{...}, drill{...}}, hole{min,max}, annularRing, "
    "holeToHole, edgeClearance (mm), polygonConnect (direct|relief|none or {style, reliefWidth, reliefEntries}).";
constexpr std::string_view kScopeHint =
    "scope: \"all\" (every rule of each kind, the default) or \"board\" (only the board-wide rule, scope All; "
    "net-class and net rules keep their own)";
constexpr std::string_view kSkippedNote =
    "this board has only scoped rules of this kind (net class, net or query) and no board-wide one: nothing was "
    "written, since a new rule would outrank them";
constexpr std::string_view kHintAll =
    "Every rule of each kind now carries these values (scopes kept). failed[] names any kind this Zeziru build "
    "refused; the rest landed.";
constexpr std::string_view kHintAllRaise =
    "Minimums were raised where they were below these values and never lowered (rulesKept: already as tight or "
    "tighter); every rule of each kind was considered.";
constexpr std::string_view kHintBoard =
    "Each kind's board-wide rule (scope All) carries these values; net-class, net and query rules kept their own "
    "(scopedLeft). skipped[] names kinds with no board-wide rule.";
constexpr std::string_view kHintBoardRaise =
    "Each kind's board-wide rule was raised where it was below these values, never lowered (rulesKept: already as "
    "tight or tighter); scoped rules kept their own (scopedLeft). skipped[] names kinds with no board-wide rule.";

// The kind is a view, so it must refer to text that outlives the list; rule_list uses string
// literals throughout.
struct RuleWrite {
  std::string_view kind;
  Params values;
};

// Gives a reference to the member or to a null value, so nested lookups can be chained without
// copies: an absent "diameter" yields no numbers and the defaults apply.
constexpr auto& sub = support::member_or_null_ref;

// The rule list of the manual form in its fixed order, or the refusal of a
// polygon connect style that is not one.
std::expected<std::vector<RuleWrite>, json> rule_list(const json& args) {
  // The order of the pushes is the order in which manual_rules sends them, which decides what has
  // already landed when a script error stops the run.
  std::vector<RuleWrite> list;
  if (const auto v = number(args, "clearance")) list.push_back({"clearance", {{"a", units(*v)}}});
  const json& width = sub(args, "trackWidth");
  // The minimum is the switch: preferred or max without min writes no width rule at all.
  if (const auto min = number(width, "min")) {
    // The preferred width is at least 0.25 mm: min 0.1 gives 0.25 and min 0.4 gives 0.4. A missing
    // max is 5.0.
    list.push_back({"width",
                    {{"a", units(*min)},
                     {"b", units(number(width, "preferred").value_or(std::max(*min, 0.25)))},
                     {"c", units(number(width, "max").value_or(5.0))}}});
  }
  // Here the mere presence of the key is enough. An empty via object still writes a rule, with
  // diameters 0.45, 0.6 and 1.0 and drills 0.2, 0.3 and 0.6.
  if (member(args, "via") != nullptr) {
    const json& via = sub(args, "via");
    const json& diameter = sub(via, "diameter");
    const json& drill = sub(via, "drill");
    const double dmin = number(diameter, "min").value_or(0.45);
    const double hmin = number(drill, "min").value_or(0.2);
    // The preferred values follow a raised minimum: a diameter minimum of 0.7 makes the preferred
    // one 0.7 as well, where 0.45 leaves it at 0.6.
    list.push_back({"via",
                    {{"a", units(dmin)},
                     {"b", units(number(diameter, "preferred").value_or(std::max(dmin, 0.6)))},
                     {"c", units(number(diameter, "max").value_or(1.0))},
                     {"d", units(hmin)},
                     {"e", units(number(drill, "preferred").value_or(std::max(hmin, 0.3)))},
                     {"f", units(number(drill, "max").value_or(0.6))}}});
  }
  const json& hole = sub(args, "hole");
  // Again min decides whether the rule is written; max alone is ignored. There is no preferred
  // value, so slot "b" stays out.
  if (const auto min = number(hole, "min")) {
    list.push_back({"hole", {{"a", units(*min)}, {"c", units(number(hole, "max").value_or(6.3))}}});
  }
  if (const auto v = number(args, "annularRing")) list.push_back({"ring", {{"a", units(*v)}}});
  if (const auto v = number(args, "holeToHole")) list.push_back({"holetohole", {{"a", units(*v)}}});
  if (const auto v = number(args, "edgeClearance")) list.push_back({"edge", {{"a", units(*v)}}});
  if (const json* connect = member(args, "polygonConnect")) {
    // Stays empty when the argument is neither an object nor a string, or when the object has no
    // style text; connect_style then judges the empty text.
    std::string style;
    if (connect->is_object()) style = text_or_empty(*connect, "style");
    else if (connect->is_string()) style = connect->get<std::string>();
    const auto code = connect_style(style);
    if (!code) {
      return std::unexpected(bad_args(
          "polygonConnect style \"" + style + "\" is not direct, relief or none",
          "polygonConnect: \"direct\" or {style:\"relief\", reliefWidth: mm, reliefEntries: 2|4}"));
    }
    // connect_style answers in letters while the command takes digits: "D" becomes "1", "N"
    // becomes "2" and what remains is relief, "0".
    const std::string_view sent = *code == "D" ? "1" : *code == "N" ? "2" : "0";
    // Width and entries can come from the object form only. The plain text form sends "0" for
    // both.
    list.push_back({"polyconnect",
                    {{"a", std::string(sent)},
                     {"b", connect->is_object() ? units_or_zero(*connect, "reliefWidth") : "0"},
                     {"c", connect->is_object() ? integer_text(*connect, "reliefEntries") : "0"}}});
  }
  return list;
}

// Board mode for "board", "all-only" and "board-wide"; all mode for the
// empty text, "all" and "every" and for a scope that is not a text.
std::expected<bool, json> board_mode(const json& args) {
  const json* scope = member(args, "scope");
  if (scope == nullptr || !scope->is_string()) return false;
  // Trimmed and lowered before comparing, so " Board " selects board mode. Any other word is
  // refused instead of falling back to all, which would touch more rules than asked.
  const std::string s = eda_checks::text::ascii_lower(support::trim_unicode(scope->get_ref<const std::string&>()));
  if (s.empty() || s == "all" || s == "every") return false;
  if (s == "board" || s == "all-only" || s == "board-wide") return true;
  return std::unexpected(bad_args("scope \"" + s + "\" is not all or board", kScopeHint));
}

// The result is an integer in every case, so manual_rules can call get<std::int64_t> on it without
// a type error.
json int_or_zero(const json& data, std::string_view key) {
  const json* v = member(data, key);
  return v != nullptr && v->is_number_integer() ? *v : json(0);
}

// Stricter than int_or_zero: a missing count is not taken for zero, so a reply that leaves it out
// is never read as "nothing written".
bool is_integer_zero(const json& data, std::string_view key) {
  const json* v = member(data, key);
  return v != nullptr && v->is_number_integer() && v->get<std::int64_t>() == 0;
}

// Sends one command per kind and sorts the outcomes into landed, failed and skipped. Bad styles,
// an empty list and bad scopes are refused before the first send. After that nothing is rolled
// back: kinds that landed stay written when a later one fails.
json manual_rules(const json& args, zeziru::Port& io) {
  auto list = rule_list(args);
  if (!list) return std::move(list.error());
  if (list->empty()) return bad_args("no rule values given", kNoValuesHint);
  const auto board = board_mode(args);
  if (!board) return std::move(board.error());
  const bool raise = support::true_member(args, "raiseOnly");
  json landed = json::array(), failed = json::array(), skipped = json::array();
  json error_shot;
  for (const RuleWrite& rule : *list) {
    Params params = {{"kind", std::string(rule.kind)}};
    params.insert(params.end(), rule.values.begin(), rule.values.end());
    // Both extras are sent only when asked for; in all mode the command carries no scope
    // parameter.
    if (*board) params.emplace_back("scope", "board");
    if (raise) params.emplace_back("raise", "1");
    const json reply = send(io, agent::cmd::set_rule, std::move(params), kRuleTimeout);
    if (const json* data = agent_data(reply)) {
      const json scoped_left = int_or_zero(*data, "scopedLeft");
      // A kind is skipped only when the agent reports that it neither wrote nor kept a rule yet
      // left scoped ones. Counts of 0, 0 and 3 are a skip; with one rule kept the kind is listed
      // as landed.
      if (*board && is_integer_zero(*data, "rulesWritten") && is_integer_zero(*data, "rulesKept") && scoped_left.get<std::int64_t>() > 0) {
        skipped.push_back({{"kind", rule.kind}, {"reason", "no_board_wide_rule"}, {"scopedRules", scoped_left},
                           {"note", kSkippedNote}});
      } else {
        landed.push_back({{"kind", rule.kind},
                          {"rulesWritten", support::member_or_null(*data, "rulesWritten")},
                          {"rulesKept", support::member_or_null(*data, "rulesKept")},
                          {"scopedLeft", scoped_left},
                          {"created", support::member_or_null(*data, "created")}});
      }
      continue;
    }
    // Only the first screenshot is kept, so later failures do not replace the one that shows where
    // trouble began.
    if (const json* shot = member(reply, "errorShot"); shot != nullptr && error_shot.is_null()) error_shot = *shot;
    json error = support::member_or_null(reply, "error");
    // The error text may sit at the top of the reply or inside its data; the top one wins.
    if (error.is_null()) error = support::member_or_null(support::member_or_null(reply, "data"), "error");
    const json code = support::member_or_null(reply, "errorCode");
    failed.push_back({{"kind", rule.kind}, {"errorCode", code}, {"error", std::move(error)}});
    // Other failures let the next kind try, but a script error ends the run. The kinds after it
    // were never sent and appear in none of the three lists.
    if (code.is_string() && code.get_ref<const std::string&>() == "agent_script_error") break;
  }
  // Read back even after failures, so that the reply shows the rules as they now stand. If this
  // read brings nothing, "rules" is null and the success flag is unaffected.
  const json read = send(io, agent::cmd::read_rules, {}, kRuleTimeout);
  // Must be taken before failed is moved into the reply below. Skipped kinds do not count as
  // failures.
  const bool ok = failed.empty();
  json reply = {{"success", ok},
                {"errorCode", ok ? json() : json("partial_rules")},
                {"landed", std::move(landed)},
                {"failed", std::move(failed)},
                {"scope", *board ? "board" : "all"},
                {"raiseOnly", raise},
                {"rules", support::member_or_null(support::member_or_null(read, "data"), "rules")},
                {"errorShot", std::move(error_shot)},
                {"_hint", *board ? (raise ? kHintBoardRaise : kHintBoard) : (raise ? kHintAllRaise : kHintAll)}};
  // Present in board mode only; in all mode nothing is ever added to it.
  if (*board) reply["skipped"] = std::move(skipped);
  return reply;
}

double limit(const json& limits, std::string_view key) { return number(limits, key).value_or(0.0); }

using eda_checks::round3;

}  // namespace

// Without a fab name the arguments go straight to manual_rules. With one, a preset is built in the
// same manual form, the caller's own values are laid over it, and it takes the same route.
json set_design_rules(const json& args, zeziru::Port& io) {
  const json* fab_arg = member(args, "fab");
  if (fab_arg == nullptr || !fab_arg->is_string()) return manual_rules(args, io);
  const std::string& fab_name = fab_arg->get_ref<const std::string&>();
  // Lowered for the comparison only; the refusal quotes the name as the caller wrote it.
  const std::string lower = eda_checks::text::ascii_lower(fab_name);
  if (lower != "jlcpcb" && lower != "jlc") {
    return support::error_reply(
        "unknown_fab", "no built-in rules for " + fab_name + ": jlcpcb is built in; pass any other fab's numbers directly", "");
  }
  const json stack = send(io, agent::cmd::layer_stack, {}, agent::cmd::layer_stack.timeout);
  // When the stack reply has no data this is null, and the lookups below fall back to two layers
  // and 35 µm of copper.
  const json& data = sub(stack, "data");
  const json* copper_layers = member(data, "copperLayers");
  const std::int64_t layers =
      copper_layers != nullptr && copper_layers->is_number_integer() ? copper_layers->get<std::int64_t>() : 2;
  double oz = 0.0;
  // A weight given by the caller wins over the one read from the board.
  if (const auto given = number(args, "copperOz")) {
    oz = *given;
  } else {
    const json* stack_layers = member(data, "layers");
    const json* top = stack_layers != nullptr && stack_layers->is_array() && !stack_layers->empty() ? &(*stack_layers)[0] : nullptr;
    // Takes the first layer listed, at 35 µm to the ounce: 70 gives 2.0 and 17.5 gives 0.5.
    oz = (top != nullptr ? number(*top, "copperUm").value_or(35.0) : 35.0) / 35.0;
  }
  const json limits = fab::jlcpcb_limits(layers, oz).first;
  const bool costlier = support::true_member(args, "costlier");
  // These are minimums. The preferred via stays at 0.6 with a 0.3 drill in both cases, and the
  // maximums are left to the defaults in rule_list.
  const double via_diameter = costlier ? 0.25 : 0.5, via_drill = costlier ? 0.15 : 0.3;
  // The keys must be those rule_list reads, since the preset is handed to it as if a caller had
  // typed it.
  json preset = {
      {"clearance", limit(limits, "minClearance")},
      {"trackWidth", {{"min", limit(limits, "minTrack")}}},
      {"via",
       {{"diameter", {{"min", via_diameter}, {"preferred", std::max(via_diameter, 0.6)}}},
        {"drill", {{"min", via_drill}, {"preferred", std::max(via_drill, 0.3)}}}}},
      {"hole", {{"min", limit(limits, "minPadHole")}, {"max", limit(limits, "maxDrill")}}},
      {"annularRing", limit(limits, "minPadAnnularRing")},
      {"holeToHole", limit(limits, "minHoleToHoleVia")},
      {"edgeClearance", limit(limits, "minEdgeClearance")},
  };
  // Replaces whole top-level keys and does not merge inside them: a via holding only a drill drops
  // the preset diameter, whose minimum then comes from rule_list as 0.45. The scope and raiseOnly
  // arguments reach manual_rules this way too. The three names left out only choose the preset.
  for (const auto& [key, value] : args.items()) {
    if (key != "fab" && key != "costlier" && key != "copperOz") preset[key] = value;
  }
  // Must run before the preset is moved into "written" below.
  json reply = manual_rules(preset, io);
  // Added to whatever manual_rules returned, a refusal included, so the caller can see which
  // preset values were tried.
  reply["fab"] = {{"name", "JLCPCB"},
                  {"layers", layers},
                  {"copperOz", round3(oz)},
                  {"source", fab::kJlcpcbSource},
                  {"read", fab::kJlcpcbRead},
                  {"written", std::move(preset)},
                  {"notes",
                   {"via 0.5/0.3 mm is the bridge's choice of JLCPCB's surcharge-free via (costlier:true writes 0.25/0.15)",
                    "hole to hole is the via value (0.2); JLCPCB wants 0.45 between pad holes",
                    "edge clearance 0.2 suits routed edges; V-cut needs 0.4 (zeziru_panelize checks it)"}}};
  return reply;
}

}  // namespace pcb
