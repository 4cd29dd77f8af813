// The board view and selection verbs against a scripted agent: zoom_to's
// framing and refusals, select_net's zoom and hint, select_items' document
// check, clearing value and read-back, pcb_report's parameters.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "board/pcb/pcb.hpp"
#include "support/scripted_agent.hpp"
#include "board/board/board.hpp"
#include "board/board/internal.hpp"

using nlohmann::json;
using Params = std::vector<std::pair<std::string, std::string>>;

namespace {

// A board with a pad of U1 on net SW and a track and a via on SW, in internal units.
json sw_board() {
  const auto u = [](double mm) { return pcb::mm_to_units(mm); };
  return {{"ok", true},
          {"file", "B.PcbDoc"},
          {"pads", {{"U1", "1", u(10), u(10), u(1), u(2), 0, 1, 0, "GND", 1}, {"R1", "1", u(30), u(5), u(1), u(1), 0, 1, 0, "SW", 1}}},
          {"tracks", {{u(30), u(5), u(40), u(5), u(0.5), 1, "SW"}}},
          {"vias", {{u(40), u(8), u(0.6), u(0.3), 1, 32, "SW"}}}};
}

ScriptedAgent board_agent() {
  ScriptedAgent agent;
  agent.answers["routing_state"] = [](const auto&) { return agent_ok(sw_board()); };
  return agent;
}

}  // namespace

