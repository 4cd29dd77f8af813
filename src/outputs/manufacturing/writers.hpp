// The board file writers' testable parts: the board read they share, the stem
// of the board file's name, and the DXF and GenCAD exports with the board
// reads and the file writes behind one seam.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "board/pcb/pcb.hpp"
#include "base/support/caller_paths.hpp"
#include "eda_checks/writers/dxf.hpp"
#include "eda_checks/writers/gencad.hpp"

namespace zeziru {
class Port;
}  // namespace zeziru

namespace manufacturing {

// The port and the file system, whose hooks are this module's own.
struct WriterIo {
  zeziru::Port& port;
  // Creates the folder with its missing parents; the system's error text when it fails.
  std::function<std::optional<std::string>(const std::string& folder)> make_folder;
  // Writes the whole file (never leaving a truncated one); the system's error text when it fails.
  std::function<std::optional<std::string>(const std::string& path, std::string_view bytes)> write_file;
  // The refusal of an output path before anything is written (what may not be
  // replaced); unset, every path is taken.
  std::function<std::optional<nlohmann::json>(const std::string& path, const support::OutputRule& rule)> check_output;
  // The engine's writer the DXF export hands its input to.
  nlohmann::json (*dxf_writer)(const nlohmann::json& input) = &eda_checks::writers::dxf::export_dxf;
  nlohmann::json (*gencad_writer)(const nlohmann::json& input) = &eda_checks::writers::gencad::export_gencad;
};
// The seams over a port: the port and the real file system.
WriterIo writer_io(zeziru::Port& port);

struct BoardForWriter {
  nlohmann::json model;  // the whole routing_state reply
  std::string file;      // the board file's path
};
// Opens `filePath` when given, then reads the board model; the reply to answer
// when the open fails or the model names no board file.
std::expected<BoardForWriter, nlohmann::json> board_for_writer(const nlohmann::json& args, zeziru::Port& io);
// The board file's name without its last extension; "board" without a name.
std::string board_file_stem(std::string_view path);

// The verbs after the readiness guard.
nlohmann::json export_dxf_reply(const nlohmann::json& args, const WriterIo& io);
nlohmann::json export_gencad_reply(const nlohmann::json& args, const WriterIo& io);

}  // namespace manufacturing
