// 3D geometry of the open board: a STEP file placed as a body of the board
// itself (no part owns it) with the parts' bodies it meets, and the board's
// 3D export as STEP, Parasolid or VRML through Zeziru's own exporters: the
// STEP export, a throwaway OutJob, and as the last lane the File > Export
// menu answered through its dialogs.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zeziru/agent/agent.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace geom3d {

// Every backslash a forward slash and every ASCII capital lower-case: the
// comparison key of paths that may differ in separators and letter case.
std::string backslashes_to_slashes(std::string_view text);

// ---------------------------------------------------------------------------
// STEP import

// zeziru_import_step: through the port, the readiness guard, opening the
// board, the agent, and the bodies verb on the current board.
nlohmann::json import_step(const nlohmann::json& args, zeziru::Port& port);

// ---------------------------------------------------------------------------
// 3D export

// A helper X2.exe started for one menu entry: waits for its end (true when it
// ended within the limit; it is never ended).
struct Helper {
  std::function<bool(std::chrono::nanoseconds limit)> wait;
};

// What the menu lane asks of Zeziru and the desktop: helper processes,
// dialogs and the relay, which the port does not offer.
struct MenuIo {
  std::function<std::optional<nlohmann::json>(std::string_view purpose)> approval;
  std::function<std::optional<nlohmann::json>(const std::string& path)> open;
  std::function<nlohmann::json()> agent_stop;
  std::function<nlohmann::json(std::chrono::seconds wait)> agent_start;
  std::function<std::optional<std::string>()> exe_path;
  std::function<std::expected<Helper, std::string>(const std::string& program, const std::string& argument)> spawn;
  std::function<nlohmann::json()> dialogs;  // the selected Zeziru's dialogs
  std::function<nlohmann::json(std::string_view operation, const nlohmann::json& args)> relay;  // 15 s
  std::function<void(std::int64_t hwnd, std::string_view button)> press;
};
MenuIo live_menu_io();

// What the export asks of Zeziru besides the menu lane (other verbs' work run
// in-process and the temporary folder, beyond what the port offers).
struct ExportIo {
  std::function<std::optional<nlohmann::json>()> ready;
  std::function<nlohmann::json(const nlohmann::json& args)> export_step;
  std::function<nlohmann::json(const nlohmann::json& args)> run_outjob;
  std::function<nlohmann::json(const agent::AgentRequest&)> agent;
  std::filesystem::path temp;  // the system's folder for temporary files
  MenuIo menu;
};
ExportIo live_export_io();

// The facts of one accepted Parasolid or VRML format.
struct ExportFormat {
  std::string_view kind;       // "PARASOLID" or "VRML"
  std::string_view extension;  // "x_t" or "wrl"
  std::string_view output;     // the OutJob output type and medium
  int preferred_index;         // the File > Export entry tried first
};

// The dialog whose title contains the text, looked for every 0.4 s until the
// whole seconds elapsed reach the limit; none when none came.
std::optional<std::int64_t> wait_for_window_title(std::string_view text, std::int64_t limit_secs, const MenuIo& io);

// The menu lane: Zeziru's File > Export entry of the format driven through
// its dialogs, writing the target path (backslash separators).
nlohmann::json export_by_menu(const nlohmann::json& args, const ExportFormat& format, std::string_view format_word,
                              const std::string& target, nlohmann::json outjob_first, const MenuIo& io);

// zeziru_export_3d.
nlohmann::json export_3d(const nlohmann::json& args, const ExportIo& io);

}  // namespace geom3d
