// The board model handed to the engine as its typed board: the records hold
// what the engine reads from the model's JSON, the cost estimate and the fab
// check answer the same bytes on either, and the model shared between reads is
// taken only for an answer that repeats its text under the same layer table.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "board/pcb/internal.hpp"
#include "board/pcb/pcb.hpp"
#include "eda_base/jsonio.hpp"
#include "eda_checks/board.hpp"
#include "eda_checks/eda_checks.hpp"
#include "support/board_fixtures.hpp"
#include "support/fake_port.hpp"
#include "support/large_board.hpp"

using nlohmann::json;
using namespace board_fixtures;

namespace {

// Odd values the model hands on as they came: a pad and a component whose
// designator is no text, a pattern that is null, a part on the bottom, a
// drilled pad, a via, a track off the copper and a pour.
json odd_values() {
  return {
      {"ok", true},
      {"file", "C:\\b\\odd.PcbDoc"},
      {"tracks", {track(1, 2, 3, 4, 0.25, 1, "N1"), track(0, 0, 5, 0, 0.15, 33, ""), track(2, 2, 2, 6, 0.1, 32, "N2")}},
      {"arcs", {arc(5, 6, 2, 90, 180, 0.5, 32, "N1")}},
      {"vias", {json{U(7), U(8), U(0.6), U(0.3), 1, 32, "N2"}, json{U(9), U(8), U(0.5), U(0.25), 1, 32, nullptr}}},
      {"pads",
       {json{"R1", "1", U(9), U(10), U(1.2), U(0.8), D(45), 1, U(0), "N1", 2},
        json{"R1", "2", U(10), U(10), U(1.2), U(0.8), D(0), 1, U(0), "N2", 2},
        json{"J1", "1", U(20), U(10), U(1.7), U(1.7), D(0), 74, U(1.0), "N1", 1},
        json{nullptr, "3", U(30), U(10), U(1), U(1), D(0), 32, U(0), "N3", 1},
        json{7, "4", U(31), U(10), U(1), U(1), D(0), 32, U(0.4), json::array({1}), 3}}},
      {"comps",
       {json{"R1", U(9.5), U(10), D(90), 1, "0603", 2, "Lib.PcbLib"}, json{"J1", U(20), U(10), D(0), 32, nullptr, 0, ""},
        json{7, U(31), U(10), D(0), 1, "X", 0, ""}}},
      {"polys", {poly("N2", 32, square(0, 0, 1, 1))}},
      {"outline", {vertex(0, 0), vertex(40, 0), json{U(40), U(30), 1, U(35), U(30), U(5), 0, 90000}, vertex(0, 35)}},
  };
}

struct Board {
  std::string name;
  json data, stack;
};

std::vector<Board> boards() {
  std::vector<Board> out;
  for (const char* name : {"arc-link", "long-pad-track", "demo-routing-state"}) {
    const json fixture = load(std::string(name) + ".json");
    out.push_back({name, fixture["routing_state"], fixture["layer_stack"]});
  }
  out.push_back({"large", large_board::routing_state(), large_board::layer_stack()});
  out.push_back({"odd values", odd_values(), stack_of({{{"layerId", 1}}, {{"layerId", 32}}})});
  return out;
}

// A port whose agent answers the board and the stack as values.
struct BoardPort : FakePort {
  BoardPort(const json& data, const json& stack) {
    otherwise = [data, stack](const pcb::AgentCommand& c) -> json {
      return {{"success", true}, {"roundtripMs", 3}, {"data", c.command == "routing_state" ? data : stack}};
    };
  }
};

void expect_same(const eda_checks::input::Board& typed, const eda_checks::input::Board& read, const std::string& name) {
  const auto& t = typed.items;
  const auto& r = read.items;
  EXPECT_EQ(t.tracks_listed, r.tracks_listed) << name;
  ASSERT_EQ(t.tracks.size(), r.tracks.size()) << name;
  for (std::size_t i = 0; i < t.tracks.size(); ++i) {
    const auto &a = t.tracks[i], &b = r.tracks[i];
    EXPECT_TRUE(a.start == b.start && a.end == b.end && a.width == b.width && a.layer == b.layer &&
                a.end_given == b.end_given && a.net == b.net)
        << name << " track " << i;
  }
  ASSERT_EQ(t.vias.size(), r.vias.size()) << name;
  for (std::size_t i = 0; i < t.vias.size(); ++i) {
    const auto &a = t.vias[i], &b = r.vias[i];
    EXPECT_TRUE(a.position == b.position && a.size == b.size && a.drill == b.drill && a.net == b.net)
        << name << " via " << i;
  }
  ASSERT_EQ(t.pads.size(), r.pads.size()) << name;
  for (std::size_t i = 0; i < t.pads.size(); ++i) {
    const auto &a = t.pads[i], &b = r.pads[i];
    EXPECT_TRUE(a.ref == b.ref && a.ref_is_text == b.ref_is_text && a.name == b.name && a.net == b.net &&
                a.layer == b.layer && a.shape == b.shape && a.x == b.x && a.y == b.y && a.size_x == b.size_x &&
                a.size_y == b.size_y && a.rotation == b.rotation && a.drill == b.drill)
        << name << " pad " << i;
  }
  ASSERT_EQ(typed.arcs.size(), read.arcs.size()) << name;
  for (std::size_t i = 0; i < typed.arcs.size(); ++i) {
    const auto &a = typed.arcs[i], &b = read.arcs[i];
    EXPECT_TRUE(a.layer == b.layer && a.net == b.net && a.centre == b.centre && a.radius == b.radius &&
                a.start_angle == b.start_angle && a.end_angle == b.end_angle && a.width == b.width)
        << name << " arc " << i;
  }
  EXPECT_EQ(typed.pour_layers, read.pour_layers) << name;
  ASSERT_EQ(typed.components.size(), read.components.size()) << name;
  for (std::size_t i = 0; i < typed.components.size(); ++i) {
    const auto &a = typed.components[i], &b = read.components[i];
    EXPECT_TRUE(a.ref == b.ref && a.pattern_is_text == b.pattern_is_text && a.side_is_text == b.side_is_text &&
                (!a.pattern_is_text || a.pattern == b.pattern) && (!a.side_is_text || a.side == b.side))
        << name << " component " << i;
  }
  EXPECT_EQ(typed.outline, read.outline) << name;
  ASSERT_EQ(typed.outline_edges.size(), read.outline_edges.size()) << name;
  for (std::size_t i = 0; i < typed.outline_edges.size(); ++i) {
    const auto &a = typed.outline_edges[i], &b = read.outline_edges[i];
    EXPECT_EQ(a.arc, b.arc) << name << " edge " << i;
    EXPECT_TRUE(a.start == b.start && a.end == b.end) << name << " edge " << i;
    if (a.arc) {
      EXPECT_TRUE(a.centre == b.centre && a.radius == b.radius && a.angle1 == b.angle1 && a.angle2 == b.angle2)
          << name << " edge " << i;
    }
  }
}

// Runs the engine's verb on each board, read as the service reads it, with
// each input: on the model's typed records and on the model's JSON tree; the
// check gets the board's name, the input and both replies' texts.
template <class Check>
void on_typed_and_json_boards(const char* verb, std::span<const json> inputs, Check check) {
  for (const Board& board : boards()) {
    ScopedLayerTable empty;
    BoardPort port(board.data, board.stack);
    const auto model = pcb::read_shared_board_items(port);
    ASSERT_TRUE(model) << board.name;
    const eda_checks::input::Board typed = pcb::engine_board(**model);
    for (const json& input : inputs) {
      json with_tree = input;
      with_tree["board"] = pcb::board_model_json(**model);
      check(board.name, input, eda_checks::jsonio::dump(eda_checks::run(verb, input, typed)),
            eda_checks::jsonio::dump(eda_checks::run(verb, with_tree)));
    }
  }
}

}  // namespace

