// Helper-process operations this build does not carry yet: no executable is
// found and nothing is started, so callers answer their own refusals.
#include <nlohmann/json.hpp>

#include "lifecycle.hpp"

namespace lifecycle {

std::optional<std::string> zeziru_exe_path() { return std::nullopt; }
std::expected<ChildProcess, std::string> spawn_zeziru_helper(std::string_view, std::string_view) {
  return std::unexpected(std::string("helper processes are not part of this bridge build"));
}
bool wait_for_child_exit(ChildProcess&, std::chrono::nanoseconds) { return false; }
void end_child_process(ChildProcess&) {}
nlohmann::json reap_another_instance_box() { return {{"reaped", false}}; }

}  // namespace lifecycle
