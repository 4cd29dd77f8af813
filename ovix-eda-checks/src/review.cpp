/*
 * Runs a set of named board, schematic and design-rule checks over JSON input and returns one JSON
 * report. review_board reads the board, the optional sheet parts and rules and the arguments,
 * joins pads to components by ref, then passes each check to run_check, which runs it, records why
 * it was skipped, or drops it when the caller did not ask for it. The check functions return
 * findings built by make_finding and share no state; the results gather in one RunState. The
 * findings are sorted and counted only after the last check, just before they are moved into the
 * report.
 */
#include "eda_checks/review.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eda_base/geom/segment.hpp"
#include "eda_checks/input.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_base/text.hpp"

namespace eda_checks::review {
namespace {

using input::get_str;
using input::member;
using nlohmann::json;

// The canonical spellings of the kinds that matter most: lower case, words split by blanks.
// rule_kind returns exactly these texts, and is_critical and check_missing_critical_rules compare
// them whole, so a changed spelling here must also be changed in the literals rule_kind returns.
constexpr std::array<std::string_view, 4> kCriticalKinds = {"clearance", "width", "hole size", "short circuit"};

// Entries must be lower case, because is_placeholder lowers the text before it compares.
constexpr std::array<std::string_view, 12> kPlaceholderWords = {
    "comment", "value", "*", "?", "n/a", "na", "tbd", "xxx", "component", "designator", "part", "unknown"};

// A vendor counts as present when one of its words occurs in a part's parameter text. The words
// must be lower case, since that text is lowered before the search; name is the spelling shown in
// findings.
struct Vendor {
  std::string_view name;
  std::array<std::string_view, 3> words;  // empty words are unused
};
constexpr std::array<Vendor, 3> kVendors = {{
    {"Mouser", {"mouser", "", ""}},
    {"DigiKey", {"digikey", "digi-key", "digi key"}},
    {"LCSC", {"lcsc", "jlcpcb", ""}},
}};

// Reasons that run_check stores in skipped under the check's name. review_board passes one only
// when the input a check needs is absent, and an empty optional otherwise.
constexpr std::string_view kNoGrid = "no placement grid: pass gridMm (a 5 mil grid is 0.127)";
constexpr std::string_view kNoOutline = "the board has no outline";
constexpr std::string_view kNoSheetParts = "no sheet parts: pass sheetParts";
constexpr std::string_view kNoRules = "no rules: pass read_rules as rules";
constexpr std::string_view kHint =
    "Findings are errors first. skipped names the checks a missing companion stopped (pass sheetParts and rules for "
    "all of them); notImplemented names what this review does not judge, so silence there is not a clean board.";

std::string lower(std::string_view s) { return text::ascii_lower(s); }

// The text with every "_" and "-" replaced by a blank.
std::string spaced(std::string s, bool underscores = true) {
  for (char& c : s) {
    // With underscores false only "-" becomes a blank; rule_kind reads descriptors that way.
    if (c == '-' || (underscores && c == '_')) c = ' ';
  }
  return s;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// Expects text that is already trimmed and matches it whole, ignoring ASCII case: "N/A" is a
// placeholder, "part 7" is not. Empty text is not one, so a blank value gives no finding.
bool is_placeholder(std::string_view trimmed) {
  if (trimmed.empty()) return false;
  const std::string l = lower(trimmed);
  return std::find(kPlaceholderWords.begin(), kPlaceholderWords.end(), l) != kPlaceholderWords.end();
}

std::string quoted(std::string_view s) {
  std::string out;
  jsonio::append_string(out, s);
  return out;
}

std::string num(double v) { return text::plain_number(v); }

// The requested check names, or none when every check runs.
struct RunState {
  // The transparent comparator lets run_check look up a string_view without building a string.
  std::optional<std::set<std::string, std::less<>>> requested;
  json checks = json::array();
  json skipped = json::object();
  std::vector<json> findings;
};

// Adds one check's outcome to state. skip holds the reason the check cannot run, or nothing. body
// is called only when the check really runs, so a check may rely on the condition its skip reason
// guards, such as a grid above zero or an outline of three points or more.
template <typename Body>
void run_check(RunState& state, std::string_view name, std::optional<std::string_view> skip, Body&& body) {
  // Tested before skip, so a check the caller did not ask for shows up in neither checks nor
  // skipped.
  if (state.requested && !state.requested->contains(name)) return;
  if (skip) {
    state.skipped[std::string(name)] = *skip;
    return;
  }
  state.checks.push_back(name);
  for (json& f : body()) state.findings.push_back(std::move(f));
}

struct Pad {
  double x = 0.0;
  double y = 0.0;
};

// One component that has pads, with the centres of the pads whose ref is the
// same text.
struct Placed {
  // Points into the board's component array, so the input JSON must outlive each Placed and stay
  // unchanged.
  const json* component = nullptr;
  std::string ref;
  double x = 0.0;
  double y = 0.0;
  // Can be empty: a ref that is not a string still matches by key, but its pads' centres are not
  // stored.
  std::vector<Pad> pads;
};

// The key pads and components are matched by: equal keys for equal JSON values.
std::string ref_key(const json& ref) {
  // The prefix keeps types apart: the string "1" gives "s1" and the number 1 gives "j1", so they
  // do not match.
  return ref.is_string() ? "s" + ref.get<std::string>() : "j" + jsonio::dump(ref);
}

std::vector<json> check_placeholder_values(std::span<const Placed> placed) {
  std::vector<json> out;
  for (const Placed& p : placed) {
    const json* value = member(*p.component, "value");
    // comment is read only when there is no value member. A value that is not a string does not
    // fall back to comment; it gives empty text and so no finding.
    const json* shown = value ? value : member(*p.component, "comment");
    // A view of the member's own text: with "" as the other branch, the
    // conditional would make a temporary copy that the view outlives.
    const std::string_view t =
        text::trim(shown && shown->is_string() ? std::string_view(shown->get_ref<const std::string&>()) : std::string_view());
    if (!is_placeholder(t)) continue;
    out.push_back(make_finding("placeholder_values", "error",
                               p.ref + " has the placeholder value " + quoted(t) + ": it will reach the BOM as is.",
                               "designator", p.ref));
  }
  return out;
}

// Counts pads per net name, leaving out pads without a net and nets marked as not connected. The
// map's keys are views into the pads' JSON, and its order makes the findings come out sorted by
// net name.
std::vector<json> check_single_pin_nets(std::span<const json> pads) {
  std::map<std::string_view, int> count;
  for (const json& pad : pads) {
    const std::string_view net = get_str(pad, "net");
    if (!net.empty() && !input::is_no_connect_net(net)) ++count[net];
  }
  std::vector<json> out;
  for (const auto& [net, n] : count) {
    if (n != 1) continue;
    out.push_back(make_finding("single_pin_nets", "warning",
                               "Net " + quoted(net) + " has a single pad: it connects to nothing.", "net", net));
  }
  return out;
}

// Round half away from zero, as std::round does.
bool off_grid(double v, double g) {
  // q is the position in grid steps. The distance to the nearest whole step is multiplied by g to
  // get back to mm, so the tolerance is 0.001 mm on any grid. With g = 0.127, v = 1.2705 is 0.0005
  // mm from step 10 and passes, while v = 1.3 is 0.03 mm away and is off grid. g must not be zero.
  const double q = v / g;
  return std::fabs(q - std::round(q)) * g > 0.001;
}

std::vector<json> check_off_grid_components(std::span<const Placed> placed, double grid) {
  std::vector<json> out;
  for (const Placed& p : placed) {
    // One axis off the grid is enough for a finding.
    if (!off_grid(p.x, grid) && !off_grid(p.y, grid)) continue;
    out.push_back(
        make_finding("off_grid_components", "info",
                     p.ref + " sits at (" + num(p.x) + ", " + num(p.y) + ") mm, off the " + num(grid) + " mm grid.",
                     "designator", p.ref));
  }
  return out;
}

// Adds one finding per name that occurs at least twice, whatever the count: three entries "R5"
// give one finding that says 3 times. Empty designators are not counted. The map holds views into
// designators, which must stay alive during the call.
void duplicate_designator_findings(std::span<const std::string> designators, std::string_view where,
                                   std::vector<json>& out) {
  std::map<std::string_view, int> count;
  for (const std::string& d : designators) {
    if (!d.empty()) ++count[d];
  }
  for (const auto& [d, n] : count) {
    if (n < 2) continue;
    out.push_back(make_finding(
        "duplicate_designators", "error",
        "Designator " + std::string(d) + " occurs " + std::to_string(n) + " times on the " + std::string(where) + ".",
        "designator", d));
  }
}

// The sheets' designators: one per distinct (designator, uniqueId + partId)
// pair, without those of multi-part symbols.
std::vector<std::string> sheet_designators(std::span<const json> parts) {
  std::set<std::pair<std::string, std::string>> seen;
  std::set<std::string, std::less<>> multipart;
  std::vector<std::string> out;
  for (const json& part : parts) {
    std::string designator(get_str(part, "designator"));
    std::string key = std::string(get_str(part, "uniqueId")) + jsonio::dump(input::member_or_null(part, "partId"));
    // An entry repeated with the same designator, uniqueId and partId is kept once, so it is no
    // duplicate. Two "R5" entries with different uniqueIds are both kept and are later counted as
    // 2.
    if (seen.emplace(designator, std::move(key)).second) out.push_back(designator);
    if (const json* count = member(part, "partCount"); count && count->is_number_integer()) {
      // The unsigned case is read as unsigned because a value above the int64 range would turn
      // negative in a signed read and fail the test.
      const bool above_one =
          count->is_number_unsigned() ? count->get<std::uint64_t>() > 1 : count->get<std::int64_t>() > 1;
      if (above_one) multipart.insert(std::move(designator));
    }
  }
  // Done after the loop, since the entry whose partCount is above 1 may come after others with the
  // same designator. All of that designator's entries go, because the parts of one symbol share it
  // by design.
  std::erase_if(out, [&](const std::string& d) { return multipart.contains(d); });
  return out;
}

// Board and sheets are counted apart, so a part that is on both is not a duplicate. A null
// sheet_parts leaves out the sheet half; the board half still runs.
std::vector<json> check_duplicate_designators(std::span<const json> components, const std::vector<json>* sheet_parts) {
  std::vector<std::string> board;
  board.reserve(components.size());
  for (const json& c : components) board.emplace_back(get_str(c, "ref"));
  std::vector<json> out;
  duplicate_designator_findings(board, "board", out);
  if (sheet_parts) duplicate_designator_findings(sheet_designators(*sheet_parts), "sheets", out);
  return out;
}

// Tests pad centres, not copper or the component's origin, and gives one finding per component,
// such as "2 of 8 pad(s)". A component without stored pads gives none.
std::vector<json> check_outside(std::span<const Placed> placed, std::span<const input::Point> outline) {
  std::vector<json> out;
  for (const Placed& p : placed) {
    std::size_t outside = 0;
    for (const Pad& pad : p.pads) {
      if (!input::polygon_contains(outline, pad.x, pad.y)) ++outside;
    }
    if (outside == 0) continue;
    out.push_back(make_finding("components_outside_board_outline", "error",
                               p.ref + " has " + std::to_string(outside) + " of " + std::to_string(p.pads.size()) +
                                   " pad(s) outside the board outline.",
                               "designator", p.ref));
  }
  return out;
}

double distance_to_outline(std::span<const input::Point> outline, const Pad& pad) {
  double best = std::numeric_limits<double>::max();
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const input::Point& a = outline[i];
    // The modulo closes the polygon: with four points, i = 3 pairs the last point with point 0.
    // Without it the closing edge would be left out of the distance.
    const input::Point& b = outline[(i + 1) % outline.size()];
    best = std::min(best, geom::distance(geom::Segment{a, b}, input::Point{pad.x, pad.y}));
  }
  return best;
}

// Reports components whose pads are all inside but whose nearest pad centre is closer than edge.
// The limit itself is allowed: with edge 0.5, a distance of 0.3 is reported and 0.5 is not.
std::vector<json> check_near_edge(std::span<const Placed> placed, std::span<const input::Point> outline, double edge) {
  std::vector<json> out;
  for (const Placed& p : placed) {
    double nearest = std::numeric_limits<double>::max();
    bool inside = true;
    for (const Pad& pad : p.pads) {
      if (!input::polygon_contains(outline, pad.x, pad.y)) {
        // A component with a pad outside is already an error of check_outside, so it is dropped
        // here and gets just one of the two findings. The distance would mislead too, as it has no
        // sign for inside or outside.
        inside = false;
        break;
      }
      nearest = std::min(nearest, distance_to_outline(outline, pad));
    }
    // Without pads, nearest keeps its huge start value, so the component gives no finding.
    if (!inside || !(nearest < edge)) continue;
    out.push_back(make_finding("components_near_board_edge", "warning",
                               p.ref + " has a pad centre " + text::fixed_number(nearest, 3) +
                                   " mm from the board edge (under " + num(edge) + " mm).",
                               "designator", p.ref));
  }
  return out;
}

// (trimmed lower-cased name, trimmed value) of each named parameter.
std::vector<std::pair<std::string, std::string>> part_params(const json& part) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const json& p : input::array_items(part, "params")) {
    const json* name = member(p, "name");
    if (!name || !name->is_string()) continue;
    const std::string_view n = text::trim(name->get_ref<const std::string&>());
    if (n.empty()) continue;
    out.emplace_back(lower(n), std::string(text::trim(get_str(p, "value"))));
  }
  return out;
}

