// The rows the agent script's own code serves under the played scripting
// engine, each sent through the compiled template against the demo board:
// the answer carries ok and every member the row says the service reads, of
// the JSON type the service reads it as. A member the template names one way
// and the service another, or a branch that answers another command's
// members, fails here instead of on a user's machine.
#include "template_fixture.hpp"

using nlohmann::json;

namespace {

const std::map<std::string, Row>& rows() {
  using enum json::value_t;
  static const std::map<std::string, Row> table = {
      {"routing_state",
       {{},
        std::nullopt,
        {{"file", string}, {"comps", array}, {"pads", array}, {"tracks", array}, {"arcs", array}, {"vias", array},
         {"polys", array}, {"keepouts", array}, {"fields", array}, {"graphics", array}, {"outline", array},
         {"unrouted", number_unsigned}}}},
      {"read_board",
       {{{"sections", "components,nets,layers,copper,rules,occupancy,outline"}, {"limit", "2000"}},
        std::nullopt,
        {{"board", string}, {"components", object}, {"nets", object}, {"layers", object}, {"copper", object},
         {"rules", object}, {"occupancy", object}, {"outline", object}}}},
      {"list_designators", {{}, std::nullopt, {{"count", number_unsigned}, {"designators", array}}}},
      {"list_nets", {{}, std::nullopt, {{"count", number_unsigned}, {"nets", array}}}},
      {"layers", {{}, std::nullopt, {{"count", number_unsigned}, {"layers", array}}}},
      {"copper_layers", {{}, std::nullopt, {{"count", number_unsigned}, {"layers", array}}}},
      {"component_data",
       {{{"designator", "R1"}, {"limit", "10"}}, std::nullopt, {{"count", number_unsigned}, {"components", array}}}},
      {"component_pins",
       {{{"designator", "R1"}}, std::nullopt, {{"designator", string}, {"count", number_unsigned}, {"pins", array}}}},
      {"net_connections",
       {{{"net", "GND"}, {"limit", "100"}},
        std::nullopt,
        {{"count", number_unsigned}, {"nets", number_unsigned}, {"pads", array}}}},
      {"bodies", {{}, std::nullopt, {{"bodies", array}}}},
      {"board_graphics", {{}, std::nullopt, {{"graphics", array}}}},
      {"comp_rects", {{}, std::nullopt, {{"rects", array}}}},
      {"layer_stack",
       {{}, std::nullopt, {{"layers", array}, {"copperLayers", number_unsigned}, {"totalUm", number_float}}}},
      {"read_rules", {{}, std::nullopt, {{"count", number_unsigned}, {"rules", array}}}},
      {"bom_placement", {{}, std::nullopt, {{"count", number_unsigned}, {"comps", array}}}},
      {"footprint_primitives",
       {{{"designator", "R1"}},
        std::nullopt,
        {{"designator", string}, {"pattern", string}, {"count", number_unsigned}, {"primitives", array},
         {"layers", array}}}},
      {"teardrop_count", {{}, std::nullopt, {{"teardrops", number_unsigned}}}},
      {"read_outline", {{}, std::nullopt, {{"widthMil", number_float}, {"heightMil", number_float}}}},
      {"violations",
       {{{"limit", "5"}}, std::nullopt, {{"violationCount", number_unsigned}, {"violations", array}}}},
      {"track_width",
       {{{"nets", "GND"}, {"width", "120000"}, {"layer", "0"}},
        std::nullopt,
        {{"changed", number_unsigned}, {"byNet", object}}}},
      {"edit_board",
       {{},
        "T|1000000|1000000|2000000|1000000|100000|1|GND\nX|1000000|1200000|600000|60000|33|0|NOTE\n"
        "Y|33||1000000,1000000;2000000,1000000;2000000,2000000\nE|R1|comment|10k\nM|R1|7086614|5511811|90000|B\n"
        "D|T|1000000|1000000|2000000|1000000|1\n",
        {{"applied", number_unsigned}, {"failed", number_unsigned}, {"results", array}}}},
      {"remove_pours",
       {{}, "GND|1\nC|0\n", {{"removed", array}, {"cutoutsRemoved", number_unsigned}, {"rulesRemoved", number_unsigned}}}},
      {"set_outline",
       {{},
        "O|0,0,0;500000000,0,0;500000000,400000000,1,450000000,400000000,50000000,0,90000;0,450000000,0",
        {{"vertices", number_unsigned}, {"stackRegions", number_unsigned}}}},
      {"apply_pours",
       {{},
        "C|1|1000000,1000000;2000000,1000000;2000000,2000000|CUT1\n"
        "P|GND|1|3|500000,500000;9000000,500000;9000000,9000000;500000,9000000|1|GNDTOP|R|100000|100000|4|0|0|\n",
        {{"applied", number_unsigned}, {"failed", number_unsigned}, {"results", array}}}},
      {"pour_state", {{}, std::nullopt, {{"file", string}, {"polys", array}}}},
      {"rebuild_pours", {{}, std::nullopt, {{"rebuilt", number_unsigned}}}},
      {"edit_pour", {{}, "GND|hatch|45\nGND|index|4\n", {{"results", array}}}},
      {"net_classes",
       {{{"op", "set"}, {"name", "PWR"}, {"nets", "gnd;+5V;NOPE"}},
        std::nullopt,
        {{"members", array}, {"replaced", boolean}, {"notOnBoard", array}}}},
      {"diff_pairs",
       {{{"op", "set"}, {"name", "LEDS"}, {"pos", "LED1"}, {"neg", "led2"}},
        std::nullopt,
        {{"pos", string}, {"neg", string}, {"replaced", boolean}}}},
      {"comp_classes",
       {{{"op", "set"}, {"name", "PARTS"}, {"members", "r1;R2;X9"}, {"room", "1"}, {"rx1", "0"}, {"ry1", "0"},
         {"rx2", "1000000"}, {"ry2", "2000000"}},
        std::nullopt,
        {{"members", array}, {"missing", array}, {"room", string}}}},
      {"outline_tracks",
       {{{"op", "draw"}, {"mech", "2"}, {"replace", "1"}},
        std::nullopt,
        {{"layer", string}, {"alreadyThere", number_unsigned}, {"outlineVertices", number_unsigned},
         {"drawn", number_unsigned}}}},
      {"board_shape",
       {{{"x0Mm", "0"}, {"y0Mm", "0"}, {"wMm", "50"}, {"hMm", "40"}, {"mechOutline", "1"}},
        std::nullopt,
        {{"vertices", number_unsigned}, {"mechOutline", boolean}}}},
      {"set_layer_visibility",
       {{{"layerId", "33"}, {"displayed", "1"}}, std::nullopt, {{"layerId", number_unsigned}, {"displayed", boolean}}}},
  };
  return table;
}

// The further sends of a row whose ops answer different members: sent after
// the row's own, in this order.
const std::multimap<std::string, Row>& other_ops() {
  using enum json::value_t;
  static const std::multimap<std::string, Row> table = {
      {"net_classes", {{{"op", "list"}}, std::nullopt, {{"classes", array}}}},
      {"net_classes", {{{"op", "remove"}, {"name", "PWR"}}, std::nullopt, {{"removed", boolean}}}},
      {"diff_pairs", {{{"op", "list"}}, std::nullopt, {{"pairs", array}}}},
      {"diff_pairs", {{{"op", "remove"}, {"name", "LEDS"}}, std::nullopt, {{"removed", boolean}}}},
      {"comp_classes", {{{"op", "list"}}, std::nullopt, {{"classes", array}}}},
      {"comp_classes",
       {{{"op", "remove"}, {"name", "PARTS"}}, std::nullopt, {{"removed", boolean}, {"roomRemoved", boolean}}}},
  };
  return table;
}

}  // namespace

