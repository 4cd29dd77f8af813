// The stand-in's PDF output medium: the sheets of a project printed one page
// each, the board's composite print of chosen layers and its 3D print, into
// one real PDF (cairo).
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "machine.hpp"

namespace standin::commands {

// One output of the OutJob on the PDF medium, as it prints.
struct PrintOutput {
  enum class Kind { sheets, composite, view3d };
  Kind kind = Kind::sheets;
  // Composite: Zeziru's layer names in print order, mirrored on request, of
  // the area (left, bottom, right, top in internal units) or of the design
  // extent.
  std::vector<std::string> layers;
  bool mirror = false;
  std::optional<std::array<std::int64_t, 4>> area;
  // The page: A4 landscape unless the output's page options say portrait.
  bool landscape = true;
  // 3D print: looking down at the top, else up at the bottom.
  bool from_top = true;
};

// Reads one output's print settings from its key/value lines (the keys of
// the output numbered `number`): kind from `type`, page, area, mirror, layers
// and 3D view.
PrintOutput print_output(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& type,
                         const std::string& number);

// The board of the project's first board document for its prints:
// {state: its routing state, bodies, graphics}, the open document's as
// edited; null when the project has none the machine can read.
nlohmann::json project_board(Machine& m, const std::filesystem::path& project);

// What the board prints read of a board file's content: {state, bodies,
// graphics, pours (its pour_info)}; null without a routing state.
nlohmann::json board_print(const nlohmann::json& board);

// The main window's picture: a title band of `band` pixels over the document
// in front, a board (as board_print gives it) drawn layer by layer as the
// composite print draws them, or a sheet's paper with its wires and parts;
// a plain body for neither.
std::string document_png(const nlohmann::json& board, const nlohmann::json& sheet, std::uint32_t width,
                         std::uint32_t height, std::uint32_t band);

// Prints the outputs in order into `file`: the project's sheets, and the
// board (`board`: {state: the routing state, bodies}) for the board prints;
// false when nothing could be written.
bool print_pdf(Machine& m, const std::filesystem::path& project, const std::filesystem::path& file,
               const std::vector<PrintOutput>& outputs, const nlohmann::json& board);

}  // namespace standin::commands
