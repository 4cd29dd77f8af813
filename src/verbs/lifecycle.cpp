// Life-cycle verbs: starting and closing Zeziru (both forward their argument
// object to the service core's handlers and answer their replies unchanged),
// the start, stop and recovery of the resident agent's loop, and the removal
// of the service's own files from the machine.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

#include "zeziru/agent/agent.hpp"
#include "verbs/branches.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "zeziru/misc/misc.hpp"
#include "base/progress/progress.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace verbs {
namespace {

using nlohmann::json;

constexpr std::uint64_t kDefaultWaitSecs = 45;

json close(const Call& call) { return misc::close(call.args); }
json launch(const Call& call) { return misc::launch(call.args); }

json agent_start(const Call& call) {
  if (auto refused = zeziru::require_zeziru_ready()) return std::move(*refused);
  const double started = support::now_unix_secs();
  std::uint64_t wait = kDefaultWaitSecs;
  if (call.args.is_object()) {
    if (const auto it = call.args.find("waitSec"); it != call.args.end()) {
      wait = support::uint_value(*it).value_or(kDefaultWaitSecs);
    }
  }
  // A huge wait is held to the longest one the service honours, so that no
  // deadline overflows the clock.
  wait = std::min<std::uint64_t>(wait, static_cast<std::uint64_t>(support::kMaxTimeout.count()));
  json reply = lifecycle::agent_start(std::chrono::seconds(wait));
  progress::record_timing_sample("agent_start", support::now_unix_secs() - started, "warm");
  if (reply.is_object() && reply.contains("success") && reply["success"] == true) {
    reply["_hint"] =
        "Agent resident. zeziru_eval / zeziru_run_command / zeziru_state now go through it (~ms). Do NOT use "
        "zeziru_run_script while it is up.";
  }
  return reply;
}

json agent_stop(const Call&) { return lifecycle::agent_stop(); }

json agent_recover(const Call& call) {
  // A healthy loop is left alone: recovering it would stop it and start it
  // again over the user's focused document.
  if (auto healthy = lifecycle::healthy_agent_reply()) return std::move(*healthy);
  (void)agent::agent_not_running_reply(agent::cmd::tx_clear.name, {},
                                       static_cast<std::uint64_t>(agent::cmd::tx_clear.timeout.count()));
  return lifecycle::agent_recover_restoring(support::arg_text_or(call.args, "reason", "requested"));
}

json uninstall(const Call& call) {
  const bool dry_run = support::flag_on(call.args, "dryRun");
  const auto cache = agent::bridge_cache_dir();
  std::error_code ec;
  // Without the cache folder there is no inbox and so no loop; asking whether
  // one is alive would create the selected inbox, and with it the folder.
  const bool cache_exists = std::filesystem::exists(cache, ec);
  if (!dry_run && cache_exists && agent::agent_alive()) (void)lifecycle::agent_stop();
  json removed = json::array();
  if (!dry_run && cache_exists) {
    std::filesystem::remove_all(cache, ec);
    removed.push_back(support::path_text(cache));
  }
  return {{"success", true},
          {"removed", removed},
          {"dryRun", dry_run},
          {"note", "Zeziru Designer itself and the user's designs are never touched."}};
}

constexpr std::array kBranches = {Branch{"agent_recover", &agent_recover}, Branch{"agent_start", &agent_start},
                                  Branch{"agent_stop", &agent_stop},       Branch{"close", &close},
                                  Branch{"launch", &launch},               Branch{"uninstall", &uninstall}};

}  // namespace

namespace families {
std::span<const Branch> lifecycle() { return kBranches; }
}  // namespace families

}  // namespace verbs
