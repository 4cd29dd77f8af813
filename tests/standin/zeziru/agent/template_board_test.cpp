// The board editor's view, selection and report rows through the compiled
// template on the demo board: what the template selects is what the board
// holds as selected, counted by kind as the board holds its objects.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

#include "support/live_agent.hpp"
#include "template_fixture.hpp"

using nlohmann::json;

namespace {

using enum json::value_t;

const FamilyRows kBoardRows{{
    {"zoom_rect", {{{"l", "0"}, {"b", "0"}, {"r", "1000000"}, {"t", "2000000"}}, std::nullopt, {}}},
    {"select_net", {{{"net", "GND"}}, std::nullopt, {{"selected", number_unsigned}, {"byKind", object}}}},
    {"gloss_select",
     {{{"protect", "1"}},
      "GND\nX|+5V\n",
      {{"selected", number_unsigned}, {"lengthNets", array}, {"pairNets", array}, {"lockedTracks", number_unsigned},
       {"lockedNets", array}}}},
    {"pcb_report", {{{"name", "n"}, {"want", "summary"}}, std::nullopt, {{"report", object}}}},
    {"silk_state",
     {{},
      std::nullopt,
      {{"top", number_unsigned}, {"bottom", number_unsigned}, {"comps", array}, {"texts", array}, {"lines", array}}}},
    {"apply_silk",
     {{},
      "T|B|NOTE|1000000|1000000|393701|0\nN|R1|2000000|2000000|393701|90|1\nDT|34|NOTE|1000000|1000000\n",
      {{"applied", number_unsigned}, {"failed", number_unsigned}, {"results", array}}}},
    {"layer_stack_edit",
     {{{"op", "insert"}, {"kind", "plane"}, {"n", "1"}, {"name", "GND plane"}, {"net", "GND"}},
      std::nullopt,
      {{"layers", array}, {"copperLayers", number_unsigned}, {"totalUm", number_float}}}},
    {"model_check", {{}, std::nullopt, {{"kind", string}, {"document", string}, {"parts", array}}}},
    {"import_step",
     {{{"path", kDemoStep}, {"x", "5"}, {"y", "5"}, {"rx", "0"}, {"ry", "0"}, {"rz", "0"}, {"standoff", "1"},
       {"side", "top"}, {"layer", "58"}},
      std::nullopt,
      {{"id", string}, {"box", array}, {"standoff", number_integer}, {"height", number_integer}}}},
}};

std::size_t count_of(const json& items, const std::function<bool(const json&)>& pick) {
  std::size_t n = 0;
  for (const json& item : items) n += pick(item) ? 1 : 0;
  return n;
}

json focused_view(LiveStandin& live) {
  const json listed = live.machine().control({{"action", "documents"}});
  for (const json& d : listed["documents"]) {
    if (d["focused"] == true) return d["view"];
  }
  return nullptr;
}

}  // namespace

// select_net counts the net's objects by kind as the board holds them;
// gloss_select selects the tracks of the nets asked for (less those left out),
// and a dry run selects nothing; zoom_rect frames the board view; pcb_report
// counts the board's objects.
TEST(AgentCommandTable, TheTemplateSelectsAndReportsTheBoardsObjects) {
  LiveStandin live{demo_machine()};
  start_live_agent(live);
  const json state = agent_send("routing_state", {});
  const auto on_net = [](std::size_t at, const char* net) { return [=](const json& item) { return item[at] == net; }; };
  const json net = agent_send("select_net", {{"net", "GND"}});
  ASSERT_EQ(net.value("ok", false), true) << net;
  const json by_kind = {{"tracks", count_of(state["tracks"], on_net(6, "GND"))},
                        {"arcs", count_of(state["arcs"], on_net(7, "GND"))},
                        {"vias", count_of(state["vias"], on_net(6, "GND"))},
                        {"pads", count_of(state["pads"], on_net(9, "GND"))},
                        {"pours", count_of(state["polys"], on_net(0, "GND"))},
                        {"other", 0}};
  EXPECT_EQ(net["byKind"], by_kind);
  EXPECT_EQ(agent_send("select_net", {{"net", "NOPE"}})["selected"], 0);

  const std::size_t gnd_tracks = count_of(state["tracks"], on_net(6, "GND"));
  const std::size_t with_net = count_of(state["tracks"], [](const json& t) { return t[6] != ""; });
  const std::size_t five_volt = count_of(state["tracks"], on_net(6, "+5V"));
  ASSERT_GT(five_volt, 0u);
  EXPECT_EQ(agent_send("gloss_select", {{"dry", "1"}}, "GND\n")["selected"], gnd_tracks);
  EXPECT_EQ(agent_send("gloss_select", {{"all", "1"}, {"dry", "1"}}, "X|+5V\n")["selected"], with_net - five_volt);
  const json protect = agent_send("gloss_select", {{"protect", "1"}}, "GND\n");
  EXPECT_EQ(protect["selected"], gnd_tracks) << protect;
  EXPECT_EQ(protect["lengthNets"], json::array());
  EXPECT_EQ(protect["lockedTracks"], 0);

  EXPECT_EQ(agent_send("zoom_rect", {{"l", "100"}, {"b", "200"}, {"r", "300"}, {"t", "400"}})["ok"], true);
  EXPECT_EQ(focused_view(live)["rect"], json({100, 200, 300, 400}));

  const json report = agent_send("pcb_report", {{"want", "summary"}})["report"];
  EXPECT_EQ(report["want"], "summary");
  EXPECT_EQ(report["components"], state["comps"].size());
  EXPECT_EQ(report["tracks"], state["tracks"].size());
  EXPECT_EQ(report["vias"], state["vias"].size());
  EXPECT_EQ(report["pads"], state["pads"].size());
  stop_live_agent();
}

