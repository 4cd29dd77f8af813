// Libraries, played: footprint and symbol libraries and the integrated
// library manager. Its kinds are numbered from first_kind(kLibraryFamily).
#include <algorithm>

#include "commands/table.hpp"
#include "machine.hpp"
#include "script_model/model.hpp"

namespace standin::script_host {
namespace {

enum LibraryKind : std::uint64_t {
  kLibraryManager = first_kind(kLibraryFamily),  // the instance's Installed Libraries
};

// Runs `work` on the agent's instance's installed libraries, in registration
// order, under the machine's lock.
template <class F>
auto on_installed(Call& c, F&& work) {
  auto answer = commands::in_instance(c.state.machine, [&](standin::State&, Instance& inst, std::size_t) {
    return work(inst.libraries);
  });
  if (!answer) throw Fault{"Access violation: Zeziru's library manager is gone with its instance"};
  return *answer;
}

// The library manager keeps each path once: installing one it holds (spelt
// with either separator) leaves the list as it is.
void library_manager_member(Call& c) {
  const Setup& setup = c.state.machine.setup();
  if (c.get("installedlibrarycount")) {
    return c.answer_int(on_installed(c, [](std::vector<std::string>& libs) { return static_cast<std::int64_t>(libs.size()); }));
  }
  if (c.call("installedlibrarypath")) {
    const std::int64_t at = c.int_arg(0);
    return c.answer_text(on_installed(c, [&](std::vector<std::string>& libs) {
      return at >= 0 && static_cast<std::size_t>(at) < libs.size() ? libs[static_cast<std::size_t>(at)] : std::string();
    }));
  }
  const auto held = [&](const std::string& path) {
    return [&setup, path](const std::string& lib) { return commands::same_path(setup, lib, path); };
  };
  if (c.call("installlibrary")) {
    const std::string path = c.text_arg(0);
    on_installed(c, [&](std::vector<std::string>& libs) {
      if (!path.empty() && std::ranges::none_of(libs, held(path))) libs.push_back(path);
      return 0;
    });
    return;
  }
  if (c.call("uninstalllibrary")) {
    const std::string path = c.text_arg(0);
    on_installed(c, [&](std::vector<std::string>& libs) { return std::erase_if(libs, held(path)); });
    return;
  }
  c.not_played();
}

}  // namespace

bool library_application_member(Call& c) {
  if (c.call("integratedlibrarymanager")) return c.answer_object(handle(kLibraryManager), "IIntegratedLibraryManager"), true;
  return false;
}

void library_family(Call& c) {
  if (std::uint64_t(kind_of(c.object)) == kLibraryManager) return library_manager_member(c);
  c.not_played();
}

std::span<const std::string_view> library_commands_served() {
  static constexpr auto kServed = std::to_array<std::string_view>({
      "list_installed_libraries", "uninstall_library", "install_library", "cleanup_libs",
  });
  return kServed;
}

}  // namespace standin::script_host
