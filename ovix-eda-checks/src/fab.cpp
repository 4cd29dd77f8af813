/*
 * Extracts copper-to-copper clearance gaps from design rules whose JSON shape varies. A rule must
 * first look like a clearance rule, then contain no word that points to another kind of gap, be
 * enabled, and give a gap that can be read; otherwise it is skipped without an error.
 * next_clearance_rule steps through a list on that basis, and rules_min_clearance drives it from
 * the start to find the smallest gap.
 */
#include "eda_checks/fab.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "eda_checks/input.hpp"
#include "eda_base/rounding.hpp"
#include "eda_base/text.hpp"

namespace eda_checks::fab {
namespace {

// Words that mark a clearance rule as something other than a gap between the
// copper of different nets.
constexpr std::array<std::string_view, 17> kNotCopperGap = {
    "dimension", "edge",      "board",     "mask", "silk",  "paste",    "hole",    "restrict", "keepout",
    "keep-out",  "courtyard", "component", "body", "plane", "same net", "samenet", "same-net"};

std::string lower_member(const nlohmann::json& rule, std::string_view key) {
  return text::to_lower(input::get_str(rule, key));
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The leading run of ASCII digits and points of a text.
std::string_view number_run(std::string_view s) {
  // Takes no sign or exponent and does not check the number of points; whether the run is a valid
  // number is left to parse_float.
  std::size_t n = 0;
  while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) ++n;
  return s.substr(0, n);
}

// A gap written as text with a unit ("0.2mm", "8 mil"); none for an unknown
// or missing unit.
std::optional<double> gap_from_value_text(std::string_view value) {
  value = trim(value);
  const std::string_view run = number_run(value);
  const auto number = text::parse_float(run);
  if (!number) return std::nullopt;
  // The unit is whatever follows the digits, trimmed and lowercased, so "8 MIL" reads as "mil" and
  // gives 8 * 0.0254 = 0.2032 mm. A bare number has an empty unit and gives none.
  const std::string unit = text::ascii_lower(trim(value.substr(run.size())));
  if (unit == "mm") return *number;
  if (unit == "mil" || unit == "mils" || unit == "th") return *number * 0.0254;
  if (unit == "in" || unit == "inch") return *number * 25.4;
  // The escaped bytes are the UTF-8 micro sign, so both spellings of micrometre work: 150 becomes
  // 0.15 mm.
  if (unit == "um" || unit == "\xC2\xB5m") return *number / 1000.0;
  return std::nullopt;
}

struct DescriptorGap {
  bool found = false;  // the descriptor names a gap
  std::optional<double> gap;
};

// The gap after "Gap=" in a rule descriptor, in mils when "mil" follows.
DescriptorGap gap_from_descriptor(std::string_view descriptor) {
  // The search is case-sensitive, and the 4 below is the length of "Gap=".
  const auto at = descriptor.find("Gap=");
  if (at == std::string_view::npos) return {};
  const std::string_view rest = descriptor.substr(at + 4);
  const std::string_view run = number_run(rest);
  const auto number = text::parse_float(run);
  if (!number) return {true, std::nullopt};
  // "Gap=10mil" gives 0.254. Without "mil" directly after the digits the number is taken as
  // millimetres, so "Gap=0.2mm" gives 0.2.
  return {true, rest.substr(run.size()).starts_with("mil") ? *number * 0.0254 : *number};
}

// Tries the sources in order: numeric members in millimetres, then the text in "value", then the
// descriptor. A value text that cannot be read does not end the search; the descriptor still gets
// its turn.
std::optional<double> read_gap(const nlohmann::json& rule) {
  for (const char* key : {"clearanceMm", "gapMm", "minMm"}) {
    if (const auto gap = input::number_member(rule, key)) return gap;
  }
  if (const auto it = rule.find("value"); it != rule.end() && it->is_string()) {
    if (auto gap = gap_from_value_text(it->get_ref<const std::string&>())) return gap;
  }
  if (const auto it = rule.find("descriptor"); it != rule.end() && it->is_string()) {
    return gap_from_descriptor(it->get_ref<const std::string&>()).gap;
  }
  return std::nullopt;
}

// A scope that is missing, empty or not a string counts as "all", so only an explicit other scope
// narrows the rule.
bool applies_to_all(const nlohmann::json& rule) {
  for (const char* key : {"scope1", "scope2", "scope"}) {
    const auto it = rule.find(key);
    if (it == rule.end() || !it->is_string()) continue;
    const auto& scope = it->get_ref<const std::string&>();
    if (!scope.empty() && !text::iequals_ascii(scope, "all")) return false;
  }
  return true;
}

std::optional<ClearanceRule> read_clearance_rule(const nlohmann::json& rule) {
  if (!rule.is_object()) return std::nullopt;
  const std::string kind = lower_member(rule, "kind");
  const std::string name = lower_member(rule, "name");
  const std::string kind_name = lower_member(rule, "kindName");
  const auto kind_it = rule.find("kind");
  // A kind may be a number instead of a text, and integer 0 is accepted as clearance.
  const bool kind_zero = kind_it != rule.end() && kind_it->is_number_integer() && kind_it->get<std::int64_t>() == 0;
  const bool is_clearance = kind_zero || kind.find("clearance") != std::string::npos ||
                            input::get_str(rule, "kindName") == "Clearance" ||
                            name.find("clearance") != std::string::npos;
  if (!is_clearance) return std::nullopt;
  // The test above is broad, so this one narrows it: a rule named "Silk clearance" contains
  // "clearance" but is dropped for "silk". All three texts are searched, in lowercase.
  for (const std::string* field : {&kind, &name, &kind_name}) {
    for (const auto word : kNotCopperGap) {
      if (field->find(word) != std::string::npos) return std::nullopt;
    }
  }
  if (!input::rule_enabled(rule)) return std::nullopt;
  const auto gap = read_gap(rule);
  if (!gap) return std::nullopt;
  return ClearanceRule{*gap, applies_to_all(rule)};
}

}  // namespace

std::optional<ClearanceRule> next_clearance_rule(std::span<const nlohmann::json> rules, std::size_t& pos) {
  while (pos < rules.size()) {
    // The position advances before the rule is read, so it is already past a returned rule and
    // skipped rules are not read again. Start with pos at 0 and pass the same list each time.
    if (auto rule = read_clearance_rule(rules[pos++])) return rule;
  }
  return std::nullopt;
}

std::optional<double> rules_min_clearance(std::span<const nlohmann::json> rules) {
  std::optional<double> least;
  std::size_t pos = 0;
  while (const auto rule = next_clearance_rule(rules, pos)) {
    if (!least || rule->gap_mm < *least) least = rule->gap_mm;  // a NaN gap never wins
    // If the first gap is NaN, no later comparison with it can succeed, so it is replaced here.
    // For NaN then 0.2, the line above leaves NaN in place and this one sets 0.2.
    if (std::isnan(*least)) least = rule->gap_mm;
  }
  if (!least) return std::nullopt;
  return round3(*least);
}

}  // namespace eda_checks::fab
