// Zeziru's File > Export entries as the stand-in plays them. X2.exe started
// again with "-RPCB:Export(Index=n)" opens entry n's "Export File" dialog
// once the menu has been opened since Zeziru started (the default; control
// action "export_3d" with `menuOpened` false leaves it unopened, and no entry
// opens anything). Its "Save as type" box names entry n's exporter (8
// Parasolid, 16 VRML), the file name box has automation id "1001", Save with
// a name brings up "Export Options", whose OK writes the board open in
// Zeziru in that format at the name and shows an "Information" box.
// The same control action's `outjobWrites` false makes the OutJob's Parasolid
// and VRML outputs write nothing.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machine.hpp"
#include "state.hpp"

namespace standin::exports {

// The forwarded "PCB:Export" of a running instance: the outcome text.
std::string open_entry(State& s, std::size_t instance, std::uint32_t pid, std::string_view index);

// The relay on an export dialog; none when `hwnd` is not one.
std::optional<OpResult> find_controls(Machine& m, const nlohmann::json& args);
std::optional<OpResult> ui_set(Machine& m, const nlohmann::json& args);
std::optional<OpResult> ui_click(Machine& m, const nlohmann::json& args);

// A small Parasolid ("x_t") or VRML ("wrl") text of a board by its name.
std::string solid_text(std::string_view extension, std::string_view board);

// Control action "export_3d": {menuOpened?, outjobWrites?}.
nlohmann::json setup(Machine& m, const nlohmann::json& request);

}  // namespace standin::exports
