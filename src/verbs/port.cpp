// The live port.
#include "verbs/port.hpp"

#include <nlohmann/json.hpp>

#include "zeziru/agent/agent.hpp"
#include "base/clocks/clocks.hpp"
#include "desktop/installs/installs.hpp"
#include "projects/project/project.hpp"
#include "base/support/support.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "verbs/verbs.hpp"
#include "zeziru/zeziru/port.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace verbs {
namespace {

using nlohmann::json;

// Forwards each call of the zeziru::Port interface to the module that does the work, so code that
// holds only a Port& reaches the agent, the dispatcher, the documents and the clock through one
// object. There are no data members, so a single shared instance is enough. run_verb goes back
// into dispatch_verb, so a verb working through the port can start another verb.
class LivePort final : public zeziru::Port {
 public:
  std::optional<json> require_ready() override { return zeziru::require_zeziru_ready(); }
  json call_agent(const agent::AgentRequest& request) override { return agent::call_agent(request); }
  std::optional<json> open_document(const std::string& path, std::chrono::seconds timeout) override {
    // The count becomes unsigned here, so the timeout must not be negative: -1 would turn into a
    // huge wait.
    return zeziru::open_or_error_reply(path, static_cast<std::uint64_t>(timeout.count()));
  }
  json save(const json& args) override { return surfaces::save(args); }
  json run_verb(std::string_view verb, const json& args) override { return dispatch_verb(verb, args); }
  project::ChangeState change_state(const std::string& path) override { return project::open_documents(path); }
  json document_info() override { return project::document_info(); }
  // No install, an install without a version and a version that is not text all give an empty
  // optional.
  std::optional<std::string> install_version() override {
    const auto install = installs::first_zeziru_install();
    if (!install) return std::nullopt;
    const json* version = support::member(*install, "version");
    if (version == nullptr || !version->is_string()) return std::nullopt;
    return version->get<std::string>();
  }
  std::chrono::steady_clock::time_point now() override { return clocks::now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { clocks::sleep_for(duration); }
};

}  // namespace

zeziru::Port& live_port() {
  // Built on the first call and kept until the program ends, so the returned reference does not
  // dangle.
  static LivePort port;
  return port;
}

}  // namespace verbs
