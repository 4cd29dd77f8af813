// The import verbs' handlers, each named by its manifest row: a KiCad design
// through Zeziru's importer extension, and a foreign design through the import
// wizard (the rename goes through project_rename as the dispatcher answers
// it, so that it is what a caller of that verb gets). Each guards itself.
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ob/ob.hpp"
#include "outputs/outputs/internal.hpp"
#include "projects/importdesign/importdesign.hpp"
#include "zeziru/agent/agent.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "zeziru/misc/misc.hpp"
#include "zeziru/zeziru/port.hpp"

namespace outputs {

using nlohmann::json;

json import_kicad(const zeziru::Call& call, zeziru::Port&) { return import_kicad(call.args); }

json import_design(const zeziru::Call& call, zeziru::Port& port) {
  importdesign::ImportIo io;
  io.run_wizard = [](const std::vector<std::string>& files, const std::optional<std::string>& output_dir, json& steps) {
    return importdesign::run_import_wizard(files, output_dir, steps, importdesign::live_wizard_io());
  };
  io.ready = [&port] { return port.require_ready(); };
  io.shell_approval = [](std::string_view reason) { return ob::request_shell_approval(reason); };
  io.agent_stop = [] { return lifecycle::agent_stop(); };
  io.agent_start = [](std::chrono::seconds limit) { return lifecycle::agent_start(limit); };
  io.import_kicad = [](const json& args) { return import_kicad(args); };
  io.call_agent = [&port](const agent::AgentRequest& request) { return port.call_agent(request); };
  io.save = [&port](const json& args) { return port.save(args); };
  io.dispatch = [&port](std::string_view verb, const json& args) { return port.run_verb(verb, args); };
  io.project_rename = [&port](const json& args) { return port.run_verb("project_rename", args); };
  io.register_run = [](std::string_view name) { return misc::register_run(name); };
  io.end_run = [](std::uint64_t id) { misc::end_run(id); };
  return importdesign::import_design(call.args, io);
}

}  // namespace outputs
