// The resident agent's design-rule commands and its routing check on the
// current board: "set_rule" writes a fab's value into every rule of a kind
// (or only the board-wide one), "add_rule" adds or removes one named rule,
// and "routing_drc" answers the board's violations from a small clearance
// check of its own. The rules are the board file's `rules` list, lengths in mm.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "commands/board.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "geom/segment.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;
namespace geom = eda_checks::geom;

constexpr double kUnitsPerMm = 393700.78740157484;

// A letter's value in internal units as mm; none when it does not read.
std::optional<double> mm_param(const json& params, const char* key) {
  const auto v = param_int(params, key);
  if (!v) return std::nullopt;
  return std::round(static_cast<double>(*v) / kUnitsPerMm * 10000.0) / 10000.0;
}

// What a kind word writes: the rule kind number, the name a new rule gets,
// and per letter the rule member it sets. The first member is the minimum
// that a raise compares.
struct RuleKind {
  std::string_view word;
  std::int64_t kind;
  std::string_view new_name;
  std::vector<std::pair<const char*, const char*>> letters;
};

const std::vector<RuleKind>& set_rule_kinds() {
  static const std::vector<RuleKind> kinds = {
      {"clearance", 0, "Clearance", {{"a", "gapMm"}}},
      {"width", 2, "Width", {{"a", "minMm"}, {"b", "preferredMm"}, {"c", "maxMm"}}},
      {"via", 11, "RoutingVias",
       {{"a", "minSizeMm"}, {"b", "sizeMm"}, {"c", "maxSizeMm"}, {"d", "minDrillMm"}, {"e", "drillMm"}, {"f", "maxDrillMm"}}},
      {"hole", 42, "HoleSize", {{"a", "minMm"}, {"c", "maxMm"}}},
      {"ring", 41, "MinimumAnnularRing", {{"a", "minMm"}}},
      {"holetohole", 52, "HoleToHoleClearance", {{"a", "gapMm"}}},
      {"edge", 63, "BoardOutlineClearance", {{"a", "gapMm"}}},
      {"polyconnect", 20, "PolygonConnect", {}},
  };
  return kinds;
}

const std::vector<RuleKind>& add_rule_kinds() {
  static const std::vector<RuleKind> kinds = {
      {"clearance", 0, "", {{"a", "gapMm"}}},
      {"width", 2, "", {{"a", "minMm"}, {"b", "preferredMm"}, {"c", "maxMm"}}},
      {"length", 3, "", {{"a", "minMm"}, {"c", "maxMm"}}},
      {"matched", 4, "", {{"a", "toleranceMm"}}},
      {"diffpair", 51, "",
       {{"a", "minWidthMm"}, {"b", "widthMm"}, {"c", "maxWidthMm"}, {"d", "minGapMm"}, {"e", "gapMm"}, {"g", "maxGapMm"},
        {"u", "maxUncoupledMm"}}},
      {"via", 11, "",
       {{"a", "minSizeMm"}, {"b", "sizeMm"}, {"c", "maxSizeMm"}, {"d", "minDrillMm"}, {"e", "drillMm"}, {"g", "maxDrillMm"}}},
      {"polyconnect", 20, "", {}},
  };
  return kinds;
}

const RuleKind* find_kind(const std::vector<RuleKind>& kinds, std::string_view word) {
  for (const RuleKind& k : kinds) {
    if (k.word == word) return &k;
  }
  return nullptr;
}

std::int64_t rule_kind(const json& rule) { return int_of(rule, "kind").value_or(-1); }
bool board_wide(const json& rule) { return text_of(rule, "scope1", "All") == "All"; }

double number_of(const json& rule, const char* key) {
  const auto it = rule.is_object() ? rule.find(key) : rule.end();
  return it != rule.end() && it->is_number() ? it->get<double>() : 0.0;
}

constexpr std::string_view kStyles[] = {"relief", "direct", "none"};