TEST(EngineBoard, HoldsWhatTheEngineReadsFromTheModelJson) {
  for (const Board& board : boards()) {
    ScopedLayerTable empty;
    BoardPort port(board.data, board.stack);
    const auto model = pcb::read_shared_board_items(port);
    ASSERT_TRUE(model) << board.name;
    const json tree = pcb::board_model_json(**model);
    expect_same(pcb::engine_board(**model), eda_checks::input::read_board(tree), board.name);
  }
}

// The cost estimate on the typed board answers byte for byte what it answers
// on the model's JSON: with and without prices, a stack that counts the copper
// layers and one that does not (the items' layers are counted then).
TEST(EngineBoard, CostEstimateAnswersAsOnTheModelJson) {
  const json prices = {{"vendor", "Fab"},
                       {"currency", "USD"},
                       {"pcb", {{{"layers", 2}, {"setup", 20}, {"perM2", 50}}, {{"layers", 4}, {"setup", 40}, {"perM2", 90}}}},
                       {"assembly", {{"setup", 5}, {"perPart", 0.01}, {"perJoint", 0.002}}}};
  const json rules = {{"ok", true}, {"rules", {{{"kind", "Clearance"}, {"name", "C"}, {"value", "0.15mm"}, {"scope1", "All"}}}}};
  const json inputs[] = {
      {{"args", json::object()}, {"prices", nullptr}},
      {{"args", {{"quantities", {5, 50}}}}, {"prices", prices}, {"rules", rules}, {"stack", {{"copperLayers", 4}, {"totalUm", 1600}}}},
      {{"args", json::object()}, {"prices", prices}, {"stack", {{"totalUm", 1200}}}},
      {{"args", {{"quantities", {0}}}}, {"prices", prices}},
  };
  on_typed_and_json_boards("estimate_cost", inputs, [](const auto& name, const json& input, const std::string& typed,
                                                      const std::string& by_json) {
    EXPECT_EQ(typed, by_json) << name << " " << input.dump();
  });
}

