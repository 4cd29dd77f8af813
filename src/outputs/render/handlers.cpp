// The picture verbs' handlers: sheets, boards and layers printed by Zeziru to
// PDF and rendered to PNG, and library parts captured from Zeziru's library
// editors. None has a readiness guard of the dispatcher's: each guards itself
// through its services.
#include <nlohmann/json.hpp>

#include "cloud/a365/a365.hpp"
#include "board/fplayers/fplayers.hpp"
#include "projects/project/project.hpp"
#include "outputs/render/render.hpp"
#include "board/pcb/pcb.hpp"
#include "schematic/sch/pdf.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "zeziru/zeziru/port.hpp"

namespace render {
namespace {

using nlohmann::json;

// Binds the board picture code to the running program. The entries are matched by position, so
// their order must follow the members of BoardPictureServices. The first three hold the port by
// reference: the services must not outlive it, which holds here because each handler uses them
// within its own call.
BoardPictureServices board_picture_services(zeziru::Port& port) {
  return {
      [&port] { return port.require_ready(); },
      [&port](const json& args) { return pcb::routing_state(args, port); },
      [&port](const std::string& path, std::uint64_t timeout_secs) {
        // The picture code gives its timeout as a plain count, which is turned into seconds here.
        return port.open_document(path, std::chrono::seconds(timeout_secs));
      },
      [](std::string_view document) { return project::find_project_for_document(document); },
      [](const json& args) { return sch::export_pdf(args); },
      [](const std::string& pdf, const std::string& png, std::uint64_t width) {
        return run_render_script(pdf, png, width);
      },
  };
}

// The same binding for library views, again by position. The four entries that take a json
// argument look alike to the compiler, so a changed order among them could go unnoticed until the
// wrong view is captured.
LibraryViewServices library_view_services(zeziru::Port& port) {
  return {
      [&port] { return port.require_ready(); },
      [](const json& args) { return surfaces::show_symbol(args); },
      [](const json& args) { return surfaces::show_footprint(args); },
      [](const json& args) { return surfaces::show_3d_chip(args); },
      [](const json& args) { return fplayers::read_footprint(args); },
      [](std::string_view text) { return a365::base64_decode_lenient(text); },
  };
}

}  // namespace

// The sheet printing takes the arguments alone, so the port stays unnamed. The handlers below
// share their names with the functions they call; the services as second argument select the other
// overload.
json render_schematic(const zeziru::Call& call, zeziru::Port&) { return render_schematic(call.args); }
json render_board_3d(const zeziru::Call& call, zeziru::Port& port) {
  return render_board_3d(call.args, board_picture_services(port));
}
json render_board(const zeziru::Call& call, zeziru::Port& port) {
  return render_board(call.args, board_picture_services(port));
}
json render_board_layers(const zeziru::Call& call, zeziru::Port& port) {
  return render_board_layers(call.args, board_picture_services(port));
}
json library_views(const zeziru::Call& call, zeziru::Port& port) {
  return library_views(call.args, library_view_services(port));
}

}  // namespace render
