/*
 * Asks the agent for the installed libraries and reshapes its data into a short reply, after the
 * readiness guard has had its chance to refuse.
 */
#include "libraries/library/library.hpp"

#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace library {

using nlohmann::json;

nlohmann::json list_installed_libraries(const Ports& ports, const nlohmann::json& args) {
  if (auto refused = ports.ready()) return *refused;
  json reply = ports.call_agent({agent::cmd::list_installed_libraries, {}, std::nullopt, support::timeout_duration(args, 30)});
  const auto data = reply.is_object() ? reply.find("data") : reply.end();
  // The agent's reply goes back whole unless its `data` is an object whose `ok` is true, so the
  // caller sees the agent's own error.
  if (data == reply.end() || !data->is_object() || data->value("ok", json()) != true) return reply;
  const auto member = [&](const char* key) {
    const auto it = data->find(key);
    return it != data->end() ? *it : json(nullptr);
  };
  return {{"success", true},
          {"count", member("count")},
          {"libraries", member("libraries")},
          {"_hint", "zeziru_uninstall_library {libraryName | libraryPath} removes entries; the files are never touched."}};
}

}  // namespace library