// The letters' values as rule members; a polygon connect's style, relief
// width and spoke count.
json rule_values(const RuleKind& row, const json& params) {
  json values = json::object();
  if (row.word == "polyconnect") {
    const std::string a = text_of(params, "a", "0");
    const std::size_t style = a == "1" ? 1 : a == "2" ? 2 : 0;
    values["style"] = kStyles[style];
    values["reliefWidthMm"] = mm_param(params, "b").value_or(0.0);
    std::int64_t entries = 0;
    const std::string c = text_of(params, "c");
    std::from_chars(c.data(), c.data() + c.size(), entries);
    values["reliefEntries"] = entries;
    return values;
  }
  for (const auto& [letter, key] : row.letters) {
    if (const auto v = mm_param(params, letter)) values[key] = *v;
  }
  return values;
}

// Raises the rule's minimums to the values and moves its other values only
// where they would fall below a new minimum; false when it was already as
// tight or tighter.
bool raise_rule(json& rule, const json& values) {
  bool raised = false;
  for (const auto& [key, value] : values.items()) {
    if (!key.starts_with("min") && key != "gapMm") continue;
    if (number_of(rule, key.c_str()) >= value.get<double>()) continue;
    rule[key] = value;
    raised = true;
  }
  if (!raised) return false;
  for (const auto& [key, value] : values.items()) {
    if (key.starts_with("min") || key == "gapMm" || !value.is_number()) continue;
    if (number_of(rule, key.c_str()) < value.get<double>()) rule[key] = value;
  }
  return true;
}

bool refused_kind(const json& board, std::string_view word) {
  const auto it = board.find("refuseRuleKinds");
  if (it == board.end() || !it->is_array()) return false;
  return std::ranges::any_of(*it, [&](const json& k) { return k.is_string() && k.get<std::string>() == word; });
}

json failed(std::string error) { return {{"ok", false}, {"error", std::move(error)}}; }

json set_rule(const AgentCall& call, json& board, std::string_view, bool& edited) {
  const std::string word = text_of(call.params, "kind");
  const RuleKind* row = find_kind(set_rule_kinds(), word);
  if (row == nullptr || refused_kind(board, word)) return failed("set_rule: no rule kind '" + word + "' in this build");
  const json values = rule_values(*row, call.params);
  const bool board_only = text_of(call.params, "scope") == "board";
  const bool raise = text_of(call.params, "raise") == "1";
  json& rules = array_member(board, "rules");
  std::int64_t written = 0, kept = 0, scoped_left = 0, of_kind = 0;
  for (json& rule : rules) {
    if (!rule.is_object() || rule_kind(rule) != row->kind) continue;
    ++of_kind;
    if (board_only && !board_wide(rule)) {
      ++scoped_left;
      continue;
    }
    if (raise && row->word != "polyconnect") {
      if (raise_rule(rule, values)) ++written;
      else ++kept;
      continue;
    }
    for (const auto& [key, value] : values.items()) rule[key] = value;
    ++written;
  }
  bool created = false;
  if (of_kind == 0) {
    json rule = {{"enabled", true},  {"kind", row->kind}, {"name", row->new_name},
                 {"priority", 1},    {"scope1", row->word == "edge" ? "OnCopper" : "All"}, {"scope2", "All"}};
    for (const auto& [key, value] : values.items()) rule[key] = value;
    rules.push_back(std::move(rule));
    created = true;
    written = 1;
  }
  if (written > 0) edited = true;
  return {{"ok", true}, {"rulesWritten", written}, {"rulesKept", kept}, {"scopedLeft", scoped_left}, {"created", created}};
}

std::string kind_title(std::string_view word) {
  std::string title(word);
  if (!title.empty()) title[0] = static_cast<char>(title[0] - 'a' + 'A');
  return title;
}

