// The verb panelize: one board made into a production panel. Zeziru creates
// the panel document holding its embedded board array of the board and draws
// the outlines; everything else (the layout, the separation marks, the
// tooling holes and fiducials, the survey and JLCPCB's rules) is computed
// here and drawn through the board edit pipeline. The panel is saved, closed
// and added to the project.
//
// The source board is never touched: a panelPath naming it is refused before
// anything is closed or deleted. A panel that could not be saved stays open
// in Zeziru and the verb answers success false.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "zeziru/agent/agent.hpp"
#include "board/fab/fab.hpp"
#include "board/features/features.hpp"
#include "board/hier/hier.hpp"
#include "outputs/panel/internal.hpp"
#include "base/support/agent_path.hpp"
#include "base/support/caller_paths.hpp"
#include "base/support/support.hpp"
#include "eda_base/text_ascii.hpp"
#include "zeziru/zeziru/port.hpp"

namespace panel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using eda_checks::text::ascii_lower;

constexpr std::int64_t kMaxBoards = 400;
constexpr std::uint64_t kCloseAttempts = 3;
constexpr double kDefaultGap = 2.0, kDefaultRail = 5.0, kMinTabGap = 1.2;
constexpr double kToolingDrill = 2.0;

constexpr std::string_view kOutlineWhy =
    "every copy repeats it into the rails and the neighbouring boards: move it onto the board or delete it";
constexpr std::string_view kMechanicalError =
    "the board draws its outline on a mechanical layer, and every copy in the panel brings that outline along "
    "closed: a router following it cuts each board free, so mouse-bite tabs cannot hold";
constexpr std::string_view kMechanicalHint =
    "Use separation:\"vscore\" (boards edge to edge, JLCPCB's V-cut), or panelize without separation and order "
    "'Panel by JLCPCB' with mouse bites, or move the board's outline to a mechanical layer the Gerbers leave out.";
constexpr std::string_view kExistsHint =
    "Pass overwrite:true to close it in Zeziru (unsaved) and replace it, or choose another panelPath.";
constexpr std::string_view kHint =
    "The panel holds Zeziru's embedded board array of the board, which stays linked: edit the board and the panel "
    "follows. The outline layer (Mechanical 1, GM1) carries the panel frame, every board's outline and the V-CUT "
    "lines or tab rout path. With projectPath the panel joins the project: zeziru_export_manufacturing {pcbPath: "
    "the panel} makes its Gerbers. jlcpcb.rules lists each JLCPCB rule with ok true, false or null (a note).";

json failure(std::string_view code, std::string error) {
  return {{"success", false}, {"errorCode", code}, {"error", std::move(error)}};
}
json bad_args(std::string_view error) { return failure("bad_args", std::string(error)); }

enum class Separation : std::uint8_t { none, vscore, tabs };

struct Settled {
  std::string pcb, panel;
  std::int64_t rows = 1, cols = 2;
  Separation separation = Separation::none;
  std::string kind;  // the separation word, lower-cased
  double gap = 0.0, rail = 0.0;
  bool overwrite = false, tooling = true;
  std::optional<std::string> project;
};

// `rows` or `cols`: the integer given, the default for anything that is not
// a JSON integer, none for an integer past the signed 64-bit range.
std::optional<std::int64_t> count_arg(const json& args, std::string_view key, std::int64_t fallback) {
  const json* v = support::member(args, key);
  if (v == nullptr || !v->is_number()) return fallback;
  if (const auto n = support::int_value(*v)) return n;
  if (v->is_number_unsigned()) return std::nullopt;
  // An integer too long for 64 bits reads as a whole floating-point number.
  const double d = v->get<double>();
  if (d == std::trunc(d) && (d >= 0x1p63 || d < -0x1p63)) return std::nullopt;
  return fallback;
}

constexpr auto& number_arg = support::number_member;

// The same file: equal once "/" is "\" and ASCII case aside, or one file on disk.
bool same_file(std::string_view a, std::string_view b) {
  const auto key = [](std::string_view path) {
    std::string k = ascii_lower(path);
    std::ranges::replace(k, '/', '\\');
    return k;
  };
  if (key(a) == key(b)) return true;
  std::error_code ec;
  return fs::equivalent(support::local_path(a), support::local_path(b), ec) && !ec;
}