// The fab check on the typed board answers byte for byte what it answers on
// the model's JSON, the labels of the items it names (written from the model
// on demand) among it: limits that every item falls below, so that each
// minimum, the edge clearance, the hole pairs, the largest drill and the
// copper clearance name their item; a stack that counts the copper layers and
// none (the items' layers are counted then); a pour over part of the board;
// and no limits at all.
TEST(EngineBoard, FabCheckAnswersAsOnTheModelJson) {
  const json strict = {{"minTrack", 10},          {"minViaDrill", 10},      {"minViaDiameter", 10},
                       {"minViaAnnularRing", 10}, {"minPadHole", 10},       {"minPadAnnularRing", 10},
                       {"minSmdPad", 10},         {"minEdgeClearance", 100}, {"minHoleToHoleVia", 100},
                       {"minHoleToHolePad", 100}, {"minClearance", 100},     {"maxDrill", 0.01},
                       {"maxLayers", 1},          {"minBoardMm", {500, 500}}};
  const json rules = {{"ok", true}, {"rules", {{{"kind", "Clearance"}, {"name", "C"}, {"value", "0.15mm"}, {"scope1", "All"}}}}};
  const json pour = {{"name", "GND pour"},
                     {"layer", "F.Cu"},
                     {"net", "GND"},
                     {"fills", {{{"outline", {{0, 0}, {12, 0}, {12, 12}, {0, 12}}}}}}};
  const json inputs[] = {
      {{"args", {{"limits", strict}}}, {"rules", rules}, {"stack", {{"copperLayers", 4}}}},
      {{"args", {{"limits", strict}}}, {"pours", {pour}}},
      {{"args", json::object()}},
  };
  on_typed_and_json_boards("fab_check", inputs, [](const auto& name, const json& input, const std::string& typed,
                                                  const std::string& by_json) {
    EXPECT_EQ(typed, by_json) << name << " " << input.dump();
    EXPECT_NE(by_json.find("\"success\":true"), std::string::npos) << name;
  });
}

// A read whose answer repeats the shared model's text under the same layer
// table takes that model; another text or another layer table is read afresh.
// The board read that answers the model's tree builds it from the shared
// model alike, to the same bytes as a read of the answer.
TEST(EngineBoard, SharedModelServesOnlyItsTextAndLayerTable) {
  const json a = load("arc-link.json");
  const json b = load("long-pad-track.json");
  ScopedLayerTable empty;
  FakePort port;
  json data = a["routing_state"];
  json stack = a["layer_stack"];
  port.otherwise = [&](const pcb::AgentCommand& c) -> json {
    if (c.command == "routing_state") {
      const std::string response = json{{"id", "1"}, {"command", "routing_state"}, {"data", data}}.dump();
      std::optional<json> reply = c.read_response(response);
      if (!reply) return {{"success", false}, {"error", "unreadable"}};
      (*reply)["success"] = true;
      (*reply)["roundtripMs"] = 3;
      return std::move(*reply);
    }
    return {{"success", true}, {"roundtripMs", 3}, {"data", stack}};
  };
  const auto first = pcb::read_shared_board_items(port);
  ASSERT_TRUE(first);
  const auto again = pcb::read_shared_board_items(port);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get());

  stack = large_board::layer_stack();  // another layer table
  const auto other_layers = pcb::read_shared_board_items(port);
  ASSERT_TRUE(other_layers);
  EXPECT_NE(other_layers->get(), first->get());

  data = b["routing_state"];
  const auto other_board = pcb::read_shared_board_items(port);
  ASSERT_TRUE(other_board);
  EXPECT_NE(other_board->get(), other_layers->get());
  EXPECT_EQ((*other_board)->revision, [&] {
    ScopedLayerTable table;
    BoardPort fresh(data, stack);
    return (*pcb::read_shared_board_items(fresh))->revision;
  }());
  const std::string from_shared = eda_checks::jsonio::dump(pcb::routing_state(json::object(), port));
  ScopedLayerTable table;
  BoardPort fresh(data, stack);
  EXPECT_EQ(from_shared, eda_checks::jsonio::dump(pcb::routing_state(json::object(), fresh)));
  EXPECT_NE(from_shared.find("\"success\":true"), std::string::npos);
}
