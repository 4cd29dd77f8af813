// Zeziru's Import Wizard as the stand-in plays it for EAGLE designs: opened
// by "-RImporterManager:RunImporterManagerDialog" as a window titled "Import
// Wizard" whose importer list (after Next) holds "EAGLE Projects and
// Designs"; choosing it and Next make it the "EAGLE Import Wizard", whose
// Add opens the "Load EAGLE Designs" file dialog (edit "File name:", control
// "1148", Enter); Next steps its pages (Sheet_Files, Sheet_Options,
// Sheet_IntLib with the output folder "DirEdit_IntLib", Sheet_Output, which
// moves on by itself, Sheet_Finish); Finish writes the project, its board
// (read from the EAGLE .brd) and the importer's log, and closes it. The
// control action "import_wizard" makes it stall on a page, refuse file
// names or leave the EAGLE row out.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

#include "machine.hpp"

namespace standin::wizard {

// The wizard command: the chooser opens in the instance (once).
void open(State& s, std::uint32_t pid);

// The relay on the wizard's windows; none when `hwnd` is not one of them.
std::optional<OpResult> ui_tree(State& s, std::int64_t hwnd);
std::optional<OpResult> find_controls(State& s, std::int64_t hwnd, const nlohmann::json& args);
std::optional<OpResult> click(State& s, std::int64_t hwnd, std::int64_t x, std::int64_t y);
std::optional<OpResult> ui_set(State& s, const nlohmann::json& args);
std::optional<OpResult> press_key(State& s, std::int64_t hwnd, std::string_view key);
// Button presses; Finish writes the imported files (outside the lock).
std::optional<OpResult> ui_click(Machine& m, const nlohmann::json& args);

// Control action "import_wizard": {stallOn, refuseFileName, noEagleRow, outputMs}.
nlohmann::json setup(Machine& m, const nlohmann::json& request);

}  // namespace standin::wizard
