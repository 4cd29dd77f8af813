// The frame the agent-driven schematic verbs share, and the small text helpers
// that the board verbs use as well: a JSON value as text, a value made safe
// for one '|'-separated field of an agent line, and an agent reply read as
// its data or as the failure to answer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sch {

// A JSON string gives its text unchanged, null the empty text, any other
// value its compact JSON text (3 gives "3", true gives "true").
std::string json_text(const nlohmann::json& value);

// Every '|', carriage return and line feed replaced by one blank; nothing else changes.
std::string flatten_field(std::string_view text);

// An agent reply read as its `data` (a copy, when `data.ok` is the JSON true)
// or as the failure reply to answer: when the reply has no `data` (the round
// trip failed), the reply's own `errorCode` (else "agent_failed") and `error`
// (else null); when the agent refused, `data.errorCode` (else
// "agent_refused") and `data.error` (else null). A failure carries the whole
// agent reply under `reply`.
std::expected<nlohmann::json, nlohmann::json> agent_reply_data(const nlohmann::json& agent_reply);

// The sheet path from `sheet`, else `filePath`, as text (support::arg_text);
// bad_args "sheet (.SchDoc path) is required" when both are missing,
// not_a_sheet "<path> is not a .SchDoc" when it does not end in .schdoc (any case).
std::expected<std::string, nlohmann::json> sheet_arg(const nlohmann::json& args);

// How a document is saved: the save verb's handler, given {filePath}. The
// save verb lives above this layer; the start-up wiring sets it.
using Saver = nlohmann::json (*)(const nlohmann::json& args);
void set_saver(Saver saver);

// Saves the edited document unless `save` is the JSON false, and answers
// whether it was saved. Not saved (asked not to, or the save reply's
// `success` is false) leaves the path in the unsaved-edit set.
bool save_if_asked(const nlohmann::json& args, std::string_view path);

// The save verb through the saver the start-up wiring set ({success: false}
// when none is set).
nlohmann::json save_document(const nlohmann::json& args);

// zeziru_update_pcb: carries the project's sheets to its board (a preview by
// default, Zeziru's change order with detail or execute).
nlohmann::json update_pcb(const nlohmann::json& args);

// True only when the object holds the key with the JSON value true.
bool flag_is_true(const nlohmann::json& object, std::string_view key);

// The agent's read_schematic data, as the verb reshapes it: the component
// array of `components` {ok: true, components: [...]} (any other form gives
// []), the components' designator texts in natural order, each once, and
// `document` when it is text (else null).
nlohmann::json schematic_components(const nlohmann::json& data);
nlohmann::json schematic_designators(const nlohmann::json& components);
nlohmann::json reply_document(const nlohmann::json& data);
// The step over component objects: the next `designator` that is text.
std::optional<std::string> first_designator(const nlohmann::json& components, std::size_t& pos);

// The agent parameters of "schematic_data" for the verb's arguments (name and
// value pairs, sent in order), and the parameter budget in seconds (clamped
// to 0..100, 60 when not a number).
struct SchematicDataPlan {
  std::vector<std::pair<std::string, std::string>> params;
  double budget = 60;
};
SchematicDataPlan schematic_data_plan(const nlohmann::json& args);

// The verb's reply from the agent's: parts whose parameters were skipped get
// those of the saved sheet at `path` (paramsFromFile); a read that timed out
// answers the saved sheet itself (fromFile) when a path was given.
nlohmann::json schematic_data_reply(nlohmann::json live, const std::optional<std::string>& path,
                                    const SchematicDataPlan& plan);

}  // namespace sch
