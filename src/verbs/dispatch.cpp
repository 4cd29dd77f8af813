// The dispatcher frame: prefix, time-out, matching, the row's board edit hold
// and readiness guard before its handler, the unknown-name reply, the reply of
// verbs not built yet.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

#include "base/clocks/deadline.hpp"
#include "board/design/design.hpp"
#include "board/pcb/limits.hpp"
#include "board/pcb/pcb.hpp"
#include "base/support/support.hpp"
#include "verbs/engine.hpp"
#include "verbs/manifest.hpp"
#include "verbs/port.hpp"
#include "verbs/verbs.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace verbs {
namespace {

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

// A row that answers its verb: the board edit hold, then the row's guard,
// then its handler on the live port, or its engine check on its companions.
nlohmann::json run_row(const VerbRow& row, const Call& call) {
  std::unique_lock<std::recursive_mutex> hold;
  if (row.board_edit) hold = pcb::hold_board_edits();
  switch (row.guard) {
    case zeziru::Guard::none:
      break;
    case zeziru::Guard::ready:
      if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
      break;
    case zeziru::Guard::board_file:
      if (auto refused = design::preflight_board_file(call.args)) return std::move(*refused);
      break;
  }
  if (row.handler == nullptr) return engine_check(row.name, row.companions, call.args, live_port());
  return row.handler(call, live_port());
}

}  // namespace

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
  const VerbRow* row = find_verb_row(name);
  if (row != nullptr && answered_by_row(*row)) {
    // A caller that gives the call its own time-out bounds every wait inside it.
    std::optional<clocks::CallDeadline> deadline;
    if (support::member(args, "timeout") != nullptr) deadline.emplace(support::timeout_duration(args, 60));
    return run_row(*row, Call{name, args, dispatcher_timeout(args)});
  }
  if (row != nullptr) return not_implemented(name);
  return {{"success", false}, {"error", "Unknown command: " + support::shown_name(verb_text)}, {"_hint", unknown_hint()}};
}

std::vector<std::string_view> not_implemented_verbs() {
  std::vector<std::string_view> out;
  for (const VerbRow& row : verb_rows()) {
    if (!row.built) out.push_back(row.name);
  }
  return out;
}

}  // namespace verbs