json add_rule(const AgentCall& call, json& board, std::string_view, bool& edited) {
  const std::string word = text_of(call.params, "kind");
  const std::string name = text_of(call.params, "name");
  const RuleKind* row = find_kind(add_rule_kinds(), word);
  if (row == nullptr || refused_kind(board, word)) return failed("add_rule: no rule kind '" + word + "' in this build");
  if (name.empty()) return failed("add_rule: a rule needs a name");
  json& rules = array_member(board, "rules");
  const auto same = [&](const json& rule) {
    return rule.is_object() && rule_kind(rule) == row->kind && text_of(rule, "name") == name;
  };
  if (text_of(call.params, "remove") == "1") {
    const auto found = std::ranges::find_if(rules, same);
    if (found == rules.end()) return failed("no " + word + " rule named " + name);
    rules.erase(found);
    edited = true;
    return {{"ok", true}, {"name", name}, {"removed", true}};
  }
  // Rule names are unique on a board: a name already held, by a rule of any
  // kind, is refused.
  if (std::ranges::any_of(rules, [&](const json& rule) { return rule.is_object() && text_of(rule, "name") == name; })) {
    return failed("add_rule: the board already has a rule named " + name);
  }
  // The new rule comes first among its kind.
  for (json& rule : rules) {
    if (rule.is_object() && rule_kind(rule) == row->kind) rule["priority"] = int_of(rule, "priority").value_or(0) + 1;
  }
  const std::string scope1 = text_of(call.params, "scope1");
  const std::string scope2 = text_of(call.params, "scope2", "All");
  json rule = {{"enabled", true}, {"kind", row->kind},   {"name", name},      {"priority", 1},
               {"scope1", scope1}, {"scope2", scope2},    {"comment", text_of(call.params, "comment")}};
  const json values = rule_values(*row, call.params);
  for (const auto& [key, value] : values.items()) rule[key] = value;
  rules.push_back(std::move(rule));
  edited = true;
  return {{"ok", true},
          {"name", name},
          {"priority", 1},
          {"descriptor", kind_title(word) + " '" + name + "': " + scope1 + " / " + scope2}};
}

// ---- The routing check -------------------------------------------------------

// One piece of copper: a segment with a half width (a via and a round pad
// are a point), on one layer or on every layer (0).
struct Copper {
  geom::Segment core;
  double reach = 0;
  std::int64_t layer = 0;
  std::string net;
  std::string label;
};

constexpr std::int64_t kMultiLayer = 74;

const json& items_of(const json& obj, const char* key) {
  static const json empty = json::array();
  const auto it = obj.is_object() ? obj.find(key) : obj.end();
  return it != obj.end() && it->is_array() ? *it : empty;
}

double num(const json& item, std::size_t i) {
  const json& v = at(item, i);
  return v.is_number() ? v.get<double>() : 0.0;
}

std::string mm_text(double units) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::round(units / kUnitsPerMm * 1000.0) / 1000.0);
  return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}

std::string point_text(double x, double y) { return "(" + mm_text(x) + "mm," + mm_text(y) + "mm)"; }

std::string layer_text(const json& board, std::int64_t layer) {
  if (layer == 0 || layer == kMultiLayer) return "Multi-Layer";
  const auto stack = board.find("layer_stack");
  for (const json& l : items_of(stack != board.end() ? *stack : json(), "layers")) {
    if (int_of(l, "layerId") == layer) return text_of(l, "name");
  }
  return "Layer " + std::to_string(layer);
}

std::vector<Copper> copper_of(const json& board, const json& state) {
  std::vector<Copper> items;
  for (const json& t : items_of(state, "tracks")) {
    const std::int64_t layer = int_at(t, 5);
    items.push_back({{{num(t, 0), num(t, 1)}, {num(t, 2), num(t, 3)}},
                     num(t, 4) / 2,
                     layer,
                     text_at(t, 6),
                     "Track " + point_text(num(t, 0), num(t, 1)) + point_text(num(t, 2), num(t, 3)) + " on " +
                         layer_text(board, layer)});
  }
  for (const json& v : items_of(state, "vias")) {
    items.push_back({{{num(v, 0), num(v, 1)}, {num(v, 0), num(v, 1)}}, num(v, 2) / 2, 0, text_at(v, 6),
                     "Via " + point_text(num(v, 0), num(v, 1)) + " from Top Layer to Bottom Layer"});
  }
  for (const json& p : items_of(state, "pads")) {
    // A pad is the stadium along its longer side.
    const double x = num(p, 2), y = num(p, 3), sx = num(p, 4), sy = num(p, 5);
    const double turn = num(p, 6) / 1000.0 * 3.14159265358979323846 / 180.0;
    const double half = std::abs(sx - sy) / 2;
    const double dx = (sx >= sy ? std::cos(turn) : -std::sin(turn)) * half;
    const double dy = (sx >= sy ? std::sin(turn) : std::cos(turn)) * half;
    const std::int64_t layer = int_at(p, 7);
    items.push_back({{{x - dx, y - dy}, {x + dx, y + dy}},
                     std::min(sx, sy) / 2,
                     layer == kMultiLayer ? 0 : layer,
                     text_at(p, 9),
                     "Pad " + text_at(p, 0) + "-" + text_at(p, 1) + point_text(x, y) + " on " + layer_text(board, layer)});
  }
  return items;
}

