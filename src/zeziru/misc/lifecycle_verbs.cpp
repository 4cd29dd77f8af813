// The life-cycle verbs' handlers: starting and closing Zeziru, the start, stop
// and recovery of the resident agent's loop, and the removal of the service's
// own files from the machine. Only the agent's start has a readiness guard.
#include <nlohmann/json.hpp>

#include <algorithm>

#include "zeziru/agent/agent.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "zeziru/misc/internal.hpp"
#include "base/progress/progress.hpp"
#include "base/support/support.hpp"
#include "zeziru/zeziru/port.hpp"

namespace misc {

using nlohmann::json;

namespace {
constexpr std::uint64_t kDefaultWaitSecs = 45;
}  // namespace

// Both answer the service core's replies unchanged.
json close(const zeziru::Call& call, zeziru::Port&) { return close(call.args); }
json launch(const zeziru::Call& call, zeziru::Port&) { return launch(call.args); }

json agent_start(const zeziru::Call& call, zeziru::Port&) {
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

json agent_stop(const zeziru::Call&, zeziru::Port&) { return lifecycle::agent_stop(); }

json agent_recover(const zeziru::Call& call, zeziru::Port&) {
  // A healthy loop is left alone: recovering it would stop it and start it
  // again over the user's focused document.
  if (auto healthy = lifecycle::healthy_agent_reply()) return std::move(*healthy);
  (void)agent::agent_not_running_reply(agent::cmd::tx_clear.name, {},
                                       static_cast<std::uint64_t>(agent::cmd::tx_clear.timeout.count()));
  return lifecycle::agent_recover_restoring(support::arg_text_or(call.args, "reason", "requested"));
}

json uninstall(const zeziru::Call& call, zeziru::Port&) {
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

}  // namespace misc
