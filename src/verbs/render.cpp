// Picture verbs: sheets, boards and layers printed by Zeziru to PDF and
// rendered to PNG, and library parts captured from Zeziru's library editors.
#include <nlohmann/json.hpp>

#include <array>

#include "cloud/a365/a365.hpp"
#include "board/fplayers/fplayers.hpp"
#include "projects/project/project.hpp"
#include "outputs/render/render.hpp"
#include "board/pcb/pcb.hpp"
#include "schematic/sch/pdf.hpp"
#include "projects/surfaces/surfaces.hpp"
#include "verbs/port.hpp"
#include "verbs/branches.hpp"
#include "zeziru/zeziru/zeziru.hpp"

namespace verbs {
namespace {

using nlohmann::json;

// Answers the picture verbs by handing the caller's arguments, with a set of live callbacks, to
// the render module. Board pictures get the readiness check, the board read, the open, the project
// lookup, the PDF export and the step from PDF to PNG. Library views get the library displays, the
// footprint read and base64 decoding. The callbacks are matched by position, so their order must
// follow the two service structs.
render::BoardPictureServices board_picture_services() {
  return {
      [] { return zeziru::require_zeziru_ready(); },
      [](const json& args) { return pcb::routing_state(args, live_board_io()); },
      [](const std::string& path, std::uint64_t timeout_secs) {
        return zeziru::open_or_error_reply(path, timeout_secs);
      },
      [](std::string_view document) { return project::find_project_for_document(document); },
      [](const json& args) { return sch::export_pdf(args); },
      [](const std::string& pdf, const std::string& png, std::uint64_t width) {
        // Takes the PDF written by the export and the PNG path to write, so it can only run after
        // the export callback.
        return render::run_render_script(pdf, png, width);
      },
  };
}

// The readiness check comes first here as in the board set, but there is no open callback: the
// show calls get the caller's arguments directly.
render::LibraryViewServices library_view_services() {
  return {
      [] { return zeziru::require_zeziru_ready(); },
      [](const json& args) { return surfaces::show_symbol(args); },
      [](const json& args) { return surfaces::show_footprint(args); },
      [](const json& args) { return surfaces::show_3d_chip(args); },
      [](const json& args) { return fplayers::read_footprint(args); },
      [](std::string_view text) { return a365::base64_decode_lenient(text); },
  };
}

// Gets no callbacks, unlike the other handlers here.
json render_schematic(const Call& call) { return render::render_schematic(call.args); }
// The services are made anew for each call; their lambdas capture nothing, so no state passes from
// one picture to the next.
json render_board_3d(const Call& call) { return render::render_board_3d(call.args, board_picture_services()); }
json render_board(const Call& call) { return render::render_board(call.args, board_picture_services()); }
json render_board_layers(const Call& call) {
  return render::render_board_layers(call.args, board_picture_services());
}
json library_views(const Call& call) { return render::library_views(call.args, library_view_services()); }

constexpr std::array kBranches = {Branch{"render_schematic", &render_schematic},
                                  Branch{"render_board_3d", &render_board_3d},
                                  Branch{"render_board", &render_board},
                                  Branch{"render_board_layers", &render_board_layers},
                                  Branch{"library_views", &library_views}};

}  // namespace

namespace families {
// Refers to the static table above, so the span may be kept.
std::span<const Branch> render() { return kBranches; }
}  // namespace families

}  // namespace verbs