TEST(AgentCommandTable, TheTemplateAnswersWhatTheServiceReads) {
  LiveStandin live{demo_machine()};
  start_live_agent(live);
  // With the rows the board commands' other test files add.
  std::map<std::string, Row> all = rows();
  all.insert(family_rows().begin(), family_rows().end());
  std::multimap<std::string, Row> others = other_ops();
  others.insert(family_other_sends().begin(), family_other_sends().end());
  expect_rows_answer(standin::script_host::board_commands_served(), all, others);
  stop_live_agent();
}


// The edit script's lines through the template change the one board the reads
// show: removals inside the script's PreProcess/PostProcess pair take off
// exactly the objects they named, a removed part takes its pads, a flipped
// part's pads change sides, and a track added and deleted in one script is gone.
TEST(AgentCommandTable, TheBoardEditScriptChangesTheBoardTheReadsShow) {
  LiveStandin live{demo_machine()};
  start_live_agent(live);
  const json before = agent_data("routing_state");
  const auto net_is = [](std::size_t at, const char* net) {
    return [=](const json& item) { return item[at] == net; };
  };
  const auto of_part = [](const char* ref) { return [=](const json& pad) { return pad[0] == ref; }; };
  const std::size_t gnd = count_of(before, "tracks", net_is(6, "GND")) + count_of(before, "vias", net_is(6, "GND"));
  ASSERT_GT(gnd, 1u);
  ASSERT_GT(count_of(before, "pads", of_part("R1")), 0u);

  const json edit = agent_data("edit_board", "N|GND\nR|R1|1\nM|R2|7874016|3937008|90000|B\n"
                                             "T|100|100|200000|100|10000|1|\nD|T|100|100|200000|100|1\n");
  ASSERT_EQ(edit.value("ok", false), true) << edit;
  EXPECT_EQ(edit["failed"], 0) << edit;
  EXPECT_EQ(edit["results"][0], "ok:" + std::to_string(gnd));

  const json after = agent_data("routing_state");
  EXPECT_EQ(count_of(after, "tracks", net_is(6, "GND")) + count_of(after, "vias", net_is(6, "GND")), 0u);
  // Only the GND copper went (the added and deleted track aside).
  const auto other = [](const json& item) { return item[6] != "GND"; };
  EXPECT_EQ(count_of(after, "tracks", other), count_of(before, "tracks", other));
  EXPECT_EQ(count_of(after, "vias", other), count_of(before, "vias", other));
  EXPECT_EQ(count_of(after, "pads", of_part("R1")), 0u);
  EXPECT_EQ(count_of(after, "comps", of_part("R1")), 0u);
  for (const json& pad : after["pads"]) {
    if (pad[0] == "R2") {
      EXPECT_EQ(pad[7], 32) << pad;
    }
  }
  stop_live_agent();
}