TEST(ZoomTo, FramesRectanglesPartsAndNets) {
  struct Case {
    json args;
    json rect;
  };
  const Case cases[] = {
      {{{"rect", {20, 15, 10, 5}}}, {9.0, 4.0, 21.0, 16.0}},
      {{{"rect", {10, 5, "x", 20, 15}}, {"margin", 0}}, {10.0, 5.0, 20.0, 15.0}},
      {{{"ref", "U1"}, {"refs", {"R1"}}, {"margin", 0}}, {9.0, 9.0, 11.0, 11.0}},
      {{{"refs", {"R1", 5}}, {"margin", -0.1}}, {29.6, 4.6, 30.4, 5.4}},
      {{{"net", "SW"}, {"margin", 0}}, {29.5, 4.5, 40.3, 8.3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ScriptedAgent agent = board_agent();
    const json reply = pcb::zoom_to(c.args, agent);
    ASSERT_EQ(reply["success"], true) << reply;
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(reply["rect"][i].get<double>(), c.rect[i].get<double>(), 1e-9);
    const auto zooms = agent.of("zoom_rect");
    ASSERT_EQ(zooms.size(), 1u);
    EXPECT_EQ(zooms[0]->params.at(0).second, std::to_string(pcb::mm_to_units(c.rect[0].get<double>())));
  }
}

TEST(ZoomTo, Refusals) {
  struct Case {
    json args;
    std::string code, error;
  };
  const Case cases[] = {
      {{{"rect", {10, 5, 20}}}, "bad_args", "rect is [x1, y1, x2, y2] in mm"},
      {json::object(), "bad_args", "pass rect, ref, refs or net"},
      {{{"net", "NOPE"}}, "not_found", "nothing on the board matched"},
  };
  for (const Case& c : cases) {
    ScriptedAgent agent = board_agent();
    const json reply = pcb::zoom_to(c.args, agent);
    EXPECT_EQ(reply["errorCode"], c.code);
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_TRUE(agent.of("zoom_rect").empty());
  }
}

TEST(SelectNet, ZoomAndHintOnlyForANamedNet) {
  struct Case {
    json args;
    json selected;
    bool zoomed, hint;
  };
  const Case cases[] = {
      {{{"net", "SW"}, {"zoom", true}}, 3, true, false},
      {{{"net", "EMPTY"}, {"zoom", true}}, 0, true, true},
      {{{"net", 5}, {"zoom", true}}, 0, false, false},
      {{{"net", ""}, {"zoom", true}}, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ScriptedAgent agent = board_agent();
    agent.answers["select_net"] = [&](const auto&) { return agent_ok({{"ok", true}, {"selected", c.selected}}); };
    const json reply = board::select_net_reply(c.args, agent);
    EXPECT_EQ(reply["success"], true);
    EXPECT_EQ(reply.contains("zoom"), c.zoomed);
    EXPECT_EQ(reply.contains("_hint"), c.hint);
    EXPECT_EQ(agent.of("select_net").at(0)->params, (Params{{"net", c.args["net"].is_string() ? c.args["net"] : ""}}));
  }
  // The zoom's default margin is 1 mm; a failed zoom leaves null.
  ScriptedAgent agent = board_agent();
  const json reply = board::select_net_reply({{"net", "EMPTY"}, {"zoom", true}}, agent);
  EXPECT_TRUE(reply["zoom"].is_null());
}

namespace {

ScriptedAgent selection_agent(std::string kind, json read_back) {
  ScriptedAgent agent;
  agent.answers["selection"] = [kind, read_back](const pcb::AgentCommand& c) {
    json selected = c.params.empty() ? json::array() : read_back;
    return agent_ok({{"ok", true}, {"kind", kind}, {"document", "D"}, {"selected", selected}});
  };
  return agent;
}

}  // namespace

TEST(SelectItems, ReadBackVerifiesIgnoringCase) {
  struct Case {
    json args;
    json read_back;
    bool verified;
    std::string set;
    std::size_t failed;
  };
  const Case cases[] = {
      {{{"refs", "R1; R2"}}, {{"R1"}, {"R2"}}, true, "R1;R2", 0},
      {{{"refs", {"u1"}}}, {{"U1", 1, 2}}, true, "u1", 0},
      {{{"refs", {"R1", "R1"}}}, {{"R1"}}, false, "R1;R1", 0},
      {{{"refs", {"U1", "U99"}}}, {{"U1"}}, false, "U1;U99", 1},
      {{{"refs", json::array()}, {"clear", true}}, json::array(), true, "\x01none", 0},
      {{{"refs", {"none"}}}, {{"none"}}, true, "none", 0},
      {{{"refs", {"R1"}}, {"clear", true}}, {{"R1"}}, true, "R1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ScriptedAgent agent = selection_agent("board", c.read_back);
    const json reply = board::select_items_reply(c.args, agent);
    EXPECT_EQ(reply["verified"], c.verified) << reply;
    EXPECT_EQ(reply["success"], c.verified);
    EXPECT_EQ(reply["failed"].size(), c.failed);
    const auto sent = agent.of("selection");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0]->params.empty());
    EXPECT_EQ(sent[1]->params, (Params{{"set", c.set}}));
  }
}

TEST(SelectItems, RefusalsAndTheWrongDocument) {
  struct Case {
    json args;
    std::string code, error;
    std::size_t sent;
  };
  const Case cases[] = {
      {{{"refs", json::array()}}, "bad_args", "refs: [designator], or clear: true", 0},
      {{{"clear", "true"}}, "bad_args", "refs: [designator], or clear: true", 0},
      {{{"refs", {"R1"}}, {"where", "Board"}}, "bad_args", "where is board or sheet (got Board)", 0},
      {{{"refs", {"R1"}}, {"filePath", "C:\\a\\S.SchDoc"}}, "wrong_document",
       "where is sheet, but the current document is a board: name the document with filePath", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ScriptedAgent agent = selection_agent("board", json::array());
    const json reply = board::select_items_reply(c.args, agent);
    EXPECT_EQ(reply["errorCode"], c.code);
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_EQ(agent.of("selection").size(), c.sent);
    if (c.code == "wrong_document") {
      EXPECT_EQ(reply["mutated"], false);
      EXPECT_EQ(reply["document"], "D");
    }
  }
}

TEST(PcbReport, OpensThePathAndSendsNameAndWant) {
  ScriptedAgent agent;
  board::pcb_report_reply({{"path", "C:\\a\\B.PcbDoc"}, {"want", {"x"}}, {"timeout", "300"}}, agent);
  EXPECT_EQ(agent.opened, std::vector<std::string>{"C:\\a\\B.PcbDoc"});
  ASSERT_EQ(agent.sent.size(), 1u);
  EXPECT_EQ(agent.sent[0].params, (Params{{"name", ""}, {"want", "[\"x\"]"}}));
  EXPECT_EQ(agent.sent[0].timeout, std::chrono::seconds(300));
}

// ---- set_layer_count --------------------------------------------------------

namespace {

json stack_entry(std::string name, json extra) {
  json e = {{"name", std::move(name)}, {"copperUm", 35}};
  e.update(extra);
  return e;
}

// A six-layer stack: signal layers 1 and 2, a plane, signal layer 3.
json six_layers(bool with_total = true) {
  json stack = {{"ok", true},
                {"copperLayers", 6},
                {"layers",
                 {stack_entry("Top Layer", {{"layerId", 1}}), stack_entry("Mid 1", {{"mid", 1}, {"layerId", 2}}),
                  stack_entry("Mid 2", {{"mid", 2}, {"layerId", 3}}), stack_entry("Plane 1", {{"plane", 1}, {"layerId", 39}}),
                  stack_entry("Mid 3", {{"mid", 3}, {"layerId", 4}}), stack_entry("Bottom Layer", {{"layerId", 32}})}}};
  if (with_total) stack["totalUm"] = 1600;
  return stack;
}

ScriptedAgent stack_board(json stack, json tracks) {
  ScriptedAgent agent;
  agent.answers["layer_stack"] = [stack](const auto&) { return agent_ok(stack); };
  agent.answers["routing_state"] = [tracks](const auto&) {
    return agent_ok({{"ok", true}, {"file", "B.PcbDoc"}, {"tracks", tracks}});
  };
  return agent;
}

}  // namespace

TEST(SetLayerCount, CountMustBeTwoFourSixOrEight) {
  for (const json& count : {json(4.0), json("4"), json(3), json()}) {
    ScriptedAgent agent;
    const json reply = board::set_layer_count({{"count", count}}, agent);
    EXPECT_EQ(reply, (json{{"success", false}, {"errorCode", "bad_args"}, {"error", "count: 2, 4, 6 or 8"}})) << count;
    EXPECT_TRUE(agent.sent.empty());
  }
}

TEST(SetLayerCount, AddsSignalLayersAndKeepsTheThickness) {
  ScriptedAgent agent = stack_board({{"ok", true}, {"layers", {stack_entry("Top Layer", {{"layerId", 1}}),
                                                               stack_entry("Bottom Layer", {{"layerId", 32}})}}, {"totalUm", 1600}},
                                    json::array());
  const json reply = board::set_layer_count({{"count", 4}, {"dryRun", true}}, agent);
  EXPECT_EQ(reply["plan"], (json{{"add", {{{"kind", "signal"}}, {{"kind", "signal"}}}}, {"totalMm", 1.6}}));
  EXPECT_EQ(reply["from"], 2);
  EXPECT_TRUE(agent.of("layer_stack_edit").empty());
  // Without totalUm no totalMm is sent.
  ScriptedAgent bare = stack_board(six_layers(false), json::array());
  EXPECT_FALSE(board::set_layer_count({{"count", 4}, {"dryRun", true}}, bare)["plan"].contains("totalMm"));
}

TEST(SetLayerCount, RemovesTheDeepestInnerLayersUnlessOneCarriesCopper) {
  const auto u = [](double mm) { return pcb::mm_to_units(mm); };
  ScriptedAgent free = stack_board(six_layers(), json::array());
  const json plan = board::set_layer_count({{"count", 4}, {"dryRun", true}}, free);
  EXPECT_EQ(plan["plan"]["remove"], (json{{{"name", "Mid 3"}}, {{"name", "Plane 1"}}}));
  // A track on the plane (layer 39), which sits between signal layers: the
  // model names its copper In3.Cu by position, which is also Mid 3's fixed
  // name, so both candidates count as carrying copper.
  ScriptedAgent plane = stack_board(six_layers(), {{u(1), u(1), u(5), u(1), u(0.2), 39, "GND"}});
  const json refused = board::set_layer_count({{"count", 4}}, plane);
  EXPECT_EQ(refused["errorCode"], "layer_in_use");
  EXPECT_EQ(refused["error"], "these layers still carry copper: [\"Mid 3 (In3.Cu)\", \"Plane 1 (In3.Cu)\"]");
  EXPECT_TRUE(plane.of("layer_stack_edit").empty());
  // The same track on Mid 2 does not stop a removal of the two deepest.
  ScriptedAgent mid = stack_board(six_layers(), {{u(1), u(1), u(5), u(1), u(0.2), 3, "GND"}});
  EXPECT_EQ(board::set_layer_count({{"count", 4}, {"dryRun", true}}, mid)["success"], true);
  EXPECT_EQ(board::set_layer_count({{"count", 2}}, mid)["errorCode"], "layer_in_use");
}

TEST(SetLayerCount, StackLayerNames) {
  const json layers = six_layers()["layers"];
  EXPECT_EQ(board::stack_layer_names(layers.get_ref<const json::array_t&>()),
            (std::vector<std::string>{"F.Cu", "In1.Cu", "In2.Cu", "L39", "In3.Cu", "B.Cu"}));
}

// ---- set_track_width --------------------------------------------------------

namespace {

// The port with a batch DRC verb that answers nothing.
FakePort& drc_of(ScriptedAgent& agent) {
  agent.verbs["run_drc"] = [](const json&) { return json(); };
  return agent;
}

}  // namespace

TEST(SetTrackWidth, LayersNetsAndClasses) {
  struct Case {
    json args;
    std::string nets, layer;
  };
  const Case cases[] = {
      {{{"widthMm", 0.5}, {"nets", "GND; VCC ,3V3"}, {"layer", "Top Layer"}}, "GND;VCC;3V3", "1"},
      {{{"widthMm", 19.99}, {"nets", {"A"}}, {"layer", "BOTTOM"}}, "A", "32"},
      {{{"widthMm", 0.01}, {"nets", {"A"}}, {"layer", "midinner 2"}}, "A", "3"},
      {{{"widthMm", 0.5}, {"nets", {"A"}}, {"layer", "Inner3"}}, "A", "4"},
      {{{"widthMm", 0.5}, {"nets", {"A"}}, {"layer", 2}}, "A", "3"},
      {{{"widthMm", 0.5}, {"nets", {"GND"}}, {"netClass", "Power"}}, "GND;+5V;GND", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ScriptedAgent agent;
    agent.answers["net_classes"] = [](const auto&) {
      return agent_ok({{"ok", true}, {"classes", {{{"name", "Power"}, {"nets", {"+5V", "GND"}}}}}});
    };
    agent.answers["routing_drc"] = [](const auto&) { return agent_ok({{"ok", true}, {"violationCount", 2}}); };
    const json reply = board::set_track_width(c.args, drc_of(agent));
    ASSERT_EQ(reply["success"], true) << reply;
    const auto sent = agent.of("track_width");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->params.at(0).second, c.nets);
    EXPECT_EQ(sent[0]->params.at(2).second, c.layer);
    EXPECT_EQ(reply["drcAfter"], (json{{"errors", 2}, {"unconnected", 0}}));
  }
}

TEST(SetTrackWidth, RefusalsInOrder) {
  struct Case {
    json args;
    std::string code, error;
  };
  const Case cases[] = {
      {{{"widthMm", 20}, {"nets", "A"}}, "bad_args", "widthMm is required (e.g. 0.5)"},
      {{{"widthMm", 0}, {"nets", "A"}}, "bad_args", "widthMm is required (e.g. 0.5)"},
      {{{"widthMm", 0.5}, {"netClass", "power"}}, "class_not_found", "no net class power"},
      {{{"widthMm", 0.5}, {"nets", " ; "}}, "bad_args", "nets [..] or netClass is required"},
      {{{"widthMm", 0.5}, {"nets", "A"}, {"layer", "mid 31"}}, "bad_args", "layer is top, bottom or mid N"},
      {{{"widthMm", 0.5}, {"nets", "A"}, {"layer", "mid 0"}}, "bad_args", "layer is top, bottom or mid N"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ScriptedAgent agent;
    agent.answers["net_classes"] = [](const auto&) {
      return agent_ok({{"ok", true}, {"classes", {{{"name", "Power"}, {"nets", {"+5V"}}}}}});
    };
    const json reply = board::set_track_width(c.args, drc_of(agent));
    EXPECT_EQ(reply["errorCode"], c.code);
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_TRUE(agent.of("track_width").empty());
  }
}