// The silkscreen the template reads is the one it edits: a moved designator
// reads back where it was put, with the box Zeziru measures; a free text or
// line added on either overlay is listed (whichever command added it) and
// goes again by its handle; a line the board cannot take fails alone.
TEST(AgentCommandTable, TheSilkscreenTheTemplateEditsIsTheOneItReads) {
  LiveStandin live{demo_machine()};
  start_live_agent(live);
  const auto comp = [](const json& silk, const std::string& ref) {
    for (const json& c : silk["comps"]) {
      if (c[0] == ref) return c;
    }
    return json();
  };
  const json before = agent_send("silk_state", {});
  ASSERT_EQ(before.value("ok", false), true) << before;
  const json r1 = comp(before, "R1");
  ASSERT_TRUE(r1.is_array()) << before;
  EXPECT_EQ(r1[7][0], "R1");
  EXPECT_EQ(r1[7][5], true) << "a designator is shown by default";
  EXPECT_EQ(r1[8][5], false) << "a comment is hidden by default";
  EXPECT_TRUE(before["texts"].empty()) << before["texts"];

  const json applied = agent_send("apply_silk", {},
                                  "N|R1|2000000|3000000|500000|90|1\nV|R1|2000000|2500000|393701|0|1\n"
                                  "T|B|NOTE|1000000|1000000|393701|0\nL|T|0|0|1000000|0|59055\nN|X9|0|0|1|0|1\n");
  EXPECT_EQ(applied["results"], json({"ok:R1", "ok:R1", "ok:T", "ok:L", "err:no component X9"})) << applied;
  EXPECT_EQ(agent_send("edit_board", {}, "X|3000000|3000000|393701|39370|33|0|TOP NOTE\n")["failed"], 0);

  const json after = agent_send("silk_state", {});
  const json name = comp(after, "R1")[7];
  EXPECT_EQ(name[1], 2000000);
  EXPECT_EQ(name[2], 3000000);
  EXPECT_EQ(name[3], 500000);
  EXPECT_EQ(name[4], 90.0);
  // Turned a quarter, the two letters stand up from the location.
  EXPECT_EQ(name[6], json({2000000 - 500000, 3000000, 2000000, 3000000 + 600000})) << name;
  EXPECT_EQ(comp(after, "R1")[8][5], true) << "the comment was shown";
  ASSERT_EQ(after["texts"].size(), 2u) << after["texts"];
  EXPECT_EQ(after["texts"][0], json({34, "NOTE", 1000000, 1000000, 393701, 0.0, true, {1000000 - 944882, 1000000, 1000000, 1000000 + 393701}}));
  EXPECT_EQ(after["texts"][1][1], "TOP NOTE");
  EXPECT_EQ(after["lines"], json({{33, 0, 0, 1000000, 0, 59055}}));
  // The board's graphics are the same texts.
  std::size_t graphic_texts = 0;
  const json state = agent_send("routing_state", {});
  for (const json& g : state["graphics"]) graphic_texts += g.get<std::string>().starts_with("text:") ? 1 : 0;
  EXPECT_EQ(graphic_texts, 2u);

  const json removed = agent_send("apply_silk", {}, "DT|34||1000000|1000000\nDL|33|0|0|1000000|0\nDT|34||5|5\n");
  EXPECT_EQ(removed["results"], json({"ok:DT", "ok:DL", "err:no text there"})) << removed;
  const json last = agent_send("silk_state", {});
  ASSERT_EQ(last["texts"].size(), 1u);
  EXPECT_EQ(last["texts"][0][1], "TOP NOTE");
  EXPECT_TRUE(last["lines"].empty());
  stop_live_agent();
}