// Pours made by the template's apply_pours land on the board the reads show:
// named, on their net and layer, filled by the played repour around the cutout
// added with them, with their own connect rule; a line the board cannot take
// is refused rather than poured as copper of no net; edit_pour changes the
// named pour in place.
TEST(AgentCommandTable, ThePoursTheTemplateMakesAreTheBoardsPours) {
  LiveStandin live{demo_machine()};
  start_live_agent(live);
  const json applied = agent_data(
      "apply_pours",
      "C|1|2000000,2000000;3000000,2000000;3000000,3000000;2000000,3000000|HOLE\n"
      "P|+3V3|1|2|1000000,1000000;8000000,1000000;8000000,8000000;1000000,8000000|1|P3V3|D|0|0|0|0|0|\n"
      "P|NOPE|1|2|0,0;1,0;1,1|1|X|D|0|0|0|0|0|\n"
      "P|GND|1|2|0,0;1,0|1|Y||0|0|0|0|0|\n"
      "P|GND|1|2|0,0;1,0;1,1|1|Z|Q|0|0|0|0|0|\n");
  ASSERT_EQ(applied.value("ok", false), true) << applied;
  EXPECT_EQ(applied["results"], json({"ok:HOLE", "ok:P3V3", "err:no net NOPE", "err:bad pour line", "err:bad connect Q"}));

  const auto pour_named = [](const json& state, const std::string& name) {
    for (const json& p : state["polys"]) {
      if (p[5] == name) return p;
    }
    return json();
  };
  const json state = agent_data("pour_state");
  const json pour = pour_named(state, "P3V3");
  ASSERT_TRUE(pour.is_array()) << state;
  EXPECT_EQ(pour[0], "+3V3");
  EXPECT_EQ(pour[1], 1);
  EXPECT_EQ(pour[2], 2);
  EXPECT_EQ(pour[3].size(), 4u) << "the outline's four corners, not the closing repeat";
  ASSERT_FALSE(pour[4].empty()) << "poured when it was made";
  bool holed = false;
  for (const json& region : pour[4]) holed = holed || !region[1].empty();
  EXPECT_TRUE(holed) << "the cutout inside the pour leaves a hole: " << pour[4];
  const json rules = agent_data("read_rules");
  EXPECT_NE(rules.dump().find("OvixPC P3V3"), std::string::npos) << rules;

  const json edited = agent_data("edit_pour", "P3V3|net|GND\nP3V3|layer|32\nP3V3|hatch|diagonal\nP3V3|over|all\n"
                                              "P3V3|connect|X,1,1,1\nGONE|net|GND\n");
  EXPECT_EQ(edited["results"], json({"ok:net", "ok:layer", "err:bad hatch diagonal", "err:over is none or same",
                                     "err:bad connect X,1,1,1", "err:no pour named GONE"}));
  const json moved = pour_named(agent_data("pour_state"), "P3V3");
  EXPECT_EQ(moved[0], "GND");
  EXPECT_EQ(moved[1], 32);
  stop_live_agent();
}


