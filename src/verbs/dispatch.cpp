// The dispatcher frame: prefix, time-out, matching, the unknown-name reply and
// the reply of verbs whose branch is not built yet.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

#include "support/support.hpp"
#include "verbs/branches.hpp"
#include "verbs/verbs.hpp"

namespace verbs {
namespace {

using BranchMap = std::unordered_map<std::string_view, Handler>;

const BranchMap& branch_map() {
  static const BranchMap map = [] {
    BranchMap m;
    // One line a family, in alphabetical order.
    const std::initializer_list<std::span<const Branch> (*)()> all = {
        families::agent_life,
        families::agent_reads,
        families::application,
        families::board_reads,
        families::catalogue,
        families::desktop_probes,
        families::diagnostics,
        families::dialogs,
        families::documents,
        families::installed_libraries,
        families::lanes,
        families::panel,
        families::runs,
        families::sheets,
        families::status,
        families::surfaces,
    };
    for (auto family : all) {
      for (const Branch& b : family()) m.emplace(b.name, b.handler);
    }
    return m;
  }();
  return map;
}

const std::string& unknown_hint() {
  static const std::string hint = [] {
    std::string h = "Valid: ";
    bool first = true;
    for (const auto& name : all_verb_names()) {
      if (!first) h += ", ";
      first = false;
      h += name;
    }
    return h;
  }();
  return hint;
}

nlohmann::json not_implemented(std::string_view name) {
  return {{"success", false},
          {"errorCode", "not_implemented"},
          {"error", std::string(kPrefix) + std::string(name) + " is not implemented yet"},
          {"_hint", "This bridge build lists the verb but does not carry its handler yet; zeziru_describe shows what "
                    "the verb will do. Use another verb for now."}};
}

}  // namespace

std::chrono::seconds Call::timeout(std::uint64_t floor_secs) const {
  const auto max = static_cast<std::uint64_t>(support::kMaxTimeout.count());
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(std::max(timeout_secs, floor_secs), max)));
}

std::uint64_t dispatcher_timeout(const nlohmann::json& args) {
  if (args.is_object()) {
    const auto it = args.find("timeout");
    if (it != args.end()) {
      if (it->is_number_unsigned()) return it->get<std::uint64_t>();
      if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  return 60;
}

nlohmann::json dispatch_verb(std::string_view verb_text, const nlohmann::json& args) {
  const std::string_view name = strip_prefix(verb_text);
  const auto& map = branch_map();
  if (const auto it = map.find(name); it != map.end()) {
    return it->second(Call{name, args, dispatcher_timeout(args)});
  }
  for (const auto known : verb_table()) {
    if (known == name) return not_implemented(name);
  }
  return {{"success", false}, {"error", "Unknown command: " + std::string(verb_text)}, {"_hint", unknown_hint()}};
}

std::vector<std::string_view> not_implemented_verbs() {
  std::vector<std::string_view> out;
  const auto& map = branch_map();
  for (const auto name : verb_table()) {
    if (!map.contains(name)) out.push_back(name);
  }
  return out;
}

}  // namespace verbs