// Joins a part's parameter names and values into one lower-case text and searches it for each
// vendor's words. A word may sit in a name or in a value: the parameter "Supplier" = "Mouser"
// becomes "supplier mouser" and counts for Mouser.
std::vector<json> check_vendor_part_numbers(std::span<const json> parts) {
  std::vector<json> out;
  for (const json& part : parts) {
    const std::string designator(get_str(part, "designator"));
    if (!is_part_designator(designator)) continue;
    std::string params;
    for (const auto& [name, value] : part_params(part)) {
      if (!params.empty()) params += ' ';
      params += name + ' ' + value;
    }
    params = text::to_lower(params);
    json missing = json::array();
    std::string names;
    for (const Vendor& v : kVendors) {
      // Every string contains the empty word, so without the empty() test a vendor with an unused
      // slot would always count as found.
      const bool found = std::any_of(v.words.begin(), v.words.end(),
                                     [&](std::string_view w) { return !w.empty() && contains(params, w); });
      if (found) continue;
      missing.push_back(v.name);
      names += (names.empty() ? "" : " / ") + std::string(v.name);
    }
    if (missing.empty()) continue;
    json f = make_finding(
        "vendor_part_numbers", "warning",
        designator + " has no " + names + " part number (house rule: Mouser preferred, all three required).",
        "designator", designator);
    // Gives the same vendors as the message, but as an array, so a caller need not parse the text.
    f["missing"] = std::move(missing);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<json> check_missing_datasheets(std::span<const json> parts) {
  std::vector<json> out;
  for (const json& part : parts) {
    const std::string designator(get_str(part, "designator"));
    if (!is_part_designator(designator)) continue;
    const auto params = part_params(part);
    // The names were lowered by part_params, so the words here must be lower case. "datasheet" may
    // be anywhere in the name, as in "Datasheet Link", while "helpurl" must be the whole name.
    const bool has = std::any_of(params.begin(), params.end(),
                                 [](const auto& p) { return contains(p.first, "datasheet") || p.first == "helpurl"; });
    if (has) continue;
    out.push_back(make_finding("missing_datasheets", "info", designator + " has no Datasheet parameter.", "designator",
                               designator));
  }
  return out;
}

std::vector<json> check_schematic_placeholders(std::span<const json> parts) {
  std::vector<json> out;
  for (const json& part : parts) {
    const std::string_view comment = text::trim(get_str(part, "comment"));
    if (!is_placeholder(comment)) continue;
    const std::string designator(get_str(part, "designator"));
    out.push_back(make_finding("schematic_placeholder_values", "error",
                               designator + " on the sheet has the placeholder Comment " + quoted(comment) + ".",
                               "designator", designator));
  }
  return out;
}

bool is_critical(std::string_view kind) {
  return std::find(kCriticalKinds.begin(), kCriticalKinds.end(), kind) != kCriticalKinds.end();
}

bool disabled(const json& rule) { return !input::rule_enabled(rule); }

// A disabled rule of a critical kind is an error, any other a warning. This depends on rule_kind
// returning the canonical spelling, because is_critical compares whole texts.
std::vector<json> check_disabled_rules(std::span<const json> rules) {
  std::vector<json> out;
  for (const json& rule : rules) {
    if (!disabled(rule)) continue;
    const std::string kind = rule_kind(rule);
    const std::string_view name = get_str(rule, "name");
    out.push_back(make_finding(
        "disabled_design_rules", is_critical(kind) ? "error" : "warning",
        "Design rule " + quoted(name) + " (" + kind + ") is disabled: DRC passes without ever applying it.", "rule",
        name));
  }
  return out;
}

// Reports each critical kind that has neither an enabled rule nor an entry in always, the kinds
// the caller says are checked anyway. A disabled rule does not count, so one board can get both
// this finding and the one from check_disabled_rules.
std::vector<json> check_missing_critical_rules(std::span<const json> rules, std::span<const std::string> always) {
  std::set<std::string, std::less<>> present;
  for (const json& rule : rules) {
    if (!disabled(rule)) present.insert(rule_kind(rule));
  }
  // Brings the caller's spelling to the canonical form: "Hole_Size" becomes "hole size". Other
  // names stay in the set without effect.
  for (const std::string& name : always) present.insert(spaced(text::to_lower(name)));
  std::vector<json> out;
  for (const std::string_view kind : kCriticalKinds) {
    if (present.contains(kind)) continue;
    out.push_back(make_finding("missing_critical_rules", "error",
                               "No enabled " + std::string(kind) + " rule on this board.", "rule", kind));
  }
  return out;
}

std::vector<json> check_duplicate_rule_priority(std::span<const json> rules) {
  // The key is the kind plus the priority as JSON text, so equal priorities clash only within one
  // kind. Clearance rules with priorities 1, 1 and 2 give one finding, for the first two. Disabled
  // rules and rules without a priority do not take part.
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> groups;
  for (const json& rule : rules) {
    const json* priority = member(rule, "priority");
    if (disabled(rule) || !priority || priority->is_null()) continue;
    groups[{rule_kind(rule), jsonio::dump(*priority)}].emplace_back(get_str(rule, "name"));
  }
  std::vector<json> out;
  for (auto& [key, names] : groups) {
    if (names.size() < 2) continue;
    // Sorted so that the message and the rule member do not depend on the order of the rules in
    // the input.
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : ", ") + n;
    out.push_back(make_finding("duplicate_rule_priority", "info",
                               std::to_string(names.size()) + " enabled " + key.first + " rules share priority " +
                                   key.second + " (" + joined + "): which one wins is not readable from the board.",
                               "rule", joined));
  }
  return out;
}

std::vector<json> check_without_footprint(std::span<const Placed> placed) {
  std::vector<json> out;
  for (const Placed& p : placed) {
    if (!text::trim(get_str(*p.component, "pattern")).empty()) continue;
    out.push_back(make_finding("components_without_footprint", "warning",
                               p.ref + " has no footprint pattern name: it cannot be matched back to a library.",
                               "designator", p.ref));
  }
  return out;
}

// Lower ranks sort first; a severity that is neither error nor warning ranks with info.
int severity_rank(const json& finding) {
  const std::string_view s = get_str(finding, "severity");
  return s == "error" ? 0 : s == "warning" ? 1 : 2;
}

// The string items of an argument array; none when it is missing or no array.
std::optional<std::vector<std::string>> string_items(const json& args, std::string_view name) {
  const json* list = member(args, name);
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (auto s = input::next_string_item(*list, pos)) out.push_back(std::move(*s));
  return out;
}

}  // namespace

