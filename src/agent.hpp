// The resident agent inside Zeziru, and small text helpers that verbs share.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace agent {

// True when the selected instance's resident agent loop is alive. This build
// starts no agent loop yet, so the answer is always false.
bool agent_alive();

// The name of a Zeziru design-rule kind by its number ("Clearance", ... or "kind <n>").
std::string rule_kind_name(std::uint64_t kind);

// Natural order: runs of ASCII digits compare by value (U2 < U10, C01 == C1),
// everything else by code point.
std::strong_ordering natural_cmp(std::string_view a, std::string_view b);

// The folder part of a path in lower case ("/" read as "\"); none for an empty
// path or one without a separator.
std::optional<std::string> parent_folder(std::string_view path);

}  // namespace agent
