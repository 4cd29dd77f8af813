// One played Zeziru for a test: its main window (1000, process 4242) on a
// fake desktop, LOCALAPPDATA in a temporary folder, and no dialog record,
// instance selection or cached instance list left by an earlier test.
#pragma once

#include <optional>

#include "desktop/dialogs/dialogs.hpp"
#include "desktop/instance/instance.hpp"
#include "support/fake_desktop.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

struct PlayedInstance {
  TempDir dir;
  ScopedEnv local_app_data{"LOCALAPPDATA", dir.path().c_str()};
  FakeDesktop desktop;

  PlayedInstance() {
    desktop.add(main_window(1000, 4242));
    dialogs::clear_stores();
    instance::set_selected_instance(std::nullopt);
    instance::invalidate_instance_cache();
  }
};
