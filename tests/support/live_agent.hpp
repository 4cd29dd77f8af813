// The stand-in's resident agent started for a test: the service installs the
// agent script with its local app data in the stand-in's folder, and the
// played scripting engine runs it.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "zeziru/agent/agent.hpp"
#include "zeziru/agent/commands.hpp"
#include "desktop/dialogs/dialogs.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "support/eventually.hpp"
#include "support/live_standin.hpp"
#include "support/isolated_env.hpp"
#include "support/paths.hpp"

// Points the service at the stand-in's local app data and at the agent
// template of this build, with no dialog records left from an earlier test.
// stop_live_agent undoes it.
inline void use_live_agent_dir(LiveStandin& live) {
  ::setenv("LOCALAPPDATA", (live.dir.path() / "local").c_str(), 1);
  lifecycle::set_agent_dir_override(std::filesystem::path(FERROLINK_BIN_DIR) / "agent");
  dialogs::clear_stores();
}

// Installs and runs the agent script; returns once the loop has beaten.
inline void start_live_agent(LiveStandin& live) {
  use_live_agent_dir(live);
  const nlohmann::json installed = lifecycle::install_agent_script();
  // A failed install or start is a test failure with its reply, never a read of a member it lacks.
  ASSERT_EQ(installed.value("installed", nlohmann::json()), true) << installed;
  ASSERT_TRUE(installed.value("pas", nlohmann::json()).is_string()) << installed;
  const nlohmann::json started = live.machine().run_agent_script(installed["pas"].get<std::string>());
  ASSERT_EQ(started.value("ok", nlohmann::json()), true) << started;
  // The loop is alive once it has beaten.
  ASSERT_TRUE(eventually([] { return agent::agent_alive(); }, std::chrono::seconds(2)));
}

// One agent command through the running loop: the answer's data.
inline nlohmann::json send_to_agent(const std::string& command,
                                    std::vector<std::pair<std::string, std::string>> params = {},
                                    std::optional<std::string> payload = std::nullopt) {
  const agent::Command* row = agent::find_command(command);
  agent::AgentRequest request{command, std::move(params), std::move(payload), row->timeout, {}};
  return agent::call_agent(request).value("data", nlohmann::json());
}

inline void stop_live_agent() {
  lifecycle::set_agent_dir_override(std::nullopt);
  restore_isolated_env("LOCALAPPDATA");
}