// The stack the template edits is the board's: a plane put in reads back in
// its place with its net, a layer's copper and dielectric are set, one taken
// out is gone; an edit the stack refuses changes nothing.
TEST(AgentCommandTable, TheLayerStackTheTemplateEditsIsTheBoards) {
  LiveStandin live{demo_machine()};
  start_live_agent(live);
  const json plane =
      agent_send("layer_stack_edit", {{"op", "insert"}, {"kind", "plane"}, {"n", "1"}, {"name", "GND plane"}, {"net", "GND"}});
  ASSERT_EQ(plane.value("ok", false), true) << plane;
  EXPECT_EQ(plane["copperLayers"], 3);
  ASSERT_EQ(plane["layers"].size(), 3u);
  EXPECT_EQ(plane["layers"][1]["name"], "GND plane");
  EXPECT_EQ(plane["layers"][1]["plane"], 1);
  EXPECT_EQ(plane["layers"][1]["net"], "GND");
  EXPECT_EQ(agent_send("layer_stack_edit", {{"op", "insert"}, {"kind", "plane"}, {"n", "1"}})["error"],
            "plane 1 is already in the stack");
  const json set = agent_send("layer_stack_edit", {{"op", "set"}, {"target", "top layer"}, {"copperUm", "70"},
                                                   {"dielectricUm", "300"}, {"dk1000", "4200"}, {"material", "RO4350"}});
  ASSERT_EQ(set.value("ok", false), true) << set;
  EXPECT_NEAR(set["layers"][0]["copperUm"].get<double>(), 70.0, 0.01);
  EXPECT_NEAR(set["layers"][0]["dielectricUm"].get<double>(), 300.0, 0.01);
  EXPECT_EQ(set["layers"][0]["dk1000"], 4200);
  EXPECT_EQ(set["layers"][0]["material"], "RO4350");
  EXPECT_EQ(agent_send("layer_stack", {})["layers"], set["layers"]) << "the next read shows the edit";
  const json removed = agent_send("layer_stack_edit", {{"op", "remove"}, {"kind", "plane"}, {"n", "1"}});
  EXPECT_EQ(removed["copperLayers"], 2) << removed;
  EXPECT_EQ(agent_send("layer_stack_edit", {{"op", "remove"}, {"kind", "signal"}, {"n", "3"}})["error"],
            "signal 3 is not in the stack");
  EXPECT_EQ(agent_send("layer_stack_edit", {{"op", "set"}, {"target", "Nowhere"}})["error"], "no layer named Nowhere");
  stop_live_agent();
}

// A STEP file the template imports becomes a body of the board, of no part,
// where the reads find it with the model it came from: turned, lifted by its
// standoff and placed; a file that is not there is named as such.
TEST(AgentCommandTable, AStepFileTheTemplateImportsIsABodyOfTheBoard) {
  LiveStandin live{demo_machine()};
  start_live_agent(live);
  const std::int64_t mm = 393701;
  const json placed = agent_send("import_step", {{"path", kDemoStep}, {"x", "5"}, {"y", "5"}, {"rx", "0"}, {"ry", "0"},
                                                 {"rz", "90"}, {"standoff", "1"}, {"side", "top"}, {"layer", "58"}});
  ASSERT_EQ(placed.value("ok", false), true) << placed;
  // Turned a quarter about z, the 10 x 20 mm box lies 20 mm wide left of x.
  const auto near = [&](const json& v, double want_mm) { return std::abs(v.get<double>() / mm - want_mm) < 0.01; };
  EXPECT_TRUE(near(placed["box"][0], -15.0) && near(placed["box"][1], 5.0) && near(placed["box"][2], 5.0) &&
              near(placed["box"][3], 15.0))
      << placed["box"];
  EXPECT_TRUE(near(placed["standoff"], 1.0)) << placed;
  EXPECT_TRUE(near(placed["height"], 4.0)) << placed;
  const json bodies = agent_send("bodies", {})["bodies"];
  ASSERT_EQ(bodies.size(), 1u) << bodies;
  EXPECT_EQ(bodies[0][0], "-") << bodies[0];

  const json missing = agent_send("import_step", {{"path", "C:\\nowhere\\x.step"}, {"x", "0"}, {"y", "0"}});
  EXPECT_EQ(missing["errorCode"], "step_not_found") << missing;
  EXPECT_EQ(agent_send("bodies", {})["bodies"].size(), 1u);
  const json checked = agent_send("model_check", {});
  ASSERT_EQ(checked.value("ok", false), true) << checked;
  EXPECT_EQ(checked["kind"], "board");
  EXPECT_EQ(checked["parts"].size(), agent_send("routing_state", {})["comps"].size());
  stop_live_agent();
}

// Numbers travel with a point whatever the decimal separator of the user's
// locale: on a machine whose locale writes a comma, the template reads the
// service's decimal texts and answers the same reads as on one that writes a
// point.
TEST(AgentCommandTable, NumbersTravelWithAPointWhateverTheUsersLocale) {
  const auto reads = [](const std::string& separator) {
    json machine = demo_machine();
    machine["facts"] = {{"decimalSeparator", separator}};
    LiveStandin live{machine};
    start_live_agent(live);
    const json imported = agent_send("import_step", {{"path", kDemoStep}, {"x", "12.5"}, {"y", "7.25"}, {"rx", "0"},
                                                     {"ry", "0"}, {"rz", "90"}, {"standoff", "0.5"}, {"side", "top"},
                                                     {"layer", ""}});
    EXPECT_EQ(imported.value("ok", false), true) << separator << ": " << imported;
    json answers = {{"import", imported}, {"state", agent_data("routing_state")}, {"stack", agent_data("layer_stack")},
                    {"outline", agent_data("read_outline")}};
    stop_live_agent();
    return answers;
  };
  const json point = reads("."), comma = reads(",");
  for (const char* read : {"import", "state", "stack", "outline"}) {
    EXPECT_EQ(comma[read], point[read]) << read;
  }
}
