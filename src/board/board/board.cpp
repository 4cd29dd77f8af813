// Views of the agent's sectioned board read.
#include "board/board/board.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "zeziru/agent/agent.hpp"
#include "base/support/support.hpp"

namespace board {
namespace {

using nlohmann::json;
using support::true_member;

// True only for an explicit boolean false. A missing key, null, 0 or the text "false" gives false
// here, so a layer without `used` counts as used and a rule without `enabled` counts as enabled.
bool is_false(const json& obj, std::string_view key) {
  if (!obj.is_object()) return false;
  const auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() && !it->get<bool>();
}

std::optional<std::int64_t> int_member(const json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find(key);
  return it != obj.end() ? support::int_value(*it) : std::nullopt;
}

// The signed and unsigned cases are split because JSON integers may be stored either way. An
// unsigned kind above INT64_MAX would change value in the cast, so it gets a plain label instead,
// such as "kind 9223372036854775808".
std::string kind_name(const json& rule) {
  if (!rule.is_object()) return "Unknown";
  const auto it = rule.find("kind");
  if (it == rule.end() || !it->is_number_integer()) return "Unknown";
  if (it->is_number_unsigned()) {
    const auto kind = it->get<std::uint64_t>();
    if (kind > static_cast<std::uint64_t>(INT64_MAX)) return "kind " + std::to_string(kind);
    return agent::rule_kind_name(static_cast<std::int64_t>(kind));
  }
  return agent::rule_kind_name(it->get<std::int64_t>());
}

// A missing name becomes JSON null, so the summary keeps its "board" key either way.
json name_or_null(const json& data) {
  auto name = board_name(data);
  return name ? json(std::move(*name)) : json();
}

}  // namespace

std::optional<std::string> board_name(const json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto it = data.find("board");
  if (it == data.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

json reply_array(const json& data, std::string_view section, std::string_view member) {
  if (data.is_object()) {
    const auto s = data.find(section);
    // All of these must hold before the list is copied out; callers can therefore iterate the
    // result without testing its type.
    if (s != data.end() && s->is_object() && true_member(*s, "ok")) {
      const auto list = s->find(member);
      if (list != s->end() && list->is_array()) return *list;
    }
  }
  return json::array();
}

json components_array(const json& data) { return reply_array(data, "components", "components"); }
json nets_array(const json& data) { return reply_array(data, "nets", "nets"); }
json rules_array(const json& data) { return reply_array(data, "rules", "rules"); }

json component_refs(const json& data) {
  std::vector<std::string> refs;
  for (const json& c : components_array(data)) {
    if (!c.is_object()) continue;
    auto it = c.find("designator");
    // `name` is used only when `designator` is absent. A designator that is present but not text
    // drops the component from the list.
    if (it == c.end()) it = c.find("name");
    if (it != c.end() && it->is_string()) refs.push_back(it->get<std::string>());
  }
  // Byte order, not natural order: "U10" comes before "U2".
  std::ranges::stable_sort(refs);
  return refs;
}

json copper_layers_used(const json& data) {
  json out = json::array();
  for (const json& layer : reply_array(data, "copper", "layers")) {
    if (!is_false(layer, "used")) out.push_back(layer);
  }
  return out;
}

json occupancy_sorted(const json& data) {
  json list = reply_array(data, "occupancy", "occupancy");
  // Sorts the array's own storage in place. The reference is valid because reply_array returns an
  // array even when the section is missing.
  auto& entries = list.get_ref<json::array_t&>();
  const auto count = [](const json& e) { return int_member(e, "primitives").value_or(0); };
  std::ranges::stable_sort(entries, [&](const json& a, const json& b) { return count(a) > count(b); });
  return list;
}

json layers_with_primitives(const json& data) {
  std::set<std::int64_t> copper;
  // Joins the two sections by number, the copper layer's `id` against the entry's `layerId`. With
  // copper ids 1 and 32 and entries on 32, 2 and 1, the entries on 32 and 1 remain, still densest
  // first. A layer or entry without a usable number never matches.
  for (const json& layer : copper_layers_used(data)) {
    if (const auto id = int_member(layer, "id")) copper.insert(*id);
  }
  json out = json::array();
  for (const json& entry : occupancy_sorted(data)) {
    const auto id = int_member(entry, "layerId");
    if (id && copper.contains(*id)) out.push_back(entry);
  }
  return out;
}

json rule_kinds(const json& data) {
  std::map<std::string, json::array_t> groups;
  for (const json& rule : rules_array(data)) {
    if (is_false(rule, "enabled")) continue;
    groups[kind_name(rule)].push_back(rule);
  }
  json out = json::object();
  const auto priority = [](const json& r) {
    // A rule without a priority takes the largest value, so it sorts after the rules that have
    // one; equal priorities keep the order of the read.
    return int_member(r, "priority").value_or(std::numeric_limits<std::int64_t>::max());
  };
  for (auto& [name, rules] : groups) {
    std::ranges::stable_sort(rules, [&](const json& a, const json& b) { return priority(a) < priority(b); });
    out[name] = std::move(rules);
  }
  return out;
}

json read_board_summary(const json& data) {
  const json components = components_array(data);
  std::int64_t bottom = 0;
  // Only a true `bottom` counts, and the top count is the remainder: 5 components with 2 on the
  // bottom give 3 on top, including those that don't name a side.
  for (const json& c : components) bottom += c.is_object() && true_member(c, "bottom") ? 1 : 0;
  const json in_use = layers_with_primitives(data);
  json in_use_names = json::array();
  for (const json& e : in_use) {
    // An entry without a text name is left out here but still counted in copperLayersInUse, so the
    // list can be shorter than that count.
    if (const auto it = e.find("name"); it != e.end() && it->is_string()) in_use_names.push_back(*it);
  }
  const json rules = rules_array(data);
  std::int64_t enabled = 0;
  // The same test as in rule_kinds, so the enabled count equals the number of rules in its groups.
  for (const json& r : rules) enabled += is_false(r, "enabled") ? 0 : 1;
  const auto n = [](const json& list) { return static_cast<std::int64_t>(list.size()); };
  return {{"board", name_or_null(data)},
          {"components", n(components)},
          {"componentsTop", n(components) - bottom},
          {"componentsBottom", bottom},
          {"nets", n(nets_array(data))},
          {"copperLayersInUse", n(in_use)},
          {"copperLayersInUseNames", std::move(in_use_names)},
          {"layersWithPrimitives", n(reply_array(data, "occupancy", "occupancy"))},
          {"copperLayersAddressable", n(copper_layers_used(data))},
          {"rules", n(rules)},
          {"rulesEnabled", enabled},
          {"ruleKinds", n(rule_kinds(data))}};
}

}  // namespace board
