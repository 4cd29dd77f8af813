// The cost of reading an engine input: a generated board model of several
// thousand items goes through eda_checks::run and the input readers every
// check starts from, then the obstacle grid a proximity check would build.
// Later checks compare their own cost with these figures.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <random>

#include "board/bodies/bodies.hpp"
#include "eda_checks/eda_checks.hpp"
#include "eda_base/geom/grid.hpp"
#include "eda_checks/input.hpp"
#include "eda_base/jsonio.hpp"

namespace {

using nlohmann::json;
namespace in = eda_checks::input;
namespace geom = eda_checks::geom;

json xy(double x, double y) { return {{"x", x}, {"y", y}}; }

// A 100 x 80 mm four-layer board with rounded corners: scale 1 holds about
// 8,000 items (tracks, arcs, vias, pads, components, pours).
json make_board(int scale) {
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> x(2, 98), y(2, 78), len(-3, 3);
  const char* layers[] = {"F.Cu", "In1.Cu", "In2.Cu", "B.Cu"};
  const auto net = [&](int i) { return i % 7 == 0 ? std::string("GND") : "N" + std::to_string(i % 300); };
  json board = {{"success", true}, {"units", "mm"}, {"revision", "0123456789abcdef"}};
  json tracks = json::array(), arcs = json::array(), vias = json::array(), pads = json::array(), comps = json::array(),
       polys = json::array();
  for (int i = 0; i < 4000 * scale; ++i) {
    const double x0 = x(rng), y0 = y(rng);
    tracks.push_back({{"id", i},
                      {"start", xy(x0, y0)},
                      {"end", xy(x0 + len(rng), y0 + len(rng))},
                      {"width", 0.2},
                      {"layer", layers[i % 4]},
                      {"layerId", 1},
                      {"net", net(i)}});
  }
  for (int i = 0; i < 300 * scale; ++i) {
    arcs.push_back({{"center", xy(x(rng), y(rng))},
                    {"radius", 1.5},
                    {"startAngle", 30.0 * (i % 12)},
                    {"endAngle", 30.0 * (i % 12) + 90},
                    {"width", 0.2},
                    {"layer", layers[i % 4]},
                    {"net", net(i)}});
  }
  for (int i = 0; i < 700 * scale; ++i) {
    vias.push_back({{"position", xy(x(rng), y(rng))},
                    {"size", 0.6},
                    {"drill", 0.3},
                    {"layers", {"F.Cu", "B.Cu"}},
                    {"net", net(i)}});
  }
  for (int c = 0; c < 300 * scale; ++c) {
    const double cx = x(rng), cy = y(rng);
    const std::string ref = "U" + std::to_string(c + 1);
    comps.push_back({{"ref", ref}, {"x", cx}, {"y", cy}, {"rotation", 0}, {"side", "top"}, {"pattern", "SOIC-8"}});
    for (int p = 0; p < 10; ++p) {
      pads.push_back({{"ref", ref},
                      {"name", std::to_string(p + 1)},
                      {"x", cx + (p % 5) * 1.27},
                      {"y", cy + (p / 5) * 5.0},
                      {"sizeX", 0.6},
                      {"sizeY", 1.5},
                      {"rotation", 0},
                      {"layer", "F.Cu"},
                      {"drill", 0},
                      {"net", net(c * 10 + p)},
                      {"shape", "rect"}});
    }
  }
  for (int i = 0; i < 8 * scale; ++i) {
    json pts = json::array();
    for (int k = 0; k < 200; ++k) pts.push_back({50 + 30 * std::cos(k * 0.0314), 40 + 30 * std::sin(k * 0.0314)});
    polys.push_back({{"net", "GND"}, {"layer", layers[i % 4]}, {"points", pts}});
  }
  // Rounded-rectangle outline: four lines and four 90-degree corner arcs.
  json outline = json::array(), edges = json::array();
  const double r = 3;
  const struct {
    double sx, sy, ex, ey, cx, cy, a1;
  } sides[] = {{r, 0, 100 - r, 0, 100 - r, r, 270},
               {100, r, 100, 80 - r, 100 - r, 80 - r, 0},
               {100 - r, 80, r, 80, r, 80 - r, 90},
               {0, 80 - r, 0, r, r, r, 180}};
  for (const auto& s : sides) {
    outline.push_back({s.sx, s.sy});
    edges.push_back({{"kind", "line"}, {"start", {s.sx, s.sy}}, {"end", {s.ex, s.ey}}});
    outline.push_back({s.ex, s.ey});
    edges.push_back({{"kind", "arc"},
                     {"start", {s.ex, s.ey}},
                     {"center", {s.cx, s.cy}},
                     {"radius", r},
                     {"angle1", s.a1},
                     {"angle2", s.a1 + 90}});
  }
  board["tracks"] = tracks;
  board["arcs"] = arcs;
  board["vias"] = vias;
  board["pads"] = pads;
  board["components"] = comps;
  board["polygons"] = polys;
  board["outline"] = outline;
  board["outlineEdges"] = edges;
  return board;
}

json make_input(int scale) {
  json rules = json::array();
  for (int i = 0; i < 30; ++i) {
    rules.push_back({{"kind", i % 3 == 0 ? "Clearance" : "Width"},
                     {"name", "Rule" + std::to_string(i)},
                     {"value", "0.2mm"},
                     {"scope1", i % 2 ? "All" : "InNet('GND')"},
                     {"priority", i}});
  }
  rules.push_back({{"descriptor", "Routing Via (PreferedWidth=0.6mm) (PreferredHoleWidth=0.3mm)"}, {"scope1", "All"}});
  // The board is passed as the whole routing_state reply, as the service does.
  return {{"args", {{"net", "GND"}}},
          {"board", make_board(scale)},
          {"rules", {{"success", true}, {"data", {{"rules", rules}}}}},
          {"stack", {{"copperLayers", 4}, {"totalUm", 1600}}}};
}

const json& input_of(int scale) {
  static const json small = make_input(1);
  static const json large = make_input(4);
  return scale == 1 ? small : large;
}

void set_items(benchmark::State& state, const json& board) {
  std::size_t n = 0;
  for (const char* list : {"tracks", "arcs", "vias", "pads", "components", "polygons"}) n += board[list].size();
  state.counters["items"] = static_cast<double>(n);
}

// The entry itself with a large input: dispatch borrows the input, so the cost
// stays flat whatever the board's size.
void BM_RunEntryOnBoard(benchmark::State& state) {
  const json& input = input_of(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(eda_checks::run("check_clearance", input));
  set_items(state, input["board"]);
}
BENCHMARK(BM_RunEntryOnBoard)->Arg(1)->Arg(4);

// What the service pays before the engine: the board text parsed once.
void BM_ParseBoardText(benchmark::State& state) {
  const std::string text = eda_checks::jsonio::dump(input_of(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseBoardText)->Arg(1)->Unit(benchmark::kMillisecond);

// The readers a board check starts with: board, rules and their values, layer
// names, outline, extent.
void BM_ReadBoardCompanions(benchmark::State& state) {
  const json& input = input_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const auto board = in::require_board(input);
    const auto rules = in::read_rules(input);
    benchmark::DoNotOptimize(in::rules_clearance_mm(rules));
    benchmark::DoNotOptimize(in::board_via_rule(rules));
    benchmark::DoNotOptimize(in::copper_layer_names(**board, input));
    benchmark::DoNotOptimize(in::board_outline_polygon(**board));
    benchmark::DoNotOptimize(in::board_bounds(**board));
  }
  set_items(state, input["board"]);
}
BENCHMARK(BM_ReadBoardCompanions)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// Layer names scanned from the items (no stack given).
void BM_CopperLayerNamesFromItems(benchmark::State& state) {
  const json& input = input_of(static_cast<int>(state.range(0)));
  const json& board = **in::require_board(input);
  for (auto _ : state) benchmark::DoNotOptimize(in::copper_layer_names(board, json::object()));
  set_items(state, board);
}
BENCHMARK(BM_CopperLayerNamesFromItems)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_ReadCopperObstacles(benchmark::State& state) {
  const json& input = input_of(static_cast<int>(state.range(0)));
  const json& board = **in::require_board(input);
  for (auto _ : state) benchmark::DoNotOptimize(in::read_copper_obstacles(board, "GND"));
  set_items(state, board);
}
BENCHMARK(BM_ReadCopperObstacles)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// The obstacles indexed in the grid and one proximity question per via of the
// net: what a via or clearance check does before its exact tests.
void BM_ObstacleGridNearVias(benchmark::State& state) {
  const json& input = input_of(static_cast<int>(state.range(0)));
  const json& board = **in::require_board(input);
  std::size_t candidates = 0;
  for (auto _ : state) {
    const auto copper = in::read_copper_obstacles(board, "GND");
    std::vector<geom::BBox> boxes;
    boxes.reserve(copper.obstacles.size());
    for (const auto& o : copper.obstacles) boxes.push_back(geom::bbox(o.shape));
    const geom::Grid grid = geom::Grid::over(boxes);
    std::vector<geom::Grid::Id> near;
    candidates = 0;
    for (const auto& via : copper.via_centres) {
      near.clear();
      grid.query(geom::BBox::around(via, 1.0, 1.0), near);
      candidates += near.size();
    }
    benchmark::DoNotOptimize(candidates);
  }
  state.counters["candidates"] = static_cast<double>(candidates);
  set_items(state, board);
}
BENCHMARK(BM_ObstacleGridNearVias)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

// The service's rewrite of a large engine reply (2,000 findings naming verbs).
void BM_PrefixVerbNamesInReply(benchmark::State& state) {
  json reply = {{"success", true}, {"_hint", "pass pour_state as pours, then run_drc"}};
  json findings = json::array();
  for (int i = 0; i < 2000; ++i) {
    findings.push_back(
        {{"check", "clearance"},
         {"severity", "warning"},
         {"net", "N" + std::to_string(i)},
         {"message", "Track of N" + std::to_string(i) + " is 0.1 mm from GND; edit_tracks or route_net"}});
  }
  reply["findings"] = findings;
  for (auto _ : state) {
    json copy = reply;
    bodies::prefix_verb_names_in_reply(copy);
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_PrefixVerbNamesInReply)->Unit(benchmark::kMicrosecond);

}  // namespace
