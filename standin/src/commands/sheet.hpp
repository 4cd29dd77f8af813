// The stand-in's sheet model, shared by the agent's sheet commands, the save
// of a sheet document and the fixture loader.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "machine.hpp"

namespace standin::commands {

// An item's key: its kind letter, ":" and its geometry ("W:0,0,1000,0").
std::string sheet_item_key(const nlohmann::json& item);
// A sheet file read as the model; null when it cannot be read.
nlohmann::json read_sheet_model(const std::string& file);
// The nets a simple compile of one sheet joins: {name: ["R1.1", ...]}.
nlohmann::json sheet_model_nets(const nlohmann::json& sheet);
// The sheet's saved binary file: a compound file whose FileHeader stream
// holds the records of its parts (with designator, comment, parameters and
// pins), sheet symbols with their entries, and ports.
// A sheet template's file (.SchDot) carries its records only, so a sheet
// made from the template opens empty.
std::string sheet_file_bytes(const nlohmann::json& sheet, bool with_model = true);
// The stream of a saved sheet file that holds the whole model, and the model
// read back from such a file (null for any other file).
inline constexpr std::string_view kSheetModelStream = "StandinModel";
nlohmann::json saved_sheet_model(const std::filesystem::path& file);
// A symbol library's saved file from its library fixture {"items": [...]}:
// a compound file with one "Data" stream per symbol.
std::string symbol_library_bytes(const nlohmann::json& library);
// A footprint library's saved file from its library fixture: a compound file
// with one storage per footprint, named after it.
std::string footprint_library_bytes(const nlohmann::json& library);
// Reads the focused sheet document's file into its model on first use, as
// the sheet commands do; nothing when the focused document is no sheet.
void load_current_sheet(Machine& m, const AgentCall& call);
// Runs `work` under the machine's lock on the model of the focused sheet
// document (read from its file on first use); setting `edited` marks the
// document changed. False when the focused document is no sheet, or its
// sheet cannot be read.
bool on_current_sheet(Machine& m,
                      const std::function<void(State&, nlohmann::json& sheet, Document& doc, bool& edited)>& work);

}  // namespace standin::commands