// Copies its texts into the JSON, so callers may pass views of local strings. The subject member
// is left out when the subject is empty.
json make_finding(std::string_view check, std::string_view severity, std::string_view message,
                  std::string_view subject_key, std::string_view subject) {
  json f = {{"check", check}, {"severity", severity}, {"message", message}};
  if (!subject.empty()) f[std::string(subject_key)] = subject;
  return f;
}

// Maps a rule to a canonical critical kind or to a descriptive text of its own. It tries the
// sources in order and stops at the first that decides: a string kind, the start of the
// descriptor, a numeric kind, then keywords in kindName, name and descriptor. The result can be
// empty when nothing matches and the descriptor is empty.
std::string rule_kind(const json& rule) {
  const json* kind = member(rule, "kind");
  if (kind && kind->is_string()) {
    const std::string l = lower(kind->get_ref<const std::string&>());
    // The search uses the spaced form, so "Hole_Size" matches "hole size"; a kind that is not
    // critical is returned lowered but with its underscores kept.
    const std::string s = spaced(l);
    for (const std::string_view critical : kCriticalKinds) {
      if (contains(s, critical)) return std::string(critical);
      if (critical == "hole size" && l == "hole") return std::string(critical);
      if (critical == "short circuit" && l == "short") return std::string(critical);
    }
    return l;
  }
  const std::string d = spaced(lower(get_str(rule, "descriptor")), false);
  for (const std::string_view critical : kCriticalKinds) {
    // The descriptor outranks a numeric kind: "Short-Circuit Constraint (...)" becomes "short
    // circuit constraint (...)" and gives "short circuit" whatever the number is.
    if (d.starts_with(std::string(critical) + " constraint")) return std::string(critical);
  }
  // The descriptor up to its first "(", without the details that follow. With no "(" find returns
  // npos and substr keeps the whole text.
  const auto fallback = [&] { return std::string(text::trim(std::string_view(d).substr(0, d.find('(')))); };
  // A negative number skips the switch and goes on to the keywords. The sign test also keeps it
  // from wrapping to a large unsigned value.
  if (kind && kind->is_number_integer() && (kind->is_number_unsigned() || kind->get<std::int64_t>() >= 0)) {
    switch (kind->get<std::uint64_t>()) {
      case 0:
        return "clearance";
      case 2:
        return "width";
      case 15:
        return "short circuit";
      case 42:
        return "hole size";
      default:
        return fallback();
    }
  }
  const std::string t =
      spaced(lower(std::string(get_str(rule, "kindName")) + " " + std::string(get_str(rule, "name")) + " " + d));
  const auto any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return contains(t, w); });
  };
  // The order of these tests matters. Words for other clearances, such as silk, mask or board, are
  // tested before "clearance", so that "silk_to_mask_clearance" is not taken for the copper
  // clearance rule and cannot hide that one's absence. In the same way "annular_width" is kept out
  // of "width".
  if (any({"short circuit", "shortcircuit"})) return "short circuit";
  if (any({"width", "minimum wire"}) && !any({"annular", "conductor"})) return "width";
  if (any({"drill", "hole size", "holesize"})) return "hole size";
  if (any({"silk", "mask", "paste", "edge", "board", "courtyard", "component", "hole to hole", "plane"})) {
    return fallback();
  }
  if (any({"clearance", "wire wire", "pad via", "pad pad"})) return "clearance";
  return fallback();
}

