// The command front: every /command call passes here once, on its request thread.
#include <nlohmann/json.hpp>

#include "unique_ids.hpp"
#include "verbs.hpp"

namespace verbs {

nlohmann::json run_command_front(std::string_view command, const nlohmann::json& args) {
  const std::string_view name = strip_prefix(command);
  const UniqueIdSnapshot ids_before = snapshot_sheet_unique_ids(unique_id_sheets(name, args));
  nlohmann::json reply = dispatch_verb(command, args);
  add_unique_id_warning(reply, ids_before);
  return reply;
}

}  // namespace verbs