// The gap of the board-wide clearance rule, in internal units (0.2 mm without one).
double clearance_units(const json& board) {
  double gap = 0.2;
  std::int64_t best = INT64_MAX;
  for (const json& rule : items_of(board, "rules")) {
    if (rule_kind(rule) != 0 || !board_wide(rule) || !bool_of(rule, "enabled", true)) continue;
    const std::int64_t priority = int_of(rule, "priority").value_or(INT64_MAX - 1);
    if (priority < best) {
      best = priority;
      gap = number_of(rule, "gapMm");
    }
  }
  return gap * kUnitsPerMm;
}

json violation(std::string_view rule, std::string description, const Copper& a, const Copper& b) {
  const double x1 = std::max(std::min(a.core.a.x, a.core.b.x), std::min(b.core.a.x, b.core.b.x));
  const double x2 = std::min(std::max(a.core.a.x, a.core.b.x), std::max(b.core.a.x, b.core.b.x));
  const double y1 = std::max(std::min(a.core.a.y, a.core.b.y), std::min(b.core.a.y, b.core.b.y));
  const double y2 = std::min(std::max(a.core.a.y, a.core.b.y), std::max(b.core.a.y, b.core.b.y));
  return json::array({rule, std::move(description), std::llround(std::min(x1, x2)), std::llround(std::min(y1, y2)),
                      std::llround(std::max(x1, x2)), std::llround(std::max(y1, y2)), a.label, b.label});
}

json routing_drc(const AgentCall&, json& board, std::string_view, bool&) {
  const json& state = board["routing_state"];
  const std::vector<Copper> items = copper_of(board, state);
  const double gap = clearance_units(board);
  json violations = json::array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = i + 1; j < items.size(); ++j) {
      const Copper& a = items[i];
      const Copper& b = items[j];
      if (a.net == b.net && !a.net.empty()) continue;
      if (a.layer != 0 && b.layer != 0 && a.layer != b.layer) continue;
      const double apart = geom::distance(a.core, b.core) - a.reach - b.reach;
      if (apart <= 0) {
        violations.push_back(violation("ShortCircuit", "Short-Circuit Constraint: Between " + a.label + " And " + b.label, a, b));
      } else if (apart < gap - 0.5) {
        violations.push_back(violation("Clearance", "Clearance Constraint: (" + mm_text(apart) + "mm < " + mm_text(gap) +
                                                        "mm) Between " + a.label + " And " + b.label,
                                       a, b));
      }
    }
  }
  for (const json& fixed : items_of(board, "drc_violations")) violations.push_back(fixed);
  const auto unrouted = int_of(state, "unrouted");
  return {{"ok", true},
          {"file", state.contains("file") ? state["file"] : json()},
          {"violationCount", violations.size()},
          {"unrouted", unrouted.value_or(0)},
          {"violations", std::move(violations)}};
}

constexpr Row<Handler> kRows[] = {
    {"set_rule", state_command<set_rule>},
    {"add_rule", state_command<add_rule>},
    {"routing_drc", state_command<routing_drc>},
};

}  // namespace

Rows rule_commands() { return kRows; }

}  // namespace standin::commands
