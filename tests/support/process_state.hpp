// Puts back the state the service keeps per process between calls, so that a
// test starts from what a fresh process would hold whatever ran before it in
// the same program: the taskbar's badged windows and icon, the selected
// instance and the instance snapshot, the dialog records and the agent folder
// a test pointed elsewhere. Every helper that plays a desktop calls it when it
// starts and when it ends.
#pragma once

#include <optional>

#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "zeziru/lifecycle/lifecycle.hpp"
#include "zeziru/taskbar/taskbar.hpp"

inline void reset_process_state() {
  taskbar::clear_state();
  dialogs::clear_stores();
  instance::set_selected_instance(std::nullopt);
  instance::invalidate_instance_cache();
  lifecycle::set_agent_dir_override(std::nullopt);
}
