/*
 * Steps through a rule list for enabled via rules and reads lengths out of their descriptor text.
 * The caller of find_via_rule keeps pos and passes it back until null comes. Both public readers
 * share descriptor_value, which splits the text into number and unit, and differ only in which
 * units they convert from mils.
 */
#include "eda_checks/features.hpp"

#include <nlohmann/json.hpp>

#include <string>

#include "eda_checks/input.hpp"
#include "eda_base/text.hpp"

namespace eda_checks::features {

const nlohmann::json* find_via_rule(std::span<const nlohmann::json> rules, std::size_t& pos) {
  while (pos < rules.size()) {
    // The position advances before the test, so a returned rule is not found again by the next
    // call.
    const nlohmann::json& rule = rules[pos++];
    if (input::rule_enabled(rule) && input::get_str(rule, "descriptor").starts_with("Routing Via")) return &rule;
  }
  return nullptr;
}

namespace {

// The number after "(" key "=" up to the next ")" and the letters that end it
// (its unit).
struct DescriptorValue {
  double number = 0.0;
  std::string_view unit;
};

std::optional<DescriptorValue> descriptor_value(std::string_view descriptor, std::string_view key) {
  const std::string needle = "(" + std::string(key) + "=";
  const auto at = descriptor.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = descriptor.substr(at + needle.size());
  const auto close = rest.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, close);
  // Walks back over the trailing letters: "10mil" stops at 2, giving the number 10 and the unit
  // "mil", hence 0.254 mm.
  std::size_t number_end = rest.size();
  while (number_end > 0 && ((rest[number_end - 1] >= 'a' && rest[number_end - 1] <= 'z') ||
                            (rest[number_end - 1] >= 'A' && rest[number_end - 1] <= 'Z'))) {
    --number_end;
  }
  const auto number = text::parse_float(rest.substr(0, number_end));
  if (!number) return std::nullopt;
  return DescriptorValue{*number, rest.substr(number_end)};
}

}  // namespace

std::optional<double> descriptor_number_mm(std::string_view descriptor, std::string_view key) {
  const auto value = descriptor_value(descriptor, key);
  if (!value) return std::nullopt;
  return text::iequals_ascii(value->unit, "mil") ? value->number * 0.0254 : value->number;
}

std::optional<double> descriptor_value_mm(std::string_view descriptor, std::string_view key) {
  const auto value = descriptor_value(descriptor, key);
  if (!value) return std::nullopt;
  // Case matters here: "10MIL" stays 10, while descriptor_number_mm gives 0.254.
  return value->unit.ends_with("mil") ? value->number * 0.0254 : value->number;
}

}  // namespace eda_checks::features
