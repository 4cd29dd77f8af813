// Zeziru's output job manager, played: the outputs an OutJob enables on one
// medium generated into "Project Outputs for <project>" beside the project,
// from the project's board as it stands (copper Gerbers by its copper layer
// count, the outline as RS-274X strokes, drill, pick and place, BOM, the ODB++
// job, the IPC-2581 document and IPC-356 files; an ExportSTEP output writes the project's board
// as STEP under "ExportSTEP", ExportPARASOLID and ExportVRML a small .x_t or
// .wrl two folders down; a Publish medium prints one PDF). Before
// generating, a board whose file marks `healthIssues` raises Zeziru's project
// health-check dialog and waits for its answer; a medium that is not a folder
// of generated files leaves a save-as dialog open and writes nothing. The
// process a script runs (WorkspaceManager:GenerateReport) comes here.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "commands/outputs.hpp"

#include "commands/board.hpp"
#include "commands/documents.hpp"
#include "commands/pdf_print.hpp"
#include "commands/step.hpp"
#include "commands/table.hpp"
#include "desktop/model.hpp"
#include "exports.hpp"
#include "fields.hpp"
#include "played/exchange.hpp"
#include "played/played.hpp"
#include "eda_base/text_ascii.hpp"

namespace standin::commands {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using eda_checks::text::ascii_lower;

constexpr double kUnitsPerMm = 393700.78740157484;
constexpr std::int64_t kMechanical1 = 57;

// An OutJob's first output group as key/value pairs in file order.
std::vector<std::pair<std::string, std::string>> group_entries(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  bool in_group = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[') && line.ends_with(']')) {
      if (in_group) break;
      in_group = line == "[OutputGroup1]";
      continue;
    }
    const auto eq = line.find('=');
    if (in_group && eq != std::string::npos) out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

std::string value_of(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& key) {
  for (const auto& [k, v] : entries) {
    if (k == key) return v;
  }
  return {};
}

bool has_key(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& key) {
  return std::ranges::any_of(entries, [&](const auto& e) { return e.first == key; });
}

// The types of the outputs the OutJob enables on the medium numbered
// `m_text`, in output order.
std::vector<std::string> medium_output_types(const std::vector<std::pair<std::string, std::string>>& entries,
                                             const std::string& m_text) {
  std::vector<std::string> types;
  for (int n = 1; n <= 256; ++n) {
    const std::string key = std::to_string(n);
    if (!has_key(entries, "OutputType" + key)) continue;
    const std::string assigned = value_of(entries, "OutputEnabled" + key + "_OutputMedium" + m_text);
    if (assigned.empty() || assigned == "0") continue;
    types.push_back(value_of(entries, "OutputType" + key));
  }
  return types;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The project an OutJob belongs to: the project file beside it that lists it,
// else the first project file beside it, else the OutJob itself.
fs::path project_of(const fs::path& outjob) {
  std::vector<fs::path> projects;
  std::error_code ec;
  for (fs::directory_iterator it(outjob.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (ascii_lower(it->path().extension().string()) == ".prjpcb") projects.push_back(it->path());
  }
  std::ranges::sort(projects);
  const std::string wanted = ascii_lower("DocumentPath=" + outjob.filename().string());
  for (const auto& p : projects) {
    const std::string text = ascii_lower(read_text(p));
    if (text.find(wanted) != std::string::npos) return p;
  }
  return projects.empty() ? outjob : projects.front();
}

// The project an OutJob runs in: the open project that lists it, else the
// project in focus (the one opened last), else the project file beside it
// (project_of).
fs::path project_for(Machine& m, const std::string& outjob) {
  const std::string name = ascii_lower(file_name(outjob));
  const std::string open = in_instance(m, [&](State&, Instance& inst, std::size_t) {
                             for (const auto& [project, listed] : inst.projects) {
                               if (std::ranges::find(listed, name) != listed.end()) return project;
                             }
                             return focused_project(inst);
                           }).value_or(std::string());
  return open.empty() ? project_of(m.setup().local_path(outjob)) : m.setup().local_path(open);
}

std::string coord(double units) { return std::to_string(std::llround(units / kUnitsPerMm * 1e6)); }

// A Gerber file of strokes: tracks [x1, y1, x2, y2] and counter-clockwise arcs
// [cx, cy, r, startAngle, endAngle] (millidegrees), board units.
std::string gerber(const std::string& layer, const json& tracks, const json& arcs) {
  std::string t = "G04 " + layer + "*\n%FSLAX46Y46*%\n%MOMM*%\n%ADD10C,0.100*%\nD10*\nG01*\nG75*\n";
  for (const json& tr : tracks) {
    t += "X" + coord(static_cast<double>(int_at(tr, 0))) + "Y" + coord(static_cast<double>(int_at(tr, 1))) + "D02*\n";
    t += "X" + coord(static_cast<double>(int_at(tr, 2))) + "Y" + coord(static_cast<double>(int_at(tr, 3))) + "D01*\n";
  }
  for (const json& a : arcs) {
    const double cx = static_cast<double>(int_at(a, 0)), cy = static_cast<double>(int_at(a, 1));
    const double r = static_cast<double>(int_at(a, 2));
    const double a0 = static_cast<double>(int_at(a, 3)) / 1000.0 * std::numbers::pi / 180.0;
    const double a1 = static_cast<double>(int_at(a, 4)) / 1000.0 * std::numbers::pi / 180.0;
    const double sx = cx + r * std::cos(a0), sy = cy + r * std::sin(a0);
    t += "X" + coord(sx) + "Y" + coord(sy) + "D02*\n";
    t += "G03X" + coord(cx + r * std::cos(a1)) + "Y" + coord(cy + r * std::sin(a1)) + "I" + coord(cx - sx) + "J" +
         coord(cy - sy) + "D01*\nG01*\n";
  }
  return t + "M02*\n";
}

// The board outline's pieces as tracks and arcs: a vertex [x, y, 0] runs
// straight to the next one; [x, y, 1, cx, cy, r, a0, a1] is an arc from its
// start angle to its end angle, then straight on to the next vertex.
std::pair<json, json> outline_pieces(const json& outline) {
  json tracks = json::array(), arcs = json::array();
  const std::size_t n = outline.is_array() ? outline.size() : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const json& v = outline[i];
    const json& next = outline[(i + 1) % n];
    std::int64_t x = int_at(v, 0), y = int_at(v, 1);
    if (int_at(v, 2) == 1) {
      arcs.push_back({int_at(v, 3), int_at(v, 4), int_at(v, 5), int_at(v, 6), int_at(v, 7)});
      const double r = static_cast<double>(int_at(v, 5));
      const double a1 = static_cast<double>(int_at(v, 7)) / 1000.0 * std::numbers::pi / 180.0;
      x = int_at(v, 3) + std::llround(r * std::cos(a1));
      y = int_at(v, 4) + std::llround(r * std::sin(a1));
    }
    if (x != int_at(next, 0) || y != int_at(next, 1)) tracks.push_back({x, y, int_at(next, 0), int_at(next, 1)});
  }
  return {tracks, arcs};
}

// What the generation reads of the current board, copied under the lock.
// The top overlay as tracks and arcs for its Gerber: the overlay tracks and
// arcs, the free lines and arcs, and each free text and shown part label as
// the outline of its box (the played export draws no letters).
std::pair<json, json> overlay_pieces(const json& board, std::int64_t layer) {
  json tracks = json::array(), arcs = json::array();
  const json& state = json_member(board, "routing_state");
  for (const json& t : json_list(state, "tracks")) {
    if (int_at(t, 5) == layer) tracks.push_back(t);
  }
  for (const json& a : json_list(state, "arcs")) {
    if (int_at(a, 6) == layer) arcs.push_back({int_at(a, 0), int_at(a, 1), int_at(a, 2), int_at(a, 3), int_at(a, 4)});
  }
  const auto box = [&](const std::array<std::int64_t, 4>& b) {
    tracks.push_back({b[0], b[1], b[2], b[1]});
    tracks.push_back({b[2], b[1], b[2], b[3]});
    tracks.push_back({b[2], b[3], b[0], b[3]});
    tracks.push_back({b[0], b[3], b[0], b[1]});
  };
  for (const json& g : json_list(board, "graphics")) {
    if (!g.is_string()) continue;
    const std::string& s = g.get_ref<const std::string&>();
    const std::string prefix_line = "line:" + std::to_string(layer) + ":", prefix_arc = "arc:" + std::to_string(layer) + ":",
                      prefix_text = "text:" + std::to_string(layer) + ":";
    const auto nums = [&](std::size_t from) {
      std::vector<std::int64_t> n;
      const std::size_t end = s.find(':', from);
      for (const std::string& piece : split_text(s.substr(from, end == std::string::npos ? std::string::npos : end - from), ',')) {
        n.push_back(std::atoll(piece.c_str()));
      }
      n.resize(std::max<std::size_t>(n.size(), 6), 0);
      return std::pair{n, end == std::string::npos ? std::string() : s.substr(end + 1)};
    };
    if (s.starts_with(prefix_line)) {
      const auto [n, rest] = nums(prefix_line.size());
      tracks.push_back({n[0], n[1], n[2], n[3]});
    } else if (s.starts_with(prefix_arc)) {
      const auto [n, rest] = nums(prefix_arc.size());
      arcs.push_back({n[0], n[1], n[2], n[3], n[4]});
    } else if (s.starts_with(prefix_text)) {
      const auto [n, rest] = nums(prefix_text.size());
      box(text_box(n[0], n[1], n[2], static_cast<double>(n[3]) / 1000.0, rest.size(), n[4] != 0));
    }
  }
  for (const json& comp : json_list(state, "comps")) {
    if ((int_at(comp, 4) == 32 ? 34 : 33) != layer) continue;
    for (const bool designator : {true, false}) {
      const PartLabel label = part_label(board, comp, designator);
      if (label.shown && !label.text.empty()) box(label.box);
    }
  }
  return {std::move(tracks), std::move(arcs)};
}

// What the generation reads of a board: its copper layer count, its outline,
// whether the outline goes on the Gerbers, whether the project's health
// check finds issues, and its Mechanical 1 strokes.
json board_snapshot(const json& board, std::string_view document) {
  const json& state = board.contains("routing_state") && board["routing_state"].is_object() ? board["routing_state"]
                                                                                           : json::object();
  json mech_tracks = json::array(), mech_arcs = json::array();
  if (state.contains("tracks") && state["tracks"].is_array()) {
    for (const json& t : state["tracks"]) {
      if (int_at(t, 5) == kMechanical1) mech_tracks.push_back(t);
    }
  }
  if (state.contains("arcs") && state["arcs"].is_array()) {
    for (const json& a : state["arcs"]) {
      if (int_at(a, 6) == kMechanical1) mech_arcs.push_back(a);
    }
  }
  std::int64_t copper = 2;
  if (board.contains("layer_stack") && board["layer_stack"].is_object()) {
    if (const auto c = board["layer_stack"].find("copperLayers"); c != board["layer_stack"].end() && c->is_number_integer()) {
      copper = std::max<std::int64_t>(2, c->get<std::int64_t>());
    }
  }
  return {{"document", document},
          {"copper", copper},
          {"outline", state.contains("outline") ? state["outline"] : json::array()},
          {"outlineOnGerbers", !(board.contains("outlineOnGerbers") && board["outlineOnGerbers"] == false)},
          {"healthIssues", board.contains("healthIssues") && board["healthIssues"] == true},
          {"mechTracks", mech_tracks},
          {"mechArcs", mech_arcs},
          {"board", board}};
}

// The project's first board: its path as the project lists it (a relative
// one in the project's folder), and its content as it stands (an open
// document's as edited).
std::pair<std::string, std::optional<json>> listed_board(Machine& m, const fs::path& project) {
  for (std::string path : project_documents(m.setup(), project.string())) {
    if (!ascii_lower(path).ends_with(".pcbdoc")) continue;
    // Windows reads "\" and "/" alike: a path from the root without a drive
    // letter is one of this machine's own.
    if (path.starts_with('\\') || path.starts_with('/')) std::ranges::replace(path, '\\', '/');
    return {path, board_at(m, path)};
  }
  return {std::string(), std::nullopt};
}

// The board an OutJob's outputs are made from: its project's board, else (an
// OutJob in no project) the first board open in Zeziru.
std::pair<std::string, std::optional<json>> source_board(Machine& m, const fs::path& project) {
  auto found = listed_board(m, project);
  if (!found.first.empty()) return found;
  const std::string open = in_instance(m, [](State&, Instance& inst, std::size_t) {
                             for (const Document& d : inst.documents) {
                               if (ascii_lower(d.name).ends_with(".pcbdoc") && !d.board.empty()) return d.path;
                             }
                             return std::string();
                           }).value_or(std::string());
  if (open.empty()) return found;
  return {open, board_at(m, open)};
}

// Raises the health-check dialog and waits for its answer: true when
// "Generate Outputs" was pressed.
bool health_check(Machine& m) {
  DialogSpec box;
  box.title = "Project Health Check";
  box.class_name = "TProjectHealthCheckForm";
  box.body = "The project has issues that may affect the outputs. Review them before generating.";
  box.buttons = {"Generate Outputs", "Cancel"};
  return await_answer(m, box, 120s).value_or("cancel") == "generate outputs";
}

void write_file(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A Publish medium: the "Schematic Print" outputs assigned to it print the
// project's sheets, a "Composite" output the board's composite print and a
// "PCB 3D Print" its 3D print, in output order, into one PDF named by
// the OutJob's OutputFileName1 under "Project Outputs for <project>" beside
// the project.
json publish_pdf(Machine& m, const fs::path& project, const fs::path& outjob_path,
                 const std::vector<std::pair<std::string, std::string>>& entries, const std::string& m_text) {
  std::vector<PrintOutput> prints;
  bool board_prints = false;
  json generated_types = json::array();
  for (int n = 1; n <= 256; ++n) {
    const std::string key = std::to_string(n);
    if (!has_key(entries, "OutputType" + key)) continue;
    const std::string assigned = value_of(entries, "OutputEnabled" + key + "_OutputMedium" + m_text);
    if (assigned.empty() || assigned == "0") continue;
    const std::string type = value_of(entries, "OutputType" + key);
    if (type != "Schematic Print" && type != "Composite" && type != "PCB 3D Print") continue;
    prints.push_back(print_output(entries, type, key));
    board_prints = board_prints || type != "Schematic Print";
    generated_types.push_back(type);
  }
  const std::string text = read_text(outjob_path);
  std::string name = project.stem().string() + ".pdf";
  if (const auto at = text.find("\nOutputFileName1="); at != std::string::npos) {
    const auto start = at + std::string_view("\nOutputFileName1=").size();
    std::string value = text.substr(start, text.find_first_of("\r\n", start) - start);
    if (!value.empty() && value.find_first_of("/\\") == std::string::npos) name = value;
  }
  json board;
  if (board_prints) {
    const auto [board_path, content] = source_board(m, project);
    if (content) board = board_print(*content);
  }
  const std::string relative = "Project Outputs for " + project.stem().string() + "/" + name;
  if (!print_pdf(m, project, project.parent_path() / relative, prints, board)) {
    return {{"ok", false}, {"error", "the PDF could not be written"}};
  }
  return {{"ok", true}, {"generated", generated_types}, {"files", json::array({relative})}};
}

// An ExportSTEP output: the STEP file of the project's first board, under
// "ExportSTEP" in the project's output folder.
json export_step_output(Machine& m, const fs::path& project) {
  const auto [board_path, board] = listed_board(m, project);
  if (!board) return {{"ok", false}, {"error", "the project names no board that can be opened: " + board_path}};
  const std::string stem = fs::path(commands::file_name(board_path)).stem().string();
  const std::string relative = "ExportSTEP/" + stem + ".step";
  write_file(project.parent_path() / ("Project Outputs for " + project.stem().string()) / relative, step_file(*board, stem));
  return {{"ok", true}, {"generated", json::array({"ExportSTEP"})}, {"files", json::array({relative})}};
}

// An ExportPARASOLID or ExportVRML output: a small .x_t or .wrl of the
// project's first board, two folders down in the project's output folder
// (nothing when the control action "export_3d" turned these outputs off).
json export_solid_output(Machine& m, const fs::path& project, const std::string& type) {
  const auto [board_path, board] = listed_board(m, project);
  if (!board) return {{"ok", false}, {"error", "the project names no board that can be opened: " + board_path}};
  if (!m.store().with([](State& s) { return s.outjob_3d_writes; })) {
    return {{"ok", true}, {"generated", json::array()}, {"files", json::array()}};
  }
  const std::string file = commands::file_name(board_path);
  const std::string stem = fs::path(file).stem().string();
  const std::string extension = type == "ExportVRML" ? "wrl" : "x_t";
  const std::string relative = type + "/" + stem + "/" + stem + "." + extension;
  write_file(project.parent_path() / ("Project Outputs for " + project.stem().string()) / relative,
             exports::solid_text(extension, file));
  return {{"ok", true}, {"generated", json::array({type})}, {"files", json::array({relative})}};
}

}  // namespace

json generate_outputs(Machine& m, const std::string& path_text, const std::string& medium) {
  const fs::path path = m.setup().local_path(path_text);
  std::error_code ec;
  if (path_text.empty() || !fs::is_regular_file(path, ec)) return {{"ok", false}, {"error", "no OutJob file at " + path_text}};
  const auto entries = group_entries(read_text(path));
  std::optional<int> index;
  for (int k = 1; k <= 64 && !index; ++k) {
    if (has_key(entries, "OutputMedium" + std::to_string(k)) && value_of(entries, "OutputMedium" + std::to_string(k)) == medium) index = k;
  }
  if (!index) return {{"ok", false}, {"error", "no medium '" + medium + "' in " + path_text}};
  const std::string m_text = std::to_string(*index);
  const fs::path project = project_for(m, path_text);
  if (value_of(entries, "OutputMedium" + m_text + "_Type") == "Publish") return publish_pdf(m, project, path, entries, m_text);
  if (value_of(entries, "OutputMedium" + m_text + "_Type") != "GeneratedFiles") {
    DialogSpec save_as;
    save_as.title = "Save As";
    save_as.class_name = "#32770";
    save_as.body = "File name:";
    save_as.buttons = {"Save", "Cancel"};
    save_as.modal = false;
    m.raise_dialog(save_as);
    return {{"ok", true}, {"generated", json::array()}, {"files", json::array()}};
  }
  const auto types = medium_output_types(entries, m_text);
  if (std::ranges::find(types, "ExportSTEP") != types.end()) return export_step_output(m, project);
  for (const std::string solid : {"ExportPARASOLID", "ExportVRML"}) {
    if (std::ranges::find(types, solid) != types.end()) return export_solid_output(m, project, solid);
  }
  const auto [board_path, content] = source_board(m, project);
  if (!content || !content->contains("routing_state")) return {{"ok", false}, {"error", "no board to make the outputs of"}};
  const json board = board_snapshot(*content, board_path);
  if (board["healthIssues"] == true && !health_check(m)) {
    return {{"ok", false}, {"error", "output generation cancelled at the project health check"}};
  }

  const fs::path folder = project.parent_path() / ("Project Outputs for " + project.stem().string());
  const std::string stem = fs::path(commands::file_name(board_path)).stem().string();
  std::vector<std::pair<std::string, std::string>> files;  // relative path, content
  const auto gerbers = [&] {
    const std::int64_t copper = board["copper"].get<std::int64_t>();
    const json& content = board["board"];
    files.emplace_back("Gerber/" + stem + ".GTL", played::gerber_copper(content, 1, "Top Layer"));
    for (std::int64_t k = 1; k + 2 <= copper; ++k) {
      files.emplace_back("Gerber/" + stem + ".G" + std::to_string(k),
                         played::gerber_copper(content, k + 1, "Mid-Layer " + std::to_string(k)));
    }
    files.emplace_back("Gerber/" + stem + ".GBL", played::gerber_copper(content, 32, "Bottom Layer"));
    const auto [overlay_tracks, overlay_arcs] = overlay_pieces(content, 33);
    files.emplace_back("Gerber/" + stem + ".GTO", gerber("Top Overlay", overlay_tracks, overlay_arcs));
    const auto [tracks, arcs] = outline_pieces(board["outline"]);
    files.emplace_back("Gerber/" + stem + ".GKO", board["outlineOnGerbers"] == true ? gerber("Keep-Out Layer", tracks, arcs)
                                                                                    : gerber("Keep-Out Layer", json::array(), json::array()));
    if (!board["mechTracks"].empty() || !board["mechArcs"].empty()) {
      json arcs1 = json::array();
      for (const json& a : board["mechArcs"]) arcs1.push_back({int_at(a, 0), int_at(a, 1), int_at(a, 2), int_at(a, 3), int_at(a, 4)});
      files.emplace_back("Gerber/" + stem + ".GM1", gerber("Mechanical 1", board["mechTracks"], arcs1));
    }
  };
  json generated_types = json::array();
  for (const std::string& type : medium_output_types(entries, m_text)) {
    if (type == "Gerber") {
      gerbers();
    } else if (type == "NC Drill") {
      files.emplace_back("NC Drill/" + stem + ".DRL", played::excellon_drill(board["board"]));
    } else if (type == "Pick Place") {
      files.emplace_back("Pick Place/Pick Place for " + stem + ".csv", played::pick_place_csv(board["board"]));
    } else if (type == "BOM_PartType") {
      files.emplace_back("Bill of Materials/Bill of Materials-" + project.stem().string() + ".csv", played::bom_csv(board["board"]));
    } else if (type == "ODB") {
      files.emplace_back("ODB/" + stem + ".tgz", played::odb_archive(board["board"], board["copper"].get<std::int64_t>(), stem));
    } else if (type == "IPC2581") {
      files.emplace_back("IPC-2581/" + stem + ".xml",
                         played::ipc2581_document(board["board"], board["copper"].get<std::int64_t>(), stem));
    } else if (type == "Test Points") {
      files.emplace_back("Test Point Report/" + stem + ".ipc", "P  JOB " + stem + "\n999\n");
    } else {
      continue;
    }
    generated_types.push_back(type);
  }
  json written = json::array();
  for (const auto& [relative, text] : files) {
    write_file(folder / relative, text);
    written.push_back(relative);
  }
  return {{"ok", true}, {"generated", generated_types}, {"files", written}};
}

}  // namespace standin::commands