// The classes and pairs the template makes are the board's: listed back with
// the board's spelling of their members, replaced in place when set again,
// gone with their room when removed; a pair of a net the board lacks is
// refused.
TEST(AgentCommandTable, TheClassesTheTemplateMakesAreTheBoardsClasses) {
  LiveStandin live{demo_machine()};
  start_live_agent(live);
  const json made = agent_with("net_classes", {{"op", "set"}, {"name", "PWR"}, {"nets", "gnd;+5V;GND;NOPE"}});
  EXPECT_EQ(made["members"], json({"GND", "+5V"})) << made;
  EXPECT_EQ(made["notOnBoard"], json({"NOPE"}));
  EXPECT_EQ(made["replaced"], false);
  const json again = agent_with("net_classes", {{"op", "set"}, {"name", "PWR"}, {"nets", "+3V3"}});
  EXPECT_EQ(again["replaced"], true) << again;
  const json listed = agent_with("net_classes", {{"op", "list"}});
  EXPECT_EQ(listed["classes"], json({{{"name", "PWR"}, {"nets", {"+3V3"}}}})) << listed;

  EXPECT_EQ(agent_with("diff_pairs", {{"op", "set"}, {"name", "LEDS"}, {"pos", "led1"}, {"neg", "LED2"}})["pos"], "LED1");
  const json missing = agent_with("diff_pairs", {{"op", "set"}, {"name", "X"}, {"pos", "LED1"}, {"neg", "NOPE"}});
  EXPECT_EQ(missing["errorCode"], "net_not_on_board") << missing;
  EXPECT_EQ(agent_with("diff_pairs", {{"op", "list"}})["pairs"], json({{{"name", "LEDS"}, {"neg", "LED2"}, {"pos", "LED1"}}}));
  EXPECT_EQ(agent_with("diff_pairs", {{"op", "remove"}, {"name", "LEDS"}})["removed"], true);
  EXPECT_EQ(agent_with("diff_pairs", {{"op", "list"}})["pairs"], json::array());

  const json parts = agent_with("comp_classes", {{"op", "set"}, {"name", "P"}, {"members", "r1;X9"}, {"room", "1"},
                                                 {"rx1", "0"}, {"ry1", "0"}, {"rx2", "100"}, {"ry2", "200"}});
  EXPECT_EQ(parts["members"], json({"R1"})) << parts;
  EXPECT_EQ(parts["missing"], json({"X9"}));
  ASSERT_TRUE(parts["room"].is_string()) << parts;
  EXPECT_NE(agent_data("read_rules").dump().find("Ovix room P"), std::string::npos);
  const json unread = agent_with("comp_classes", {{"op", "set"}, {"name", "Q"}, {"members", "R1"}, {"room", "1"},
                                                  {"rx1", "left"}, {"ry1", "0"}, {"rx2", "100"}, {"ry2", "200"}});
  EXPECT_EQ(unread["ok"], false) << "a room corner that does not read is refused, not put at the origin: " << unread;
  const json gone = agent_with("comp_classes", {{"op", "remove"}, {"name", "P"}});
  EXPECT_EQ(gone["removed"], true) << gone;
  EXPECT_EQ(gone["roomRemoved"], true);
  EXPECT_EQ(agent_data("read_rules").dump().find("Ovix room P"), std::string::npos);
  EXPECT_EQ(agent_with("comp_classes", {{"op", "list"}})["classes"], json::array());
  stop_live_agent();
}

// The outline drawn by the template lies on the mechanical layer as tracks
// and arcs the board holds (the demo outline has one arc); drawn again
// without replace it is left alone; a mech layer or size that does not read
// is refused.
TEST(AgentCommandTable, TheOutlineTheTemplateDrawsIsOnTheBoard) {
  LiveStandin live{demo_machine()};
  start_live_agent(live);
  const json before = agent_data("routing_state");
  const auto on_mech = [](std::size_t at) { return [=](const json& item) { return item[at] == 58; }; };
  const json drawn = agent_with("outline_tracks", {{"op", "draw"}, {"mech", "2"}, {"width", "20000"}});
  EXPECT_EQ(drawn["layer"], "Mechanical 2") << drawn;
  EXPECT_EQ(drawn["drawn"], before["outline"].size());
  const json after = agent_data("routing_state");
  EXPECT_EQ(count_of(after, "tracks", on_mech(5)) + count_of(after, "arcs", on_mech(6)), before["outline"].size());
  EXPECT_EQ(count_of(after, "arcs", on_mech(6)), 1u) << "the outline's arc is an arc";
  const json again = agent_with("outline_tracks", {{"op", "draw"}, {"mech", "2"}});
  EXPECT_EQ(again["alreadyThere"], before["outline"].size());
  EXPECT_EQ(again["drawn"], 0);
  EXPECT_EQ(agent_with("outline_tracks", {{"op", "draw"}, {"mech", "17"}})["ok"], false);
  EXPECT_EQ(agent_with("board_shape", {{"x0Mm", "0"}, {"y0Mm", "0"}, {"wMm", "wide"}, {"hMm", "40"}})["ok"], false);
  EXPECT_EQ(agent_with("board_shape", {{"x0Mm", "0"}, {"y0Mm", "0"}, {"wMm", "0"}, {"hMm", "40"}})["ok"], false);
  const json shaped = agent_with("board_shape", {{"x0Mm", "0"}, {"y0Mm", "0"}, {"wMm", "50"}, {"hMm", "40"}});
  EXPECT_EQ(shaped["ok"], true) << shaped;
  EXPECT_EQ(agent_data("routing_state")["outline"].size(), 4u);
  stop_live_agent();
}