// Compares the whole run of leading letters, not just its start: "TP12" has the prefix "TP" and is
// no part, while "HS1" has "HS", which differs from "H", and is one. A designator that does not
// start with a letter has an empty prefix and counts as a part.
bool is_part_designator(std::string_view designator) {
  std::string prefix;
  for (const char c : designator) {
    const char u = text::ascii_upper(c);
    if (u < 'A' || u > 'Z') break;
    prefix += u;
  }
  for (const std::string_view other : {"TP", "FID", "MH", "H", "LOGO", "NET", "PWR", "GND"}) {
    if (prefix == other) return false;
  }
  return true;
}

// Returns the error from require_board when there is no usable board. A missing companion is no
// failure: the checks that need it are listed in skipped and the rest still run.
json review_board(const json& in) {
  const auto board = input::require_board(in);
  if (!board) return board.error();
  const json& args = input::args_of(in);

  std::optional<std::vector<json>> sheet_parts;
  if (const json* companion = input::companion(in, "sheetParts")) {
    const json* list = member(*companion, "components");
    // sheetParts may be an object with a components array or the array itself. Any other shape
    // leaves sheet_parts unset, so the sheet checks are skipped; an empty array sets it, and they
    // run without findings.
    if (!list) list = companion;
    if (list->is_array()) sheet_parts.emplace(list->begin(), list->end());
  }
  RunState state;
  // An empty checks array sets an empty set, so no check runs. Only a missing list, or one that is
  // no array, runs them all.
  if (auto names = string_items(args, "checks")) state.requested.emplace(names->begin(), names->end());
  const std::vector<std::string> always = string_items(args, "alwaysChecked").value_or(std::vector<std::string>{});
  const std::vector<json> rules = input::read_rules(in);
  const double grid = input::get_f64_or(args, "gridMm", 0.0);
  const double edge = input::get_f64_or(args, "edgeMm", 0.5);
  // Views into the input JSON, not copies; the Placed pointers made below refer to the same
  // elements.
  const std::span<const json> components = input::array_items(**board, "components");
  const std::span<const json> pads = input::array_items(**board, "pads");
  const std::vector<input::Point> outline = input::board_outline_polygon(**board);

  // Placed parts: the components some pad names by the same ref value.
  std::unordered_map<std::string, std::vector<Pad>> pads_of;
  for (const json& pad : pads) {
    const json* ref = member(pad, "ref");
    if (!ref) continue;
    auto& list = pads_of[ref_key(*ref)];
    // The map entry is made even when the ref is not a string, so such a component still counts as
    // placed and gets the checks that need no pad centres.
    if (ref->is_string()) list.push_back({input::get_f64_or(pad, "x", 0.0), input::get_f64_or(pad, "y", 0.0)});
  }
  std::vector<Placed> placed;
  for (const json& c : components) {
    const json* ref = member(c, "ref");
    if (!ref) continue;
    const auto found = pads_of.find(ref_key(*ref));
    if (found == pads_of.end()) continue;
    // The pads are copied, so two components with the same ref each get the full list.
    placed.push_back({&c, std::string(get_str(c, "ref")), input::get_f64_or(c, "x", 0.0),
                      input::get_f64_or(c, "y", 0.0), found->second});
  }

  // Fewer than three points enclose no area, so both outline checks are skipped.
  const auto no_outline = outline.size() < 3 ? std::optional(kNoOutline) : std::nullopt;
  const auto no_sheets = sheet_parts ? std::nullopt : std::optional(kNoSheetParts);
  // Without this skip, an empty rule list would make check_missing_critical_rules report critical
  // kinds as missing when the rules may simply not have been passed.
  const auto no_rules = rules.empty() ? std::optional(kNoRules) : std::nullopt;
  const std::span<const json> sheet = sheet_parts ? std::span<const json>(*sheet_parts) : std::span<const json>();

  run_check(state, "placeholder_values", std::nullopt, [&] { return check_placeholder_values(placed); });
  run_check(state, "single_pin_nets", std::nullopt, [&] { return check_single_pin_nets(pads); });
  // grid defaults to 0, so a missing gridMm ends up here as well as a zero or negative one. The
  // skip also keeps off_grid from dividing by zero.
  run_check(state, "off_grid_components", grid > 0 ? std::nullopt : std::optional(kNoGrid),
            [&] { return check_off_grid_components(placed, grid); });
  run_check(state, "duplicate_designators", std::nullopt,
            [&] { return check_duplicate_designators(components, sheet_parts ? &*sheet_parts : nullptr); });
  run_check(state, "components_outside_board_outline", no_outline, [&] { return check_outside(placed, outline); });
  run_check(state, "components_near_board_edge", no_outline, [&] { return check_near_edge(placed, outline, edge); });
  run_check(state, "vendor_part_numbers", no_sheets, [&] { return check_vendor_part_numbers(sheet); });
  run_check(state, "missing_datasheets", no_sheets, [&] { return check_missing_datasheets(sheet); });
  run_check(state, "schematic_placeholder_values", no_sheets, [&] { return check_schematic_placeholders(sheet); });
  run_check(state, "disabled_design_rules", no_rules, [&] { return check_disabled_rules(rules); });
  run_check(state, "missing_critical_rules", no_rules, [&] { return check_missing_critical_rules(rules, always); });
  run_check(state, "duplicate_rule_priority", no_rules, [&] { return check_duplicate_rule_priority(rules); });
  run_check(state, "components_without_footprint", std::nullopt, [&] { return check_without_footprint(placed); });

  // Orders by severity, then by check name. The sort is stable, so findings of one check with the
  // same severity stay in the order the check gave them.
  std::stable_sort(state.findings.begin(), state.findings.end(), [](const json& a, const json& b) {
    const int ra = severity_rank(a), rb = severity_rank(b);
    if (ra != rb) return ra < rb;
    return get_str(a, "check") < get_str(b, "check");
  });
  // Starting from zeros keeps the three keys in the report even when nothing was found.
  json counts = {{"error", 0}, {"warning", 0}, {"info", 0}};
  // Must come before the return, which moves the findings out of state.
  for (const json& f : state.findings) {
    json& slot = counts[std::string(get_str(f, "severity"))];
    slot = (slot.is_number_integer() ? slot.get<std::int64_t>() : 0) + 1;
  }
  return {{"success", true},
          {"findings", json(std::move(state.findings))},
          {"counts", std::move(counts)},
          {"checks", std::move(state.checks)},
          {"skipped", std::move(state.skipped)},
          {"notImplemented",
           {{"unused_mechanical_layers", "the board model carries no mechanical layers"},
            {"unrouted_connections", "needs the ratsnest: routing_drc or the tool's DRC"},
            {"silkscreen_over_pad", "silk_designators reports labels on pads (onPadsBefore)"},
            {"missing_decoupling", "schematic_review checks each IC supply for a capacitor to ground"}}},
          {"_hint", kHint}};
}

}  // namespace eda_checks::review
