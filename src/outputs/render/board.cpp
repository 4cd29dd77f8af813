// Board 3D pictures: Zeziru's PCB 3D Print of the board's project, looking
// straight down at the top or up at the bottom, printed to PDF through the PDF
// export and rendered to PNG by the render script. The board and project
// lookup and the output folder are shared with the layer pictures.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>

#include "outputs/render/render.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"

using nlohmann::json;
namespace fs = std::filesystem;

namespace render {
namespace {

// The width argument is passed through clamped_int_arg with these two bounds, and kDefaultWidth is
// the value handed over for a call that gives none.
constexpr std::int64_t kMinWidth = 200;
constexpr std::int64_t kMaxWidth = 8000;
constexpr std::int64_t kDefaultWidth = 1600;

// Arguments a caller may send that render_board_3d does not act on. They cause no refusal: those
// present are listed in the reply, so that the caller can tell the picture was made without them.
constexpr std::array<std::string_view, 6> kOptionsNotApplied = {"height", "quality",     "background",
                                                                 "zoom",   "perspective", "format"};
// Further arguments that render_board reports in the same way, added after the ones from
// kOptionsNotApplied.
constexpr std::array<std::string_view, 3> kBoardOptionsNotApplied = {"refs", "marginMm", "rotate"};

constexpr std::string_view kHint =
    "Zeziru's own PCB 3D Print (its Assembly template's settings, looking straight down or up), printed to PDF and "
    "rendered by Windows: no window opens. Parts with no 3D body show as bare pads (zeziru_bodies lists them).";


}  // namespace

// Finds the board to print and its project, or gives the finished reply that the caller returns as
// it stands. The readiness check comes first, because without filePath the board is asked of the
// routing state. A board in no project is refused, since the print is started from the project's
// path.
std::expected<BoardProject, json> require_project(const json& args, const BoardPictureServices& io) {
  if (auto refused = io.ready()) return std::unexpected(std::move(*refused));
  std::string board = support::arg_text(args, "filePath").value_or(std::string());
  if (board.empty()) {
    // With no filePath the board is the one the routing state names as its file. When it names
    // none, the state reply itself becomes the refusal, so whatever it says about the reason
    // reaches the caller unchanged.
    json state = io.routing_state(json::object());
    const json* file = support::member(state, "file");
    if (file == nullptr || !file->is_string() || file->get_ref<const std::string&>().empty()) {
      return std::unexpected(std::move(state));
    }
    board = file->get<std::string>();
  }
  auto project = io.find_project(board);
  if (!project) {
    json reply = failure_reply("no_project", board + " is in no project beside it: Zeziru prints a project's documents");
    reply["_hint"] = "Add the board to a .PrjPcb in its folder, then run this again.";
    return std::unexpected(std::move(reply));
  }
  return BoardProject{std::move(board), std::move(*project)};
}

// An outputDir from the caller is used as it stands. Otherwise the folder is "render" beside the
// board; a board path without a folder part counts as lying in ".", so the result still has a
// folder. The layer pictures take their default folder from here too.
std::string output_dir(const json& args, std::string_view board) {
  if (auto given = support::arg_text(args, "outputDir")) return *given;
  const std::string folder = support::path_folder_text(board);
  return support::join_path_text(folder.empty() ? "." : folder, "render");
}

// Returns all of the given keys that args holds, not just the first, in the order of keys rather
// than of args. With neither present the result is empty, which becomes an empty array in the
// reply.
std::vector<std::string> first_present_key(const json& args, std::span<const std::string_view> keys) {
  std::vector<std::string> present;
  for (std::string_view key : keys) {
    if (support::member(args, key) != nullptr) present.emplace_back(key);
  }
  return present;
}

// Prints one side of the board to PDF and renders that PDF to PNG. The steps depend on each other:
// the project is needed for the print, the side and folder give the file names, and the render
// script reads the PDF the print has just written. A failure at one step returns its reply at once
// and leaves the later steps undone.
json render_board_3d(const json& args, const BoardPictureServices& io) {
  auto found = require_project(args, io);
  if (!found) return std::move(found.error());
  const json* side_arg = support::member(args, "side");
  // A side that is missing or is not a string counts as "top"; a string other than the two known
  // ones is refused below.
  const std::string side = side_arg != nullptr && side_arg->is_string() ? side_arg->get<std::string>() : "top";
  if (side != "top" && side != "bottom") {
    return failure_reply("not_supported", "side " + side +
                                        ": Zeziru's 3D print looks straight down at the top or up at the bottom; "
                                        "left, right, front and back need a window (zeziru_show_3d_board)");
  }
  const std::int64_t width = clamped_int_arg(args, "width", kDefaultWidth, kMinWidth, kMaxWidth);
  const std::string folder = output_dir(args, found->board);
  std::string stem = support::path_file_stem(found->board);
  if (stem.empty()) stem = "board";
  // The side is part of the name, so the top and bottom pictures of one board lie side by side:
  // amp.PcbDoc seen from below gives amp-3d-bottom.pdf and amp-3d-bottom.png.
  const std::string base = stem + "-3d-" + side;
  const std::string pdf = support::join_path_text(folder, base + ".pdf");
  const std::string png = support::join_path_text(folder, base + ".png");
  // The render folder beside the board is this verb's own: its print and its
  // picture are replaced as the board is rendered again. In a folder the
  // caller names an existing one is replaced only with overwrite; a file of
  // another kind never is. The picture is judged before anything is printed.
  const support::OutputRule rule = support::output_rule(
      args, {".png"}, false,
      support::arg_text(args, "outputDir") ? support::OutputFolder::callers : support::OutputFolder::own);
  if (auto refused = support::output_path(png, rule); !refused) return std::move(refused.error());
  // The error code overload keeps a failure to make the folder from throwing; the code goes on to
  // the print, whose own reply then decides.
  std::error_code ec;
  fs::create_directories(support::local_path(folder), ec);
  json exported =
      io.export_pdf({{"projectPath", found->project}, {"output", pdf}, {"board3d", side}, {"overwrite", rule.overwrite}});
  // The export's whole reply is kept under "reply", so that the cause of a failed print is not
  // lost behind the general message.
  if (!support::true_member(exported, "success")) {
    json reply = failure_reply("print_failed", "Zeziru's 3D print wrote no PDF");
    reply["reply"] = std::move(exported);
    return reply;
  }
  const auto rendered = io.render(pdf, png, static_cast<std::uint64_t>(width));
  if (!rendered) return failure_reply("render_failed", rendered.error());
  return {{"success", true},
          {"image", png},
          {"width", support::member_or_null(*rendered, "width")},
          {"height", support::member_or_null(*rendered, "height")},
          {"side", side},
          {"pdf", pdf},
          {"optionsNotApplied", first_present_key(args, kOptionsNotApplied)},
          {"windowEtiquette", "background"},
          {"_hint", kHint}};
}

// Runs render_board_3d and reshapes its successful reply; a failure is passed on untouched. The
// picture's path is given as "path" as well as "image", and the list of options not applied is
// extended by this verb's own.
json render_board(const json& args, const BoardPictureServices& io) {
  json reply = render_board_3d(args, io);
  if (!support::true_member(reply, "success")) return reply;
  reply["path"] = support::member_or_null(reply, "image");
  // The list is built anew from the names already reported, followed by the board ones: a call
  // with zoom and refs gives ["zoom", "refs"].
  json options = json::array();
  if (const json* own = support::member(reply, "optionsNotApplied"); own != nullptr && own->is_array()) {
    for (const json& name : *own) {
      if (name.is_string()) options.push_back(name);
    }
  }
  for (const std::string& name : first_present_key(args, kBoardOptionsNotApplied)) options.push_back(name);
  reply["optionsNotApplied"] = std::move(options);
  // The picture is not framed around the parts in refs, and the reply says so when refs was given;
  // without refs the member is absent.
  if (support::member(args, "refs") != nullptr) reply["framed"] = false;
  return reply;
}

}  // namespace render
