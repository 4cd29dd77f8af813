// The library lint: footprints (pads, numbering, lands, courtyard, origin,
// silkscreen, 3D body, description) and symbols (pins, numbering, the linked
// footprint, pins against pads, part number) judged against a fixed rule
// catalogue. Only what the caller read is judged: a member it did not read
// leaves its rule silent, a member read and found empty is reported.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace eda_checks::liblint {

// A text trimmed of blanks at both ends, a number in its JSON form, else "".
std::string value_text(const nlohmann::json* value);

// A pad that carries no electrical number: `mechanical` true or `plated` false.
bool is_mechanical_pad(const nlohmann::json& pad);

// What a member read from the library says: absent (not read), empty (null, a
// blank text, an empty array or object) or present.
enum class MemberState { unknown, empty, present };
MemberState member_state(const nlohmann::json& record, std::string_view name);

// A finding of the lint shape: detail, kind, name, rule and the severity the
// catalogue gives the rule ("warning" for a rule it does not list).
nlohmann::json make_finding(std::string_view name, std::string_view kind, std::string_view rule,
                            std::string_view detail);

// "pin 5 has" for one number, "pins 5, 6 have" for several.
std::string numbers_phrase(std::string_view word, std::span<const std::string> numbers);

// True without a name set, else whether the item's name text is in it.
bool name_selected(const std::optional<std::set<std::string, std::less<>>>& names, const nlohmann::json& item);

std::size_t count_severity(std::span<const nlohmann::json> findings, std::string_view severity);

// The root of an index's set in a union-find parent table (path halving).
std::size_t find_root(std::vector<std::size_t>& parent, std::size_t index);

// The number texts of a footprint's electrical pads that have one, in pad order.
std::vector<std::string> pad_numbers(const nlohmann::json& footprint);

// The symbol's findings, all of kind "symbol". With a footprint index (footprint
// name to footprint record) the linked footprints are looked up and their pads
// matched with the pins; without one those checks are not made.
std::vector<nlohmann::json> lint_symbol(const nlohmann::json& symbol, const nlohmann::json* footprints);

// The engine check "lint_library": {library: {footprints?, symbols?, unread?,
// findings?}, args: {names?}}.
nlohmann::json lint_library(const nlohmann::json& input);

}  // namespace eda_checks::liblint
