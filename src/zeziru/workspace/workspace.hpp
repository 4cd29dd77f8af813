// Zeziru's Components panel driven from outside through the relay: opening
// the panel, reading its UI tree, typing a search (workspace_search), and
// placing a found part on a sheet by double-click, drop and Escape
// (workspace_place). Everything Zeziru-side goes through the seams of
// PanelIo and every wait through the clock seam, so tests drive both.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/win32/win32.hpp"

namespace agent {
struct AgentRequest;
}  // namespace agent

namespace zeziru {
class Port;
}  // namespace zeziru

namespace workspace {

struct PanelIo {
  // The readiness guard: none when Zeziru is ready, else the reply to answer.
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<nlohmann::json(std::string_view operation, const nlohmann::json& args, std::uint64_t timeout_secs)>
      call_relay;
  // Zeziru's main window, read afresh; none when it cannot be found.
  std::function<std::optional<win32::Hwnd>()> zeziru_hwnd;
  std::function<std::vector<win32::ChildWindow>(win32::Hwnd)> child_windows;
  std::function<nlohmann::json()> stop_all_agent_loops;
  // Starts Zeziru's helper process with one "-R" argument and waits for it to
  // end (at most the limit given); does nothing when no X2.exe is known or
  // the start is refused.
  std::function<void(std::string_view argument, std::chrono::milliseconds limit)> run_helper;
  std::function<nlohmann::json(const agent::AgentRequest&)> call_agent;
  // None when Zeziru opened the document, else the failure reply.
  std::function<std::optional<nlohmann::json>(const std::string& path, std::uint64_t timeout_secs)> open_document;
  // The save verb.
  std::function<nlohmann::json(const nlohmann::json& args)> save;
};

// The live seams: the relay, the stand-in or Windows desktop, the agent.
// `save` is left empty here: the verb layer fills it with the save verb.
PanelIo live_panel_io();
// The live seams with the readiness guard, the agent, the open and the save
// verb taken from the port.
PanelIo panel_io(zeziru::Port& port);

// One result row of the panel.
struct PanelRow {
  std::string name, description, footprint;
  nlohmann::json rect;  // as the UI tree gave it, or null
};

// What one read of the panel's UI tree yields.
struct PanelReading {
  std::optional<std::int64_t> results_count;
  std::vector<PanelRow> rows;
  std::optional<std::pair<std::int64_t, std::int64_t>> search_box;
};

// Window filters of the panel host search.
bool is_xp_panel_class(const win32::ChildWindow& w);
bool is_hwnd_wrapper_class(const win32::ChildWindow& w);
bool is_components_title(const win32::ChildWindow& w);

// The panel's WPF host among the main window's descendants: the first visible
// "HwndWrapper..." window with a visible "Components" window among its
// ancestors (8 at most, each found among the listed windows).
std::optional<win32::Hwnd> find_panel_host(const std::vector<win32::ChildWindow>& windows);
// Brings Zeziru forward and finds the panel's host, opening the panel once
// when the first look does not find it.
std::optional<win32::Hwnd> open_components_panel(const PanelIo& io);
// The `seen` member of "components_panel_not_found".
nlohmann::json list_panel_hosts(const PanelIo& io);

// The walk that fills a reading from a UI tree node.
void parse_panel_rows(const nlohmann::json& node, PanelReading& reading, bool inside_grid);
// One desktop_ui_tree of the host, parsed.
PanelReading panel_ui_tree(win32::Hwnd host, const PanelIo& io);
// Types the query into the panel's search box and waits for rows: the rows
// (possibly none), or the failure reply "search_box_not_found".
std::expected<std::vector<PanelRow>, nlohmann::json> type_components_search(win32::Hwnd host, const std::string& query,
                                                                            const PanelIo& io);
// The first min(n, rows) rows as result entries {index, name, description, footprint}.
nlohmann::json result_rows(const std::vector<PanelRow>& rows, std::size_t n);

// A number rounded to the nearest integer, halves away from zero, saturating
// at the 64-bit limits; NaN and non-numbers give 0.
std::int64_t rounded_i64(const nlohmann::json& value);
// The sheet's component records (empty when it cannot be opened or read);
// none when the sheet could not be read at all, with that failure reply.
std::expected<nlohmann::json, nlohmann::json> read_sheet_components(const std::string& sheet, const PanelIo& io);

nlohmann::json workspace_search(const nlohmann::json& args, const PanelIo& io);
nlohmann::json workspace_place(const nlohmann::json& args, const PanelIo& io);

}  // namespace workspace
