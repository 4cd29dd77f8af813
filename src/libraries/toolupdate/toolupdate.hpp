// zeziru_tool_update: every installed Zeziru with its exact build compared
// with the newest release on Zeziru's downloads page (check), Zeziru's own
// installer started in update mode with a person at the machine (apply), and
// Zeziru's own update check switched per edition (auto).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolupdate {

// What the verb asks of the machine besides PowerShell.
struct Machine {
  std::function<nlohmann::json()> installs;               // installs::find_zeziru_installs
  std::function<bool()> zeziru_running;                   // the running probe
  std::function<nlohmann::json()> recent_dialog_events;   // the dialog ring's last 500 events
  std::function<nlohmann::json()> document_info;          // project::document_info
  std::function<nlohmann::json()> close;                  // the close verb with {} (the dispatcher's to give)
  std::function<std::expected<std::string, std::string>()> downloads_page;  // the page's body or the failure text
  std::function<std::expected<void, std::string>(const std::string& program)> start_installer;  // with "-Update"
};
// The machine as it is, all but `close`, which the verb's handler gives over its port: the
// close verb runs through the dispatcher, a layer above this module.
Machine live_machine();

nlohmann::json tool_update(const nlohmann::json& args, const Machine& machine);

// The downloads page's address: FERROLINK_DOWNLOADS_ORIGIN when it is an
// acceptable origin (https, or http to a loopback host with the stand-in
// setting on), else Zeziru's own, followed by "/products/downloads".
std::string downloads_url();

// The numbers of a version text ("25.1.2.140" gives 25, 1, 2, 140; pieces
// that do not read as unsigned 32-bit numbers are skipped).
std::vector<std::uint32_t> version_numbers(std::string_view text);
// A is newer than B over at most their first three numbers.
bool is_newer(std::string_view a, std::string_view b);
// The newest three-number version a page names in version="..." attributes
// (the later of equals), or the failure text.
std::expected<std::string, std::string> newest_offered(std::string_view page);

}  // namespace toolupdate