std::expected<Settled, json> settle_args(const json& args) {
  Settled s;
  const auto pcb = support::arg_text(args, "pcbPath"), panel = support::arg_text(args, "panelPath");
  if (!pcb || !panel || pcb->empty() || panel->empty()) {
    return std::unexpected(bad_args("pcbPath (the board) and panelPath (the new panel .PcbDoc) are required"));
  }
  s.pcb = *pcb;
  s.panel = *panel;
  if (!ascii_lower(s.panel).ends_with(".pcbdoc")) return std::unexpected(bad_args("panelPath must end in .PcbDoc"));

  const auto rows = count_arg(args, "rows", 1), cols = count_arg(args, "cols", 2);
  // Each count is bounded before the product, which then cannot overflow.
  if (!rows || !cols || *rows < 1 || *cols < 1 || *rows > kMaxBoards || *cols > kMaxBoards ||
      *rows * *cols > kMaxBoards) {
    return std::unexpected(bad_args("rows and cols are 1 or more, at most 400 boards"));
  }
  s.rows = *rows;
  s.cols = *cols;

  s.kind = ascii_lower(support::arg_text_or(args, "separation", "none"));
  if (s.kind == "none") {
    s.separation = Separation::none;
  } else if (s.kind == "vscore") {
    s.separation = Separation::vscore;
  } else if (s.kind == "tabs") {
    s.separation = Separation::tabs;
  } else {
    return std::unexpected(
        bad_args("separation is none, vscore (V-cut lines, boards edge to edge) or tabs (mouse bites)"));
  }
  const auto gap = number_arg(args, "gapMm");
  if (s.separation == Separation::vscore) {
    if (gap && *gap != 0) return std::unexpected(bad_args("V-score boards sit edge to edge: leave gapMm out or pass 0"));
    s.gap = 0;
  } else {
    s.gap = gap.value_or(kDefaultGap);
  }
  s.rail = number_arg(args, "railMm").value_or(kDefaultRail);
  if (s.gap < 0 || s.rail < 0) return std::unexpected(bad_args("gapMm and railMm are 0 or more"));
  if (s.separation == Separation::tabs && s.gap < kMinTabGap) {
    return std::unexpected(bad_args("mouse bites need a gap of 1.2 mm or more (JLCPCB: 1.6 or 2.0 typical)"));
  }

  // The paths reach the file system here (the panel file may be deleted, the
  // project file is rewritten): a NUL would cut a name short and name
  // another file.
  s.project = support::arg_text(args, "projectPath");
  for (const std::string* path : {&s.pcb, &s.panel, s.project ? &*s.project : &s.pcb}) {
    if (auto refused = support::path_text_refusal(*path, false)) return std::unexpected(std::move(*refused));
  }
  if (same_file(s.pcb, s.panel)) return std::unexpected(bad_args("panelPath must not be the board itself (pcbPath)"));

  s.overwrite = support::flag_on(args, "overwrite");
  s.tooling = support::flag_not_off(args, "toolingHoles");
  return s;
}

json call(zeziru::Port& io, const agent::Command& command,
          std::vector<std::pair<std::string, std::string>> params) {
  return pcb::call_agent(io, pcb::AgentCommand{command, std::move(params), std::nullopt, command.timeout});
}

json close_panel(zeziru::Port& io, const std::string& panel) {
  return call(io, agent::cmd::close_document, {{"path", support::agent_path_text(panel)}});
}

// An existing panel file: refused without overwrite; else the panel is closed
// in Zeziru (while it answers that it closed one, at most three times) and
// the file deleted.
std::optional<json> clear_panel_file(const Settled& s, zeziru::Port& io) {
  const fs::path file = support::local_path(s.panel);
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::nullopt;
  if (!s.overwrite) return support::error_reply("panel_exists", s.panel + " already exists", kExistsHint);
  for (std::uint64_t i = 0; i < kCloseAttempts; ++i) {
    if (pcb::agent_data(close_panel(io, s.panel)) == nullptr) break;
  }
  fs::remove(file, ec);
  if (ec) return failure("panel_locked", "could not replace " + s.panel + ": " + ec.message());
  return std::nullopt;
}

