// Parts on an open sheet through the resident agent: a library part placed,
// pins tied to nets, and the text forms their agent requests are made of.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sch {

// A JSON number as a whole number in decimal: rounded half away from zero,
// clamped to the signed 64-bit range (NaN gives 0). Anything that is not a
// JSON number (a numeric string included), or no value, gives the empty text.
std::string whole_number_text(const nlohmann::json* value);

// The agent parameters of "sch_place_part", in the order they are sent.
std::vector<std::pair<std::string, std::string>> place_part_params(const nlohmann::json& args, const std::string& sheet,
                                                                   const std::string& library,
                                                                   const std::string& symbol);

// zeziru_sch_place_part: one symbol of a .SchLib placed on the sheet.
nlohmann::json place_part(const nlohmann::json& args);

// One "sch_connect" payload line: designator|pin|net|kind|stubMil|io.
std::string connect_line(const nlohmann::json& connection);

// zeziru_sch_connect: each connection's pin gets a stub and a label, power
// port, port, bare wire or No ERC marker.
nlohmann::json sch_connect(const nlohmann::json& args);

// Iterator step over the members of `set` (byte order of the names), from
// member `pos`: the next "name=value" document parameter line, the name
// flattened with '=' and ';' as blanks, the value read as text, flattened,
// with ';' as ','. None past the last member or when `set` is no object.
std::optional<std::string> doc_param_line(const nlohmann::json& set, std::size_t& pos);

}  // namespace sch

#include <functional>
#include <string_view>

#include "zeziru/agent/agent.hpp"

namespace sch {

// What the part swap reaches outside: the readiness guard, the agent, the
// document opener, the part placing and the save. The live one goes to
// Zeziru; tests give their own.
struct PartIo {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
  std::function<std::optional<nlohmann::json>(const std::string& path, std::uint64_t timeout_secs)> open;
  std::function<nlohmann::json(const nlohmann::json& args)> place;
  std::function<bool(const nlohmann::json& args, std::string_view path)> save;
};
PartIo live_part_io();

// Where a pin's wire end lies, in whole mils.
struct PinEndpoint {
  std::string number;
  std::int64_t x = 0;
  std::int64_t y = 0;
};
// The end of a pin record ({xMil, yMil, lengthMil, orientation}): its
// location moved by its length along its orientation (0 right, 1 up, 2
// left, else down), rounded half away from zero.
PinEndpoint pin_end(const nlohmann::json& pin);

// The component records with that designator on the sheet, read live (none
// when the sheet cannot be opened or the read fails).
nlohmann::json parts_with_designator(const std::string& sheet, const std::string& designator, const PartIo& io);

// zeziru_sch_swap_part: one placed single-part component replaced by another
// library symbol at its spot, its pins rejoined by number.
nlohmann::json sch_swap_part(const nlohmann::json& args, const PartIo& io);
nlohmann::json sch_swap_part(const nlohmann::json& args);

// The "sch_edit" lines of `edits` (designator|action|value|value), or the
// bad_args reply for an action word that is none of the six.
std::expected<std::vector<std::string>, nlohmann::json> sch_edit_lines(const nlohmann::json& edits);

// The designators sch_zoom asks for: `designators`, else `designator`; a
// text split at ',' into trimmed pieces (empty ones dropped), an array's
// members read as text; anything else none.
std::vector<std::string> zoom_designators(const nlohmann::json& args);

// Iterator step: the next name of `first`, from `pos`, that no name of
// `second` equals when ASCII letters are compared without regard to case.
std::optional<std::string> first_name_not_listed(std::span<const std::string> first,
                                                 std::span<const std::string> second, std::size_t& pos);

}  // namespace sch
