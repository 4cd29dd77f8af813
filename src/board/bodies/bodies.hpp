// The service's way into the checks engine: runs an engine check by name and
// rewrites the texts of its reply so that every bare verb name they mention
// carries the "zeziru_" prefix the calling agent knows the verbs by. Also the
// 3D body boxes of the open board and the verbs built on them and on the
// board model: bodies, height_check, check_clearance and placement_check.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zeziru {
class Port;
}  // namespace zeziru

namespace eda_checks::input {
struct Board;
}  // namespace eda_checks::input

namespace bodies {

// The agent's body records (`data.bodies` of the "bodies" command) as body
// boxes in millimetres, in record order; records that are not lists, name no
// designator text, or name "-" (a body of no part) are skipped.
nlohmann::json component_body_boxes(const nlohmann::json& records);

// The body boxes of the board (after the readiness guard): opens `filePath`
// when given, reads the records, keeps the boxes of the `refs` filter (ASCII
// case ignored) and lists the board's parts without a box as `noBody`. The
// board model gives the parts; without one the current board is read. A
// failed agent reply is answered unchanged.
nlohmann::json read_component_bodies(const nlohmann::json& args, const nlohmann::json* board,
                                     zeziru::Port& io);

// The verbs, after the readiness guard, through the board seams.
nlohmann::json bodies(const nlohmann::json& args, zeziru::Port& io);
nlohmann::json height_check(const nlohmann::json& args, zeziru::Port& io);
nlohmann::json check_clearance(const nlohmann::json& args, zeziru::Port& io);
nlohmann::json placement_check(const nlohmann::json& args, zeziru::Port& io);

// eda_checks::run, then prefix_verb_names_in_reply on its reply. Never fails by
// itself: the engine's own failure replies pass through (rewritten alike).
nlohmann::json run_checks_engine(std::string_view name, const nlohmann::json& input);
// The same with the board as the engine's typed board (eda_checks::run's typed form).
nlohmann::json run_checks_engine_on_typed_board(std::string_view name, const nlohmann::json& input,
                                                const eda_checks::input::Board& board);

// impedance after the board preflight: the layer stack alone to the engine
// (no_stack when it cannot be read), and with apply {scope} one add_rule per
// planned rule.
nlohmann::json impedance(const nlohmann::json& args, zeziru::Port& io);

// Rewrites every string of a value in place (array members and object member
// values, recursively; member names, numbers and booleans stay).
void prefix_verb_names_in_reply(nlohmann::json& value);

// One text rewritten: each word (a maximal run of ASCII letters, digits and
// "_") that holds "_", is a bare verb name and does not follow a letter or
// digit of any script gets "zeziru_" before it.
std::string prefix_verb_names(std::string_view text);

// Appends a finished word to `out`, with the prefix when the rule above allows,
// and empties the word. `before` is the character just before the word, none
// when the word starts the text.
void write_word_with_verb_prefix(std::string& word, std::string& out, std::optional<char32_t> before);

// place_decoupling after the board preflight: board and 3D bodies to the
// engine; apply sends the plan's moveArgs to move_parts.
nlohmann::json place_decoupling(const nlohmann::json& args, zeziru::Port& io);
// check_orientation after the board preflight: the quarter-turn advice on the
// board model; `parts` may also be one text split at commas and semicolons.
nlohmann::json check_orientation(const nlohmann::json& args, zeziru::Port& io);

}  // namespace bodies