// The agent's panelize answer as the panel's origin in mm, or the reply to
// answer: the agent's own when the round trip or the command failed, and a
// failure when the answer does not say ok.
std::expected<Point, json> panel_origin(json reply) {
  const json* data = support::member(reply, "data");
  if (data == nullptr || !data->is_object()) return std::unexpected(std::move(reply));
  if (!support::true_member(*data, "ok")) {
    if (!support::false_member(reply, "success")) {
      std::string error = support::text_member(*data, "error");
      reply["success"] = false;
      reply["errorCode"] = "agent_command_failed";
      reply["error"] = error.empty() ? "the agent's panelize answer does not say ok" : std::move(error);
    }
    return std::unexpected(std::move(reply));
  }
  const auto units = [&](std::string_view key) {
    const json* v = support::member(*data, key);
    return v != nullptr && v->is_number() ? v->get<double>() / kAgentUnitsPerMm : 0.0;
  };
  return Point{units("originX"), units("originY")};
}

// What the panel takes from the source board: its outline box, the copper
// survey and whether the outline has arcs.
struct SourceFacts {
  Bounds box;
  Survey survey;
  bool arcs = false;
};

// Reads the source board and surveys it, or the reply to answer: no outline,
// or a tab rout of a board whose outline lies on a mechanical layer. The
// board's items are all the survey needs: its connectivity is not analysed.
std::expected<SourceFacts, json> survey_source(const Settled& s, zeziru::Port& io) {
  json roundtrip;
  auto source = pcb::read_board_items(json::object(), io, roundtrip);
  if (!source) return std::unexpected(std::move(source.error()));
  const auto outline = fab::outline_points_and_bounds(pcb::board_outline_json(*source));
  if (!outline) return std::unexpected(failure("no_outline", "the board has no outline to step and repeat"));
  const Bounds box{(*outline)[0], (*outline)[1], (*outline)[2], (*outline)[3]};
  if (s.separation == Separation::tabs && outline_on_mechanical_layer(*source, box)) {
    return std::unexpected(support::error_reply("outline_on_mechanical_layer", kMechanicalError, kMechanicalHint));
  }
  return SourceFacts{box, survey_copper(*source, box), outline_has_arcs(*source)};
}

json shifted_points(std::span<const Point> points, Point origin, std::optional<double> drill) {
  json list = json::array();
  for (const Point p : points) {
    json entry = {{"x", origin.x + p.x}, {"y", origin.y + p.y}};
    if (drill) entry["drill"] = *drill;
    list.push_back(std::move(entry));
  }
  return list;
}

json copied(const json& reply, std::initializer_list<std::string_view> keys) {
  json out = json::object();
  for (const std::string_view key : keys) out[key] = support::member_or_null(reply, key);
  return out;
}

}  // namespace

