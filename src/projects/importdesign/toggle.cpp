// The checkbox state of a UI Automation tree, searched without recursion so
// that a deep tree from the relay cannot exhaust the request thread's stack.
#include <nlohmann/json.hpp>

#include <vector>

#include "projects/importdesign/importdesign.hpp"

namespace importdesign {

std::optional<std::string> find_toggle(const nlohmann::json& node, std::string_view name) {
  std::vector<const nlohmann::json*> pending{&node};
  while (!pending.empty()) {
    const nlohmann::json* at = pending.back();
    pending.pop_back();
    if (!at->is_object()) continue;
    const auto label = at->find("name");
    if (label != at->end() && label->is_string() && label->get_ref<const std::string&>() == name) {
      const auto state = at->find("toggleState");
      if (state != at->end() && state->is_string()) return state->get<std::string>();
      continue;  // neither it nor its subtree answers
    }
    const auto children = at->find("children");
    if (children == at->end() || !children->is_array()) continue;
    for (auto child = children->rbegin(); child != children->rend(); ++child) pending.push_back(&*child);
  }
  return std::nullopt;
}

}  // namespace importdesign
