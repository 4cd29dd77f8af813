// The resident agent's design-rule commands and its routing check on the
// current board: "set_rule" writes a fab's value into every rule of a kind
// (or only the board-wide one), "add_rule" adds or removes one named rule,
// and "routing_drc" answers the violations of the played design rule check. The rules are the board file's `rules` list, lengths in mm.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "commands/board.hpp"
#include "commands/table.hpp"
#include "fields.hpp"
#include "played/played.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;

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

// The played design rule check of the board as it is (played/drc.cpp).
json routing_drc(const AgentCall&, json& board, std::string_view, bool&) {
  const played::DrcResult drc = played::design_rule_check(board);
  json violations = json::array();
  for (const played::Violation& v : drc.violations) {
    json record = {v.rule, v.description, v.x1, v.y1, v.x2, v.y2, v.first};
    if (!v.second.empty()) record.push_back(v.second);
    violations.push_back(std::move(record));
  }
  const json& state = board["routing_state"];
  return {{"ok", true},
          {"file", state.contains("file") ? state["file"] : json()},
          {"violationCount", violations.size()},
          {"unrouted", drc.unrouted},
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
