// The service's way into the checks engine: runs an engine check by name and
// rewrites the texts of its reply so that every bare verb name they mention
// carries the "zeziru_" prefix the calling agent knows the verbs by.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace bodies {

// eda_checks::run, then prefix_verb_names_in_reply on its reply. Never fails by
// itself: the engine's own failure replies pass through (rewritten alike).
nlohmann::json run_checks_engine(std::string_view name, const nlohmann::json& input);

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

}  // namespace bodies
