// Helpers for driving Zeziru's import and tool dialogs through the relay's UI
// Automation trees.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace importdesign {

// The toggle state of the checkbox labelled `name` in a UI Automation tree:
// nodes are visited depth first, a node before its `children`. The first node
// whose `name` equals the label exactly answers its `toggleState` text; a
// matching node without a text state yields nothing for itself and its
// subtree, and the search goes on with the nodes after it. None when no node
// answers.
std::optional<std::string> find_toggle(const nlohmann::json& node, std::string_view name);

}  // namespace importdesign
