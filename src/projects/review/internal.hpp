// The declarations of src/projects/review/ that only the module itself and its tests
// use: the findings, the checks' input and the 14 checks the review verb
// runs. Other modules include review.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "projects/review/review.hpp"

namespace review {

// The findings, the checks' input and the checks.

// How grave a finding is; findings are listed in this order.
enum class Severity : std::uint8_t { error, warning, info };
// "error", "warning" or "info".
std::string_view severity_name(Severity severity);

// One finding as a check makes it. The views name fixed texts (the check
// and member names, the vendor names), never the input.
struct Finding {
  std::string_view check;
  Severity severity = Severity::info;
  std::string message;
  std::string_view member;  // what the subject is: "designator", "net", "layer" or "rule"
  std::string subject;      // the subject's text; an empty one is left out of the reply
  std::vector<std::string_view> missing;  // vendors without a number (vendor_part_numbers only)
};
using Findings = std::vector<Finding>;

// A finding as the reply lists it: check, severity, message, the subject
// under its member when not empty, and "missing" when not empty. The texts
// are moved into the object.
nlohmann::json finding_json(Finding finding);

// A parameter of a sheet part as the checks read it: one with a text name
// and a value that is not blank, the name trimmed and lower-cased, the value
// trimmed.
struct Param {
  std::string_view name;
  std::string_view value;
};

// A part of the board or the sheet as the checks read it. A member that is
// missing or of another type reads as empty (a part that is no object reads
// as all empty).
struct Part {
  std::string_view designator;
  std::string_view comment;  // trimmed
  std::string_view pattern;  // trimmed
  bool placed = false;       // xMil and yMil are both numbers
  double x_mil = 0, y_mil = 0;
  std::uint32_t params_at = 0, params_count = 0;  // in ReviewInput::params
};

// What the checks read, each document's parts in one walk: the board object
// (the board read's data, or an empty object) for its nets, layers, rules and
// outline, which must outlive the input, and the parts of the board and of
// the sheet. The parts' texts are copied side by side into the input's own
// store while the walk has them at hand, so that the checks read compact
// memory rather than the scattered strings of the objects.
struct ReviewInput {
  const nlohmann::json* board = nullptr;
  std::vector<Part> board_parts;
  bool has_sheet = false;  // a sheet was read
  std::vector<Part> sheet_parts;
  std::vector<Param> params;
  std::unique_ptr<std::pmr::monotonic_buffer_resource> texts;  // where the views of the parts point

  std::span<const Param> params_of(const Part& part) const {
    return std::span(params).subspan(part.params_at, part.params_count);
  }
};

// Reads the board object and the schematic object (the sheet read's data, or
// none) for the checks.
ReviewInput read_input(const nlohmann::json& board, const nlohmann::json* sheet);
ReviewInput read_input(const nlohmann::json&& board, const nlohmann::json* sheet) = delete;

// One check: what was read in, findings out.
using CheckFn = Findings (*)(const ReviewInput& input);

struct ReviewCheck {
  std::string_view name;
  CheckFn run;
};

// The 14 checks in the order they run and are listed.
std::span<const ReviewCheck> check_table();

Findings check_placeholder_values(const ReviewInput& input);
Findings check_single_pin_nets(const ReviewInput& input);
Findings check_unused_mechanical_layers(const ReviewInput& input);
Findings check_off_grid_components(const ReviewInput& input);
Findings check_duplicate_designators(const ReviewInput& input);
Findings check_components_outside_board_outline(const ReviewInput& input);
Findings check_components_near_board_edge(const ReviewInput& input);
Findings check_vendor_part_numbers(const ReviewInput& input);
Findings check_missing_datasheets(const ReviewInput& input);
Findings check_schematic_placeholder_values(const ReviewInput& input);
Findings check_disabled_design_rules(const ReviewInput& input);
Findings check_missing_critical_rules(const ReviewInput& input);
Findings check_duplicate_rule_priority(const ReviewInput& input);
Findings check_components_without_footprint(const ReviewInput& input);

// False for designators whose letters name no part (test points, fiducials,
// mounting holes, logos, net ties, power and ground).
bool is_part_designator(std::string_view designator);

// Severity, then check name, then the designator, net or layer in natural
// order (a rule counts as no subject).
bool finding_before(const Finding& a, const Finding& b);
}  // namespace review
