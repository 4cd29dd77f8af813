// The frame the agent-driven schematic verbs share, and the small text helpers
// that the board verbs use as well: a JSON value as text, a value made safe
// for one '|'-separated field of an agent line, and an agent reply read as
// its data or as the failure to answer.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>
#include <string_view>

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

}  // namespace sch