json panelize(const json& args, const PanelIo& io) {
  if (auto refused = io.ready()) return std::move(*refused);
  auto settled = settle_args(args);
  if (!settled) return std::move(settled.error());
  const Settled& s = *settled;
  zeziru::Port& port = io.port;

  if (auto failed = clear_panel_file(s, port)) return std::move(*failed);

  if (auto failed = port.open_document(s.pcb, pcb::kOpenBoardTimeout)) return std::move(*failed);
  auto source = survey_source(s, port);
  if (!source) return std::move(source.error());
  const auto& [box, survey, arcs] = *source;
  const auto thickness = stack_thickness_mm(call(port, agent::cmd::layer_stack, {}));

  PanelSpec spec;
  spec.bw = box.max_x - box.min_x;
  spec.bh = box.max_y - box.min_y;
  spec.rows = static_cast<std::uint64_t>(s.rows);
  spec.cols = static_cast<std::uint64_t>(s.cols);
  spec.gap = s.gap;
  spec.rail = s.rail;
  spec.margin = s.separation == Separation::tabs && s.rail > 0 ? s.gap : 0;
  const PanelFacts facts = panel_facts(spec);

  const auto units = [](double mm) { return std::to_string(zeziru_units(mm)); };
  auto origin = panel_origin(call(port, agent::cmd::panelize,
                                  {{"path", s.pcb},
                                   {"panel", s.panel},
                                   {"rows", std::to_string(s.rows)},
                                   {"cols", std::to_string(s.cols)},
                                   {"colStep", units(spec.bw + spec.gap)},
                                   {"rowStep", units(spec.bh + spec.gap)},
                                   {"bx0", units(box.min_x)},
                                   {"by0", units(box.min_y)},
                                   {"rail", units(spec.offset())}}));
  if (!origin) return std::move(origin.error());

  const json outline_reply = pcb::set_outline(
      json{{"outline", {{"rect", {origin->x, origin->y, facts.size[0], facts.size[1]}}}}}, port);
  const json tracks_reply = call(port, agent::cmd::outline_tracks, {{"op", "draw"}, {"mech", "1"}});
  const json* tracks_data = support::member(tracks_reply, "data");

  json separation = {{"kind", s.kind}};
  json rules;  // null without a separation
  if (s.separation != Separation::none) {
    Marks marks = s.separation == Separation::vscore ? vscore_marks(spec, facts, *origin) : tab_marks(spec, facts, *origin);
    separation.update(marks.members);
    const RuleInputs in{facts.size[0], facts.size[1], spec.bw, spec.bh, spec.gap, spec.rail,
                        marks.cuts_x, marks.cuts_y, survey.nearest_mm, arcs, thickness};
    rules = s.separation == Separation::vscore ? vscore_rules(in) : tab_rules(in);
    if (marks.script.lines > 0) {
      json roundtrip;
      auto panel_board = pcb::read_board_items(json::object(), port, roundtrip);
      const json edit = panel_board
                            ? pcb::edit_board_script(std::move(marks.script), *panel_board, "panel marks", port)
                            : std::move(panel_board.error());
      separation.update(copied(edit, {"applied", "failed"}));
    }
  }

  json tooling = nullptr;
  if (s.tooling && !facts.tooling_holes.empty()) {
    const json placed = features::board_features(
        {{"mountingHoles", shifted_points(facts.tooling_holes, *origin, kToolingDrill)},
         {"fiducials", shifted_points(facts.fiducials, *origin, std::nullopt)}},
        port);
    tooling = copied(placed, {"planned", "applied", "failed"});
  }

  const json save = io.port.save(json::object());
  const bool saved = support::true_member(save, "success");
  // An unsaved panel stays open in Zeziru, so that nothing is lost, and joins
  // no project.
  json project = nullptr;
  if (saved) {
    close_panel(port, s.panel);
    if (s.project) {
      auto added = hier::edit_project_documents(*s.project, s.panel, io.port);
      project = added ? json{{"path", *s.project}, {"added", *added}} : std::move(added.error());
    }
  }

  json warnings = json::array();
  if (!survey.outside.empty()) warnings.push_back({{"copperOutsideOutline", survey.outside}, {"why", kOutlineWhy}});
  json jlcpcb = nullptr;
  if (!rules.is_null() && !rules.empty()) jlcpcb = {{"rules", rules}, {"fits", rules_fit(rules)}};
  json facts_members = facts_json(facts);
  return {{"success", support::true_member(outline_reply, "success") && saved},
          {"panelPath", support::member_or_null(args, "panelPath")},
          {"source", support::member_or_null(args, "pcbPath")},
          {"rows", s.rows},
          {"cols", s.cols},
          {"boardMm", {round_mm(spec.bw), round_mm(spec.bh)}},
          {"panelMm", std::move(facts_members["size"])},
          {"gapMm", s.gap},
          {"railMm", s.rail},
          {"boardsAt", std::move(facts_members["boards"])},
          {"separation", std::move(separation)},
          {"jlcpcb", std::move(jlcpcb)},
          {"nearestCopperToEdge", survey.nearest},
          {"warnings", std::move(warnings)},
          {"outline",
           {{"success", support::member_or_null(outline_reply, "success")},
            {"drawnOnMech1", tracks_data != nullptr ? support::member_or_null(*tracks_data, "drawn") : json()}}},
          {"toolingHoles", std::move(tooling)},
          {"project", std::move(project)},
          {"saved", support::member_or_null(save, "success")},
          {"_hint", kHint}};
}

}  // namespace panel
