// The control actions of the played machine (POST /standin/control, and
// Machine::control in-process): one table from the action's name to its
// handler, gathered from the families' rows (one file a family). A handler
// answers the action's reply, with "ok" in it.
#pragma once

#include <nlohmann/json.hpp>

#include "machine.hpp"
#include "registry.hpp"

namespace standin::control {

using Handler = nlohmann::json (*)(Machine& machine, const nlohmann::json& request);
using Rows = Registry<Handler>::Rows;

// The families: dialogs, windows, documents, instances (closes, launches,
// helpers, workspaces, forwarded requests), the user's answers and the
// captions (user.cpp), and the scripting engine's agent (agent.cpp).
Rows dialog_actions();
Rows window_actions();
Rows document_actions();
Rows instance_actions();
Rows user_actions();
Rows agent_actions();

// Every action by name.
const Registry<Handler>& actions();

// {"ok": true}, or the failure of an action that found nothing to act on.
nlohmann::json done(bool acted);

}  // namespace standin::control
