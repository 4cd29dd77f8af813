// The review checks the board report runs beside its own: the pin/pad check
// and the schematic review, each after the readiness guard, with the port to
// Zeziru (the agent round trip, opening a document) given.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zeziru/zeziru/call.hpp"

namespace eda_checks::schreview {
struct SheetDrawing;
}  // namespace eda_checks::schreview

namespace schwire {
struct SheetDump;
}  // namespace schwire

namespace zeziru {
class Port;
}  // namespace zeziru

namespace report {

// zeziru_pin_pad_check after the readiness guard: the project's saved sheets
// (`projectPath`) against the board Zeziru opens (`pcbPath`).
nlohmann::json pin_pad_check(const nlohmann::json& args, zeziru::Port& port);
// The comparison itself: the sheet parts as read_sheet_file gives them (with
// pins) against the board model (`components`, `pads`); the success reply.
nlohmann::json pin_pad_compare(const nlohmann::json& sheet_parts, const nlohmann::json& board_model);
// The comparison in its two steps: reading what it needs of both inputs (the
// designators and the upper-cased pin numbers and pad names), then comparing.
struct PinPadNames;
std::shared_ptr<const PinPadNames> read_pin_pad_names(const nlohmann::json& sheet_parts,
                                                      const nlohmann::json& board_model);
nlohmann::json compare_pin_pad_names(const PinPadNames& names);

// The seams of the schematic review: the live sheet dump, the project's
// compiled netlist and the engine's schematic review, which takes the sheets'
// drawings beside its JSON input (null when no sheet was drawn). None of them
// is on the port.
struct SchematicReviewIo {
  using Drawings = std::vector<eda_checks::schreview::SheetDrawing>;
  std::function<std::expected<schwire::SheetDump, nlohmann::json>(const nlohmann::json& args)> read_dump;
  std::function<nlohmann::json(const nlohmann::json& args)> netlist;
  std::function<nlohmann::json(const nlohmann::json& input, const Drawings* drawings)> engine;
};
SchematicReviewIo live_schematic_review_io();

// zeziru_schematic_review after the readiness guard: every sheet of the
// project (`projectPath`) read from disk with its pins and, unless `drawing`
// is the JSON false, from its live dump as a sheet description; the compiled
// netlist; the engine's reply with `sheets`, `unreadSheets` and
// `compileErrors` set on its success.
nlohmann::json schematic_review(const nlohmann::json& args, const SchematicReviewIo& io);
// The last component of a path once every '\\' is turned into '/'.
std::string sheet_file_name(std::string_view path);

// zeziru_cross_check after the readiness guard: with `projectPath` every saved
// sheet of the project against its board through the engine's cross-check,
// else one sheet against one board, both read through the agent.
nlohmann::json cross_check(const nlohmann::json& args, zeziru::Port& port);

// One side of the sheet mode ("board" or "sheet"): opens the path when one is
// given, then reads the current document of that kind; the agent's data, or
// the failure reply (with its `stage`).
std::expected<nlohmann::json, nlohmann::json> open_and_read_side(std::chrono::nanoseconds timeout,
                                                                std::string_view side,
                                                                const std::optional<std::string>& path,
                                                                zeziru::Port& port);

// The cross-check verb's handler.
nlohmann::json cross_check(const zeziru::Call& call, zeziru::Port& port);

}  // namespace report
